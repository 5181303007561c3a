import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { FileRecord } from '../service';
import {
  choosePatient,
  countUploadListeners,
  createFakeApp,
  deferred,
  documentRecord,
  dropFiles,
  fileOf,
  installLayoutStandIns,
  json,
  patientRecord,
  quietConsole,
  renderWithApp,
} from '../testing';
import type { Deferred, FakeApp, FakeOutcome } from '../testing';
import { UploadTab } from './UploadTab';

const jane = patientRecord('pat-jane', 'Jane', 'Doe', {
  externalId: 'EXT-1',
  dateOfBirth: '1980-05-03',
});

const record = (id: string, patientName = 'Someone Else') =>
  documentRecord({ id, patientId: jane.id, patientName });

// The service: recent files, the patient search, and uploads held until the test answers them.
function rig({ recent = [] as FileRecord[] } = {}) {
  quietConsole();
  const app = createFakeApp();
  app.host.http.route(/\/api\/files\?/, json({ data: recent, pagination: { totalPages: 1 } }));
  app.host.http.route(
    /\/api\/patients\/list/,
    json({ data: [jane], pagination: { totalPages: 1 } }),
  );
  const uploads: Deferred<FakeOutcome>[] = [];
  app.host.http.route(/\/api\/files\/upload/, () => {
    const held = deferred<FakeOutcome>();
    uploads.push(held);
    return held.promise;
  });
  return { app, uploads };
}

function show(app: FakeApp) {
  const onPatientClick = vi.fn();
  return { ...renderWithApp(<UploadTab onPatientClick={onPatientClick} />, app), onPatientClick };
}

const zone = () => screen.getByRole('button', { name: /drag & drop files here/i });

const answer = (body: unknown, status = 201): FakeOutcome => ({
  status,
  headers: [['content-type', 'application/json']],
  body: JSON.stringify(body),
});

