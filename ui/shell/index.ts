// The application shell: the root with its error guard, the gate and the two screens.

export { AppErrorGuard } from './AppErrorGuard';
export { AppRoot } from './AppRoot';
export type { AppRootProps } from './AppRoot';
export { MainScreen } from './MainScreen';
export type { MainScreenProps, TabValue } from './MainScreen';
export { RootGate } from './RootGate';
export type { RootGateProps } from './RootGate';
export { SignInScreen } from './SignInScreen';
