// The application shell: the root with its error guard, the gate, the two screens and the seam
// for the tabs' views.

export { AppErrorGuard } from './AppErrorGuard';
export { AppRoot } from './AppRoot';
export type { AppRootProps } from './AppRoot';
export { MainScreen } from './MainScreen';
export type { MainScreenProps, TabValue } from './MainScreen';
export { RootGate } from './RootGate';
export type { RootGateProps } from './RootGate';
export { SignInScreen } from './SignInScreen';
export { tabViews } from './tabViews';
export type {
  AutoSelectPatient,
  HistoryTabProps,
  OnPatientClick,
  PatientsTabProps,
  TabViews,
  UploadTabProps,
} from './tabViews';
