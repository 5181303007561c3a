import { Component } from 'react';
import type { ErrorInfo, ReactNode } from 'react';

interface AppErrorGuardState {
  // Boxed, since anything at all may be thrown, undefined included.
  caught: { failure: unknown } | null;
}

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * Shows a panel in place of everything below it when a view fails while being drawn, mounted or
 * updated. Failures of asynchronous work never arrive here; they are handled where they occur.
 */
export class AppErrorGuard extends Component<{ children?: ReactNode }, AppErrorGuardState> {
  override state: AppErrorGuardState = { caught: null };

  static getDerivedStateFromError(failure: unknown): AppErrorGuardState {
    return { caught: { failure } };
  }

  override componentDidCatch(failure: unknown, info: ErrorInfo) {
    console.error('App error:', failure, info.componentStack);
  }

  override render() {
    const { caught } = this.state;
    if (!caught) return this.props.children;
    return (
      <div className="error-guard" role="alert">
        <h2 className="error-guard-heading">Something went wrong</h2>
        <pre className="error-guard-message">{messageOf(caught.failure)}</pre>
        <button
          className="error-guard-retry"
          type="button"
          onClick={() => this.setState({ caught: null })}
        >
          Try again
        </button>
      </div>
    );
  }
}
