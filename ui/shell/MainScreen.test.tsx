import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { UserEvent } from '@testing-library/user-event';
import { useEffect } from 'react';
import { describe, expect, it } from 'vitest';

import type { Organization, User } from '../service';
import { ada, clinic, createStubApp, renderWithApp } from '../testing';
import type { QueueItem, QueueStatus } from '../upload';
import { MainScreen } from './MainScreen';
import type { PatientsTabProps, TabViews, UploadTabProps } from '../tabs';

// Tab views that show who they are, count their mountings and pass on what they are given.
function recordingTabs() {
  const log = {
    historyMounts: 0,
    patientsGot: [] as PatientsTabProps['autoSelectPatient'][],
  };
  function PatientLink({ onPatientClick }: UploadTabProps) {
    return (
      <button type="button" onClick={() => onPatientClick('p7', 'Grace Hopper')}>
        Grace Hopper
      </button>
    );
  }
  const tabs: TabViews = {
    UploadTab: (props) => (
      <section aria-label="Upload view">
        <PatientLink {...props} />
      </section>
    ),
    HistoryTab: function HistoryTab(props) {
      useEffect(() => {
        log.historyMounts += 1;
      }, []);
      return (
        <section aria-label="History view">
          <PatientLink {...props} />
        </section>
      );
    },
    PatientsTab: function PatientsTab({ autoSelectPatient, onAutoSelectHandled }) {
      log.patientsGot.push(autoSelectPatient);
      useEffect(() => {
        if (autoSelectPatient) onAutoSelectHandled();
      }, [autoSelectPatient, onAutoSelectHandled]);
      return <section aria-label="Patients view" />;
    },
  };
  return { tabs, log };
}

function showMain(state: { user?: User | null; organization?: Organization | null } = {}) {
  const app = createStubApp();
  app.authStore.setAuth('tok-1', state.user === undefined ? ada : state.user);
  if (state.organization !== undefined) app.authStore.setOrganization(state.organization);
  const { tabs, log } = recordingTabs();
  renderWithApp(<MainScreen tabs={tabs} />, app);
  return { user: userEvent.setup(), app, log, header: screen.getByRole('banner') };
}

/** One queue item per status, each its own file for the patient Grace Hopper. */
const queued = (statuses: QueueStatus[]): QueueItem[] =>
  statuses.map((status, n) => ({
    id: `item-${n}`,
    file: new File(['x'], `scan-${n}.png`, { type: 'image/png' }),
    patientId: 'p7',
    patientName: 'Grace Hopper',
    patientIdentifier: null,
    status,
    progress: status === 'pending' ? 0 : 50,
  }));

const views = () =>
  screen.getAllByRole('tabpanel').map((panel) => within(panel).getByRole('region').ariaLabel);

describe('main screen header', () => {
  it.each([
    {
      name: 'organization and user name',
      user: ada,
      organization: clinic,
      texts: ['Vantrell Uploader', 'North Clinic', 'Ada Lovelace'],
    },
    {
      name: 'the e-mail while the user has no name',
      user: { ...ada, name: '' },
      organization: clinic,
      texts: ['Vantrell Uploader', 'North Clinic', 'ada@clinic.example'],
    },
    {
      name: 'the title alone on the left without an organization',
      user: ada,
      organization: null,
      texts: ['Vantrell Uploader', 'Ada Lovelace'],
    },
    {
      name: 'no user text without a user',
      user: null,
      organization: null,
      texts: ['Vantrell Uploader'],
    },
  ])('shows $name', ({ user, organization, texts }) => {
    const { header } = showMain({ user, organization });
    const shown = [...header.querySelectorAll('h1, span')]
      .map((element) => element.textContent)
      .filter(Boolean);
    expect(shown).toEqual(texts);
  });

  it('follows the auth store: the organization arrives, the real user replaces the e-mail', () => {
    const { app, header } = showMain({ user: { ...ada, name: '' } });
    expect(within(header).getByText('ada@clinic.example')).toBeDefined();

    act(() => {
      app.authStore.setAuth('tok-1', ada);
      app.authStore.setOrganization(clinic);
    });
    expect(within(header).getByText('Ada Lovelace')).toBeDefined();
    expect(within(header).getByText('North Clinic')).toBeDefined();
  });

  it.each([
    { name: 'nothing queued', statuses: [] },
    { name: 'only finished items', statuses: ['completed', 'error'] },
  ] as { name: string; statuses: QueueStatus[] }[])(
    'signs out at once with the icon button with $name',
    async ({ statuses }) => {
      const { user, app } = showMain();
      app.uploadStore.addToQueue(queued(statuses));
      const signOut = screen.getByRole('button', { name: 'Sign out' });
      expect(signOut.textContent).toBe('');
      expect(signOut.title).toBe('');

      await user.click(signOut);
      expect(app.session.signOut).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('dialog')).toBeNull();
    },
  );
});

