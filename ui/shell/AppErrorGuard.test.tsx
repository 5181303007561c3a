import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';

import { ada, createStubApp, quietConsole, renderWithApp } from '../testing';
import { AppErrorGuard } from './AppErrorGuard';
import { RootGate } from './RootGate';
import type { TabViews } from '../tabs';

const fault = { on: false };

function Fragile() {
  if (fault.on) {
    throw new Error('Cannot read properties of undefined (reading "name")\n  at PatientRow');
  }
  return <p>All well</p>;
}

describe('error guard', () => {
  it('shows the panel with the message and logs the failure with the view stack', () => {
    const { error } = quietConsole();
    fault.on = true;
    render(
      <AppErrorGuard>
        <Fragile />
      </AppErrorGuard>,
    );

    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeDefined();
    expect(screen.getByText(/Cannot read properties of undefined/).textContent).toBe(
      'Cannot read properties of undefined (reading "name")\n  at PatientRow',
    );
    expect(screen.queryByText('All well')).toBeNull();
    const line = error.mock.calls.find((call) => call[0] === 'App error:');
    expect(line?.[1]).toBeInstanceOf(Error);
    expect(line?.[2]).toMatch(/Fragile/);
  });

  it('shows the content again on “Try again”', async () => {
    quietConsole();
    fault.on = true;
    render(
      <AppErrorGuard>
        <Fragile />
      </AppErrorGuard>,
    );

    fault.on = false;
    await userEvent.setup().click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('All well')).toBeDefined();
    expect(screen.queryByText('Something went wrong')).toBeNull();
  });

  it('shows a thrown text as it stands', () => {
    quietConsole();
    function Throws(): never {
      throw 'plain failure';
    }
    render(
      <AppErrorGuard>
        <Throws />
      </AppErrorGuard>,
    );
    expect(screen.getByText('plain failure')).toBeDefined();
  });

  it('cancels the restore while its panel shows, and “Try again” brings back the signed-in screen', async () => {
    quietConsole();
    const app = createStubApp();
    app.authStore.setAuth('tok-1', ada);
    let failing = true;
    const tabs: TabViews = {
      UploadTab: () => {
        if (failing) throw new Error('upload view broke');
        return <p>Upload view</p>;
      },
      HistoryTab: () => null,
      PatientsTab: () => null,
    };
    renderWithApp(
      <AppErrorGuard>
        <RootGate tabs={tabs} />
      </AppErrorGuard>,
      app,
    );
    expect(screen.getByText('upload view broke')).toBeDefined();
    const { runs } = app.session;
    expect(runs.every((run) => run.cancel.mock.calls.length === 1)).toBe(true);
    const runsBefore = runs.length;

    failing = false;
    await userEvent.setup().click(screen.getByRole('button', { name: 'Try again' }));

    expect(screen.getByText('Upload view')).toBeDefined();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Upload');
    expect(runs.length).toBe(runsBefore + 1);
  });
});
