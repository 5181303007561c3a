import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { formatFileSize } from '../format';
import { KindedFailure } from '../platform';
import type { FileRecord } from '../service';
import { deferred, fileRecord, json, quietConsole, renderWithApp } from '../testing';
import type { FakeOutcome, StubApp } from '../testing';
import { UploadQueue } from './UploadQueue';
import type { QueueItem, QueueStatus } from './uploadStore';

// The rows' size texts, counted: each drawing of a row writes its size once.
vi.mock('../format', async (importOriginal) => {
  const original = await importOriginal<typeof import('../format')>();
  return { ...original, formatFileSize: vi.fn(original.formatFileSize) };
});

function sized(name: string, size: number): File {
  const file = new File([], name);
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

function item(
  id: string,
  status: QueueStatus = 'pending',
  more: Partial<QueueItem> = {},
): QueueItem {
  return {
    id,
    file: sized(`${id}.png`, 1536),
    patientId: 'p1',
    patientName: 'Jane Doe',
    patientIdentifier: null,
    status,
    progress: 0,
    ...more,
  };
}

const rows = () => within(screen.getByRole('list')).getAllByRole('listitem');
const rowOf = (name: string) => rows().find((row) => row.textContent?.includes(name))!;
const announced = () => screen.getByRole('status').textContent;

describe('UploadQueue', () => {
  it('shows nothing at all while the queue is empty', () => {
    const { container, app } = renderWithApp(<UploadQueue />);
    expect(container.innerHTML).toBe('');

    act(() => app.uploadStore.addToQueue([item('a')]));
    act(() => app.uploadStore.removeFromQueue('a'));
    expect(container.innerHTML).toBe('');
  });

  it('shows each item under the heading, in queue order, with its size and patient', () => {
    const { app } = renderWithApp(<UploadQueue />);
    act(() =>
      app.uploadStore.addToQueue([
        item('b'),
        item('a', 'pending', { file: sized('a very long file name.pdf', 26_214_400) }),
        item('c', 'pending', { patientName: 'Zoë Ångström' }),
      ]),
    );

    const queue = screen.getByRole('region', { name: 'Upload Queue' });
    expect(within(queue).getByRole('heading', { name: 'Upload Queue' })).toBeDefined();
    expect(rows().map((row) => within(row).getByText(/ · /).textContent)).toEqual([
      '1.5 KB · Jane Doe',
      '25.0 MB · Jane Doe',
      '1.5 KB · Zoë Ångström',
    ]);
    expect(within(rows()[1]!).getByText('a very long file name.pdf')).toBeDefined();
  });

  it.each([
    { status: 'pending', shows: 'Queued', removable: true },
    { status: 'uploading', shows: 'Uploading', removable: false },
    { status: 'completed', shows: 'Uploaded', removable: false },
    { status: 'error', shows: 'Patient not found', removable: true },
  ] as { status: QueueStatus; shows: string; removable: boolean }[])(
    'shows a $status item as “$shows”, removable: $removable',
    ({ status, shows, removable }) => {
      const { app } = renderWithApp(<UploadQueue />);
      const record = fileRecord({ id: 'r1', name: 'stored-as.png' });
      const more: Partial<QueueItem> =
        status === 'error'
          ? { progress: 50, error: 'Patient not found' }
          : status === 'completed'
            ? { progress: 100, result: record }
            : { progress: status === 'uploading' ? 50 : 0 };
      act(() => app.uploadStore.addToQueue([item('a', status, more)]));

      const row = rowOf('a.png');
      expect(within(row).getByText(shows)).toBeDefined();
      const buttons = within(row).queryAllByRole('button');
      expect(buttons.map((button) => button.getAttribute('aria-label'))).toEqual(
        removable ? ['Remove a.png'] : [],
      );
      // Neither a progress figure nor anything of the service's record.
      expect(row.textContent).not.toMatch(/50|100|%|stored-as/);
    },
  );

  it('offers “Clear completed” only while an item is completed, and keeps the failed ones', async () => {
    const user = userEvent.setup();
    const { app } = renderWithApp(<UploadQueue />);
    act(() => app.uploadStore.addToQueue([item('a', 'uploading'), item('b')]));
    expect(screen.queryByRole('button', { name: 'Clear completed' })).toBeNull();

    act(() => {
      app.uploadStore.updateItem('a', { status: 'completed', progress: 100 });
      app.uploadStore.updateItem('b', { status: 'error', error: 'Upload failed' });
    });
    await user.click(screen.getByRole('button', { name: 'Clear completed' }));

    expect(rows().map((row) => row.textContent)).toEqual([expect.stringContaining('b.png')]);
    expect(screen.queryByRole('button', { name: 'Clear completed' })).toBeNull();
    // The button went with the last completed row; focus stays in the queue.
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Upload Queue' }));
  });

  it('removes rows from the keyboard, and focus moves to the next row that can be removed', async () => {
    const user = userEvent.setup();
    const { app } = renderWithApp(<UploadQueue />);
    act(() =>
      app.uploadStore.addToQueue([
        item('a'),
        item('b', 'completed'),
        item('c', 'error', { error: 'Upload failed' }),
        item('d'),
      ]),
    );

    // The heading's buttons come first.
    for (const name of ['Stop', 'Retry failed', 'Clear completed']) {
      await user.tab();
      expect(document.activeElement).toBe(screen.getByRole('button', { name }));
    }
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove a.png' }));
    await user.keyboard('{Enter}');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove c.png' }));
    expect(app.uploadStore.getState().queue.map((queued) => queued.id)).toEqual(['b', 'c', 'd']);

    await user.tab();
    await user.keyboard(' ');
    // The last removable row went: focus goes back to the one before.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove c.png' }));
    await user.keyboard('{Enter}');
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Upload Queue' }));
    expect(rows()).toHaveLength(1);
  });

  it('tells assistive technology of each change in a sentence, politely', () => {
    const { app } = renderWithApp(<UploadQueue />);
    act(() => app.uploadStore.addToQueue([item('a')]));
    act(() => app.uploadStore.addToQueue([item('b'), item('c')]));
    expect(announced()).toBe('2 files queued.');

    act(() => app.uploadStore.updateItem('a', { status: 'uploading', progress: 50 }));
    expect(announced()).toBe('a.png uploading.');
    act(() => {
      app.uploadStore.updateItem('a', { status: 'completed', progress: 100 });
      app.uploadStore.updateItem('b', { status: 'uploading', progress: 50 });
    });
    expect(announced()).toBe('a.png uploaded. b.png uploading.');
    act(() => app.uploadStore.updateItem('b', { status: 'error', error: 'Patient not found' }));
    expect(announced()).toBe('b.png failed: Patient not found');

    // Removing is the user's own doing: the last sentence stands.
    act(() => app.uploadStore.removeFromQueue('c'));
    expect(announced()).toBe('b.png failed: Patient not found');
  });

  it.each([
    {
      step: 'a status changes as files are added',
      change: (app: StubApp) => {
        app.uploadStore.updateItem('b', { status: 'uploading', progress: 50 });
        app.uploadStore.addToQueue([item('d'), item('e')]);
      },
      says: '2 files queued. b.png uploading.',
    },
    {
      step: 'a row is removed from the middle as another changes',
      change: (app: StubApp) => {
        app.uploadStore.removeFromQueue('b');
        app.uploadStore.updateItem('c', { status: 'error', error: 'Upload failed' });
      },
      says: 'c.png failed: Upload failed',
    },
    {
      step: 'the first row is removed as a file is added',
      change: (app: StubApp) => {
        app.uploadStore.removeFromQueue('a');
        app.uploadStore.addToQueue([item('d')]);
      },
      says: '1 file queued.',
    },
  ])('says what changed when $step', ({ change, says }) => {
    const { app } = renderWithApp(<UploadQueue />);
    act(() => app.uploadStore.addToQueue([item('a'), item('b'), item('c')]));
    act(() => change(app));
    expect(announced()).toBe(says);
  });

  describe('with 1,000 items', () => {
    const many = (status: (n: number) => QueueStatus = () => 'pending') =>
      Array.from({ length: 1000 }, (_, n) => item(`f${n}`, status(n)));
    // Found by text: role queries over many rows are slow in the test DOM.
    const drawnRows = () => document.querySelectorAll('li.queue-row');

    it('draws a screenful of rows, each saying its place in the whole list', () => {
      const { app } = renderWithApp(<UploadQueue />);
      act(() => app.uploadStore.addToQueue(many()));

      const drawn = [...drawnRows()];
      expect(drawn.length).toBeGreaterThan(5);
      expect(drawn.length).toBeLessThan(60);
      expect(drawn[0]!.textContent).toContain('f0.png');
      expect(drawn.map((row) => row.getAttribute('aria-setsize'))).toEqual(drawn.map(() => '1000'));
      // The rows in view from the top, and the last row, whose remove button is kept drawn.
      const places = drawn.map((row) => Number(row.getAttribute('aria-posinset')));
      expect(places).toEqual([...places.slice(0, -1).map((_, n) => n + 1), 1000]);
      expect(screen.getByText('0 of 1000 uploaded')).toBeDefined();
      expect(announced()).toBe('1000 files queued.');
    });

    it('draws again only the row whose item changed, and announces changes out of sight', () => {
      const { app } = renderWithApp(<UploadQueue />);
      act(() => app.uploadStore.addToQueue(many()));
      const drawnBefore = drawnRows().length;
      const drawn = vi.mocked(formatFileSize);
      drawn.mockClear();

      act(() => app.uploadStore.updateItem('f7', { status: 'uploading', progress: 50 }));
      act(() => app.uploadStore.addRecentUpload(fileRecord({ id: 'r1' })));
      expect(drawn).toHaveBeenCalledTimes(1);
      expect(screen.getByText('Uploading').closest('li')?.textContent).toContain('f7.png');

      act(() => app.uploadStore.updateItem('f7', { status: 'completed', progress: 100 }));
      act(() => app.uploadStore.updateItem('f900', { status: 'error', error: 'Upload failed' }));
      expect(announced()).toBe('f900.png failed: Upload failed');
      expect(screen.getByText('1 of 1000 uploaded · 1 failed')).toBeDefined();
      expect(drawnRows().length).toBe(drawnBefore);
    });

    it('walks the remove buttons with Tab in queue order, rows out of sight included', async () => {
      const user = userEvent.setup();
      const { app } = renderWithApp(<UploadQueue />);
      // Three rows can be removed: the first, one far out of sight and the last.
      const removable = new Set([0, 500, 999]);
      act(() =>
        app.uploadStore.addToQueue(many((n) => (removable.has(n) ? 'pending' : 'completed'))),
      );
      const button = (name: string) => screen.queryByRole('button', { name: `Remove ${name}` });
      expect(button('f500.png')).toBeNull();
      // The last one is drawn all the same, for Shift+Tab coming into the list from below.
      expect(button('f999.png')).not.toBeNull();

      button('f0.png')!.focus();
      await user.tab();
      expect(document.activeElement).toBe(button('f500.png'));
      await user.tab();
      expect(document.activeElement).toBe(button('f999.png'));
      await user.tab({ shift: true });
      expect(document.activeElement).toBe(button('f500.png'));

      await user.keyboard('{Enter}');
      // The row went: focus goes on to the next row that can be removed, out of sight as it is.
      expect(document.activeElement).toBe(button('f999.png'));
      expect(app.uploadStore.getState().queue).toHaveLength(999);
      expect(drawnRows().length).toBeLessThan(60);
    });
  });

  it('follows a run: the first file uploading, the others queued, each ending as answered', async () => {
    quietConsole();
    const { app } = renderWithApp(<UploadQueue />);
    const answers = [deferred<FakeOutcome>(), deferred<FakeOutcome>(), deferred<FakeOutcome>()];
    for (const answer of answers) app.host.http.reply(() => answer.promise);
    const jane = { id: 'p1', firstName: 'Jane', lastName: 'Doe' };
    const files = ['x.png', 'y.pdf', 'z.stl'].map((name) => new File(['1'], name));
    const record = (id: string): FileRecord => fileRecord({ id, patientName: 'Someone else' });

    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = app.uploads.queueAndUpload(files, jane);
    });
    const status = () => rows().map((row) => within(row).queryByText(/Queued|Uploading|Uploaded/));
    expect(status().map((mark) => mark?.textContent)).toEqual(['Uploading', 'Queued', 'Queued']);
    expect(rows().every((row) => row.textContent?.includes('· Jane Doe'))).toBe(true);

    answers[0]!.resolve(json(record('r1'), 201));
    await screen.findByText('Uploaded');
    expect(status().map((mark) => mark?.textContent)).toEqual(['Uploaded', 'Uploading', 'Queued']);
    answers[1]!.resolve(json({ error: 'Patient is archived' }, 400));
    expect(await within(rows()[1]!).findByText('Patient is archived')).toBeDefined();
    answers[2]!.resolve(json(record('r3'), 201));
    await act(() => run);

    expect(status().map((mark) => mark?.textContent)).toEqual(['Uploaded', undefined, 'Uploaded']);
  });

  describe('while a run goes', () => {
    const jane = { id: 'p1', firstName: 'Jane', lastName: 'Doe' };
    const file = (name: string) => new File(['1'], name);
    const connection = () => document.querySelector('[data-queue-connection]')?.textContent;

    afterEach(() => {
      vi.useRealTimers();
    });

    it('says the connection is lost, counts down to the next try and tries at once on “Try now”', async () => {
      quietConsole();
      vi.useFakeTimers({ shouldAdvanceTime: true });
      const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
      const { app } = renderWithApp(<UploadQueue />);
      app.host.http.reply({ reject: new KindedFailure('Failed to connect', 'no_answer') });
      app.host.http.reply({ reject: new KindedFailure('Failed to connect', 'no_answer') });
      app.host.http.route(/upload$/, json(fileRecord({ id: 'r1' }), 201));

      act(() => void app.uploads.queueAndUpload([file('a.png'), file('b.png')], jane));
      await vi.waitFor(() => expect(connection()).toBe('Connection lost. Trying again in 2 s'));
      expect(announced()).toContain('Connection lost. Trying again in 2 s');
      await act(() => vi.advanceTimersByTimeAsync(1_000));
      expect(connection()).toBe('Connection lost. Trying again in 1 s');
      // The second try gets no answer either: the next wait is 4 s. The clock is moved on by
      // hand, not left to the real one, which a loaded machine slows.
      await act(() => vi.advanceTimersByTimeAsync(1_000));
      await vi.waitFor(() => expect(connection()).toBe('Connection lost. Trying again in 4 s'));
      expect(app.host.http.requests).toHaveLength(2);

      await user.click(screen.getByRole('button', { name: 'Try now' }));
      await vi.waitFor(() =>
        expect(rows().map((row) => within(row).queryByText('Uploaded'))).not.toContain(null),
      );
      expect(connection()).toBeUndefined();
      expect(app.host.http.requests).toHaveLength(4);
    });

    it('stops the run with “Stop”, and sends what failed again with “Retry failed”', async () => {
      quietConsole();
      const user = userEvent.setup();
      const { app } = renderWithApp(<UploadQueue />);
      app.host.http.reply(() => new Promise<FakeOutcome>(() => undefined));
      app.host.http.route(/upload$/, json(fileRecord({ id: 'r1' }), 201));
      // The stopped upload is looked for among the patient's files before it goes again.
      app.host.http.route(/\/api\/files\?/, json({ data: [], pagination: { totalPages: 0 } }));
      act(() => void app.uploads.queueAndUpload([file('a.png'), file('b.png')], jane));
      await vi.waitFor(() => expect(app.host.http.requests).toHaveLength(1));
      expect(screen.queryByRole('button', { name: 'Retry failed' })).toBeNull();

      await user.click(screen.getByRole('button', { name: 'Stop' }));

      expect(app.host.http.requests[0]?.cancelled).toBe(true);
      expect(rows().map((row) => within(row).queryByText('Not uploaded: stopped'))).not.toContain(
        null,
      );
      expect(announced()).toBe('2 files failed: Not uploaded: stopped');
      expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
      expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Upload Queue' }));

      await user.tab();
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Retry failed' }));
      await user.keyboard('{Enter}');
      await vi.waitFor(() =>
        expect(rows().map((row) => within(row).queryByText('Uploaded'))).not.toContain(null),
      );
      expect(rows().map((row) => row.textContent)).toEqual([
        expect.stringContaining('a.png'),
        expect.stringContaining('b.png'),
      ]);
      expect(screen.queryByRole('button', { name: 'Retry failed' })).toBeNull();
    });
  });
});