describe('signing out with files still to upload', () => {
  async function askToSignOut(statuses: QueueStatus[]) {
    const shown = showMain();
    shown.app.uploadStore.addToQueue(queued(statuses));
    await shown.user.click(screen.getByRole('button', { name: 'Sign out' }));
    return { ...shown, dialog: screen.getByRole('dialog') };
  }

  it.each([
    {
      statuses: ['completed', 'uploading', 'pending', 'error', 'pending'],
      question: '3 files have not been uploaded yet. Sign out and stop uploading?',
    },
    {
      statuses: ['uploading'],
      question: '1 file has not been uploaded yet. Sign out and stop uploading?',
    },
    {
      statuses: ['error', 'pending'],
      question: '1 file has not been uploaded yet. Sign out and stop uploading?',
    },
  ] as { statuses: QueueStatus[]; question: string }[])(
    'asks first, counting the waiting and sending items of $statuses',
    async ({ statuses, question }) => {
      const { app } = await askToSignOut(statuses);

      // The question is the dialog's title, and so its name.
      const dialog = screen.getByRole('dialog', { name: question });
      expect(
        within(dialog)
          .getAllByRole('button')
          .map((button) => button.textContent),
      ).toEqual(['Keep uploading', 'Sign out']);
      expect(app.session.signOut).not.toHaveBeenCalled();
    },
  );

  it.each([
    ['Escape', (user: UserEvent) => user.keyboard('{Escape}')],
    ['Enter on the default answer', (user: UserEvent) => user.keyboard('{Enter}')],
    [
      'Keep uploading',
      (user: UserEvent) => user.click(screen.getByRole('button', { name: 'Keep uploading' })),
    ],
  ])('keeps the session and the queue on %s', async (_, answer) => {
    const { user, app } = await askToSignOut(['uploading', 'pending']);
    const queue = app.uploadStore.getState().queue;
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Keep uploading' }));

    await answer(user);

    expect(screen.queryByRole('dialog')).toBeNull();
    // Back where the user asked, not on the page: Tab goes on from the header.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Sign out' }));
    expect(app.session.signOut).not.toHaveBeenCalled();
    expect(app.authStore.getState().token).toBe('tok-1');
    expect(app.uploadStore.getState().queue).toBe(queue);
  });

  it('signs out on "Sign out"', async () => {
    const { user, app, dialog } = await askToSignOut(['uploading', 'pending']);

    await user.click(within(dialog).getByRole('button', { name: 'Sign out' }));

    expect(app.session.signOut).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('main screen tabs', () => {
  it('offers Upload, History and Patients, starting on Upload with only its view built', async () => {
    const { user, log } = showMain();
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual([
      'Upload',
      'History',
      'Patients',
    ]);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Upload');
    expect(views()).toEqual(['Upload view']);

    await user.click(screen.getByRole('tab', { name: 'History' }));
    expect(views()).toEqual(['History view']);
    await user.keyboard('{ArrowRight}');
    expect(views()).toEqual(['Patients view']);
    await user.keyboard('{ArrowRight}');
    expect(views()).toEqual(['Upload view']);
    await user.click(screen.getByRole('tab', { name: 'History' }));
    // Coming back builds the tab anew.
    expect(log.historyMounts).toBe(2);
  });

  it.each([
    { statuses: [], label: 'Upload', why: 'no queue' },
    { statuses: ['completed', 'uploading', 'pending', 'error'], label: 'Upload 1/4', why: 'a run' },
    { statuses: ['completed', 'error'], label: 'Upload', why: 'a run that has ended' },
  ] as { statuses: QueueStatus[]; label: string; why: string }[])(
    'labels the Upload tab $label with $why, and keeps its name for assistive technology',
    async ({ statuses, label }) => {
      const { user, app } = showMain();
      act(() => app.uploadStore.addToQueue(queued(statuses)));
      // Seen from another tab, where the queue is not on view.
      await user.click(screen.getByRole('tab', { name: 'History' }));
      const upload = screen.getByRole('tab', { name: 'Upload' });
      expect(upload.textContent).toBe(label);
    },
  );

  it('opens a clicked patient in the Patients tab, once per click', async () => {
    const { user, log } = showMain();
    await user.click(screen.getByRole('tab', { name: 'History' }));

    await user.click(screen.getByRole('button', { name: 'Grace Hopper' }));
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Patients');
    expect(log.patientsGot[0]).toEqual({ id: 'p7', name: 'Grace Hopper' });
    // Handled: the Patients tab is told there is nothing left to open.
    expect(log.patientsGot.at(-1)).toBeNull();

    await user.click(screen.getByRole('tab', { name: 'Upload' }));
    log.patientsGot.length = 0;
    await user.click(screen.getByRole('button', { name: 'Grace Hopper' }));
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Patients');
    expect(log.patientsGot[0]).toEqual({ id: 'p7', name: 'Grace Hopper' });
  });
});