describe('UploadTab', () => {
  let removeStandIns: () => void;
  beforeEach(() => {
    removeStandIns = installLayoutStandIns();
  });
  afterEach(() => removeStandIns());

  it('queues a drop for the chosen patient, sends one file at a time and tops the recent list', async () => {
    const user = userEvent.setup();
    const { app, uploads } = rig({ recent: [record('older')] });
    show(app);
    await screen.findByText('Recent Uploads');

    dropFiles(zone(), [fileOf('a.pdf', 'application/pdf'), fileOf('b.pdf', 'application/pdf')]);
    await choosePatient(user, 'Jane Doe');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(uploads).toHaveLength(1));
    // Named with the date of birth, which tells her from another Jane Doe.
    expect(screen.getAllByText(/· Jane Doe, born May 3, 1980$/)).toHaveLength(2);
    expect(zone().getAttribute('aria-disabled')).toBe('true');

    await act(async () => {
      uploads[0]!.resolve(answer(record('new-a', 'Whatever The Service Said')));
      await Promise.resolve();
    });
    await waitFor(() => expect(uploads).toHaveLength(2));
    await act(async () => {
      uploads[1]!.resolve(answer({ error: 'Patient not found' }, 404));
      await Promise.resolve();
    });

    await waitFor(() => expect(screen.getByText('Patient not found')).toBeTruthy());
    const recent = screen.getByRole('region', { name: 'Recent Uploads' });
    const names = within(recent)
      .getAllByText(/\.pdf$/)
      .map((n) => n.textContent);
    expect(names).toEqual(['new-a.pdf', 'older.pdf']);
    const newRow = within(recent).getByText('new-a.pdf').closest('li')!;
    expect(within(newRow).getByRole('button', { name: 'Jane Doe' })).toBeTruthy();
    expect(newRow.textContent).toContain('Jane Doe, born May 3, 1980 · ');
    await waitFor(() => expect(zone().getAttribute('aria-disabled')).not.toBe('true'));
  });

  it('counts the files in the picker and names the refused ones of the same drop under its list', async () => {
    const { app } = rig();
    show(app);
    dropFiles(zone(), [
      fileOf('a.pdf', 'application/pdf'),
      fileOf('scan.pdf', 'application/pdf', 26_214_401),
      fileOf('setup.exe', 'application/x-ms-dos-executable'),
      fileOf('b.pdf', 'application/pdf'),
    ]);
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Choose which patient these 2 files belong to')).toBeTruthy();
    expect(
      within(dialog).getByText(
        '2 files will not be uploaded: scan.pdf is larger than 25 MB; ' +
          'setup.exe is not a supported file type',
      ),
    ).toBeTruthy();
    // Said in the picker, not again at the zone.
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
  });

  it('queues nothing when the picker is dismissed', async () => {
    const user = userEvent.setup();
    const { app, uploads } = rig();
    show(app);
    dropFiles(zone(), [fileOf('a.pdf', 'application/pdf')]);
    await screen.findByRole('dialog');
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByText('Upload Queue')).toBeNull();
    expect(uploads).toHaveLength(0);
    expect(app.uploadStore.getState().queue).toHaveLength(0);
  });

  it('has no recent section while there are no recent files', async () => {
    const { app } = rig();
    show(app);
    await waitFor(() =>
      expect(app.host.http.requests.some((r) => r.url.includes('/api/files?page=1&limit=20'))).toBe(
        true,
      ),
    );
    expect(screen.queryByText('Recent Uploads')).toBeNull();
  });

  it('keeps the recent list to 20, newest first', async () => {
    const user = userEvent.setup();
    const twenty = Array.from({ length: 20 }, (_, i) => record(`old-${i + 1}`));
    const { app, uploads } = rig({ recent: twenty });
    show(app);
    await screen.findByText('old-20.pdf');
    dropFiles(zone(), [fileOf('a.pdf', 'application/pdf')]);
    await choosePatient(user, 'Jane Doe');
    await waitFor(() => expect(uploads).toHaveLength(1));
    await act(async () => {
      uploads[0]!.resolve(answer(record('fresh')));
      await Promise.resolve();
    });
    await screen.findByText('fresh.pdf');
    expect(screen.queryByText('old-20.pdf')).toBeNull();
    expect(screen.getByText('old-19.pdf')).toBeTruthy();
  });

  it('tops the recent list with its own uploads only, and stops listening once gone', async () => {
    const user = userEvent.setup();
    const { app, uploads } = rig({ recent: [record('older')] });
    const listening = countUploadListeners(app);
    const shown = show(app);
    await screen.findByText('older.pdf');

    // As the Patients tab starts a run: not through this tab, so not this tab's upload.
    const bob = patientRecord('pat-bob', 'Bob', 'Baker');
    let run!: Promise<void>;
    act(() => {
      run = app.uploads.queueAndUpload([fileOf('x.pdf')], bob);
    });
    await waitFor(() => expect(uploads).toHaveLength(1));
    await act(async () => {
      uploads[0]!.resolve(answer(record('from-patients')));
      await run;
    });
    // Then a file dropped here.
    dropFiles(zone(), [fileOf('a.pdf', 'application/pdf')]);
    await choosePatient(user, 'Jane Doe');
    await waitFor(() => expect(uploads).toHaveLength(2));
    await act(async () => {
      uploads[1]!.resolve(answer(record('from-here')));
      await Promise.resolve();
    });
    await screen.findByText('from-here.pdf');
    const recent = screen.getByRole('region', { name: 'Recent Uploads' });
    expect(
      within(recent)
        .getAllByText(/\.pdf$/)
        .map((n) => n.textContent),
    ).toEqual(['from-here.pdf', 'older.pdf']);

    shown.unmount();
    expect(listening()).toBe(0);
    expect(app.uploadStore.getState().recentUploads.map((r) => r.id)).toEqual([
      'from-here',
      'from-patients',
    ]);
  });

  describe('gives the focus back to the drop zone when the picker closes', () => {
    // The files come by a drop or by a pick in the file dialog; the picker closes by a choice,
    // which starts a run and so disables the zone, or by a dismissal, which leaves it enabled.
    it.each([
      { comes: 'a drop', closes: 'Enter on a patient', run: true },
      { comes: 'a dialog pick', closes: 'a click on a patient', run: true },
      { comes: 'a drop', closes: 'Escape', run: false },
      { comes: 'a dialog pick', closes: 'the close button', run: false },
    ])('files from $comes, picker closed by $closes', async ({ comes, closes, run }) => {
      const user = userEvent.setup();
      const { app, uploads } = rig({ recent: [record('older')] });
      show(app);
      await screen.findByText('Recent Uploads');

      const file = fileOf('a.pdf', 'application/pdf');
      if (comes === 'a drop') dropFiles(zone(), [file]);
      else await user.upload(screen.getByTestId('upload-file-input'), file);
      const dialog = await screen.findByRole('dialog');
      const row = await within(dialog).findByRole('option', { name: /Jane Doe/ });
      await waitFor(() => expect(row.getAttribute('aria-selected')).toBe('true'));

      if (closes === 'Enter on a patient') await user.keyboard('{Enter}');
      else if (closes === 'a click on a patient') await user.click(row);
      else if (closes === 'Escape') await user.keyboard('{Escape}');
      else await user.click(within(dialog).getByRole('button', { name: 'Close' }));

      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(zone()));
      expect(zone().getAttribute('aria-disabled')).toBe(String(run));
      expect(uploads).toHaveLength(run ? 1 : 0);
      // Tab goes on from the zone, disabled or not, to the next control below it: the queue's
      // Stop while the run goes.
      await user.tab();
      const next = run ? 'Stop' : 'Someone Else';
      expect(document.activeElement).toBe(screen.getByRole('button', { name: next }));
    });
  });
});
