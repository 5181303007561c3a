import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { createFakeApp, deferred, documentRecord, quietConsole, renderWithApp } from '../testing';
import type { Deferred, FakeApp, FakeOutcome, RecordedRequest } from '../testing';
import { HistoryTab } from './HistoryTab';

const FILE_CACHE = 'file-cache.json';

// Without a patient unless told, so that no row but the one a test names has a patient link.
const record = (id: string, patient = { id: '', name: '' }) =>
  documentRecord({ id, patientId: patient.id, patientName: patient.name });

function answer(ids: string[], totalPages: number): FakeOutcome {
  return {
    status: 200,
    headers: [['content-type', 'application/json']],
    body: JSON.stringify({ data: ids.map((id) => record(id)), pagination: { totalPages } }),
  };
}

// The service's answers, held per page until the test lets each go.
function heldPages(app: FakeApp) {
  const pending = new Map<number, Deferred<FakeOutcome>[]>();
  app.host.http.route(/\/api\/files\?/, (request: RecordedRequest) => {
    const page = Number(new URL(request.url).searchParams.get('page'));
    const held = deferred<FakeOutcome>();
    pending.set(page, [...(pending.get(page) ?? []), held]);
    return held.promise;
  });
  return {
    async answer(page: number, outcome: FakeOutcome) {
      await waitFor(() => expect(pending.get(page)?.length).toBeGreaterThan(0));
      await act(async () => {
        pending.get(page)!.shift()!.resolve(outcome);
        await Promise.resolve();
      });
    },
    asked: () => app.host.http.requests.map((r) => new URL(r.url).searchParams.toString()),
  };
}

function stored(pages: Record<string, { ids: string[]; totalPages: number }>) {
  const entries = Object.entries(pages).map(([key, page]) => [
    key,
    {
      data: page.ids.map((id) => record(id)),
      pagination: { totalPages: page.totalPages },
      timestamp: 1,
    },
  ]);
  return [FILE_CACHE, JSON.stringify(Object.fromEntries(entries))] as [string, string];
}

const rowNames = () => screen.queryAllByText(/\.pdf$/).map((row) => row.textContent);
const pager = () => screen.queryByText(/^Page \d+ of \d+$/)?.textContent ?? null;

function show(app: FakeApp, onPatientClick = vi.fn()) {
  return { ...renderWithApp(<HistoryTab onPatientClick={onPatientClick} />, app), onPatientClick };
}

// The tab shown, with page 1 of `totalPages` answered and on screen.
async function shownOnFirstPage(totalPages: number) {
  const user = userEvent.setup();
  const app = createFakeApp();
  const service = heldPages(app);
  const shown = show(app);
  await service.answer(1, answer(['p1'], totalPages));
  await waitFor(() => expect(pager()).toBe(`Page 1 of ${totalPages}`));
  return { user, app, service, shown };
}

describe('HistoryTab', () => {
  it('shows the placeholder, then the stored page before the answer, then the answer', async () => {
    const app = createFakeApp({
      files: [stored({ 'f:1:30::': { ids: ['old-1'], totalPages: 1 } })],
    });
    const service = heldPages(app);
    show(app);
    expect(screen.getByRole('status', { name: 'Loading files' })).toBeTruthy();

    await waitFor(() => expect(rowNames()).toEqual(['old-1.pdf']));
    expect(service.asked()).toEqual(['page=1&limit=30']);

    await service.answer(1, answer(['new-1', 'new-2'], 1));
    await waitFor(() => expect(rowNames()).toEqual(['new-1.pdf', 'new-2.pdf']));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    { totalPages: 0, why: 'nothing at all' },
    { totalPages: 1, why: 'one page' },
  ])('shows no pager with $why', async ({ totalPages }) => {
    const app = createFakeApp();
    const service = heldPages(app);
    show(app);
    await service.answer(1, answer(totalPages ? ['only'] : [], totalPages));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(pager()).toBeNull();
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
  });

  it('pages forward and back, keeping the old rows under the new number until the page comes', async () => {
    const { user, service } = await shownOnFirstPage(3);
    const previous = screen.getByRole('button', { name: 'Previous' });
    const next = screen.getByRole('button', { name: 'Next' });
    expect([previous.hasAttribute('disabled'), next.hasAttribute('disabled')]).toEqual([
      true,
      false,
    ]);

    await user.click(next);
    expect(pager()).toBe('Page 2 of 3');
    expect(rowNames()).toEqual(['p1.pdf']);
    expect(screen.queryByRole('status')).toBeNull();
    await service.answer(2, answer(['p2'], 3));
    await waitFor(() => expect(rowNames()).toEqual(['p2.pdf']));

    await user.click(screen.getByRole('button', { name: 'Next' }));
    await service.answer(3, answer(['p3'], 3));
    await waitFor(() => expect(rowNames()).toEqual(['p3.pdf']));
    expect(screen.getByRole('button', { name: 'Next' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Previous' }).hasAttribute('disabled')).toBe(false);

    await user.click(screen.getByRole('button', { name: 'Previous' }));
    expect(pager()).toBe('Page 2 of 3');
    expect(service.asked()).toEqual([
      'page=1&limit=30',
      'page=2&limit=30',
      'page=3&limit=30',
      'page=2&limit=30',
    ]);
  });

  it('throws away the answer for a page passed over by a quicker click, and does not store it', async () => {
    const { user, app, service } = await shownOnFirstPage(3);

    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.click(screen.getByRole('button', { name: 'Next' }));
    expect(pager()).toBe('Page 3 of 3');
    await service.answer(3, answer(['p3'], 3));
    await waitFor(() => expect(rowNames()).toEqual(['p3.pdf']));
    await service.answer(2, answer(['p2'], 3));

    expect(rowNames()).toEqual(['p3.pdf']);
    expect(Object.keys(app.host.stores.contents(FILE_CACHE) ?? {}).sort()).toEqual([
      'f:1:30::',
      'f:3:30::',
    ]);
  });

  it('shows a page number beyond the total that the answer gives', async () => {
    const { user, service } = await shownOnFirstPage(3);
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await user.click(screen.getByRole('button', { name: 'Next' }));
    // Files were deleted meanwhile: the service now has two pages.
    await service.answer(3, answer(['late'], 2));
    await waitFor(() => expect(pager()).toBe('Page 3 of 2'));
    expect(screen.getByRole('button', { name: 'Next' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Previous' }).hasAttribute('disabled')).toBe(false);
  });

  it('keeps what it shows when a page fails, and says so only on the console', async () => {
    const logged = quietConsole();
    const { user, service } = await shownOnFirstPage(2);

    await user.click(screen.getByRole('button', { name: 'Next' }));
    await service.answer(2, { reject: 'connection refused' });
    await waitFor(() =>
      expect(logged.error).toHaveBeenCalledWith('Failed to fetch files:', 'connection refused'),
    );
    expect(rowNames()).toEqual(['p1.pdf']);
    expect(pager()).toBe('Page 2 of 2');
  });

  it('shows "No uploads yet" and no pager when the first page fails with nothing stored', async () => {
    const logged = quietConsole();
    const app = createFakeApp();
    const service = heldPages(app);
    show(app);
    await service.answer(1, { reject: 'connection refused' });
    await waitFor(() => expect(screen.getByText('No uploads yet')).toBeTruthy());
    expect(pager()).toBeNull();
    expect(logged.error).toHaveBeenCalledWith('Failed to fetch files:', 'connection refused');
  });

  it('starts again at page 1 when shown again, and leaving cancels the running fetch', async () => {
    const { user, app, service, shown: first } = await shownOnFirstPage(5);
    await user.click(screen.getByRole('button', { name: 'Next' }));
    first.unmount();
    await service.answer(2, answer(['p2'], 5));
    expect(Object.keys(app.host.stores.contents(FILE_CACHE) ?? {})).toEqual(['f:1:30::']);

    show(app);
    await waitFor(() => expect(rowNames()).toEqual(['p1.pdf']));
    expect(pager()).toBe('Page 1 of 5');
  });

  it('hands a patient link on to the main screen', async () => {
    const user = userEvent.setup();
    const app = createFakeApp();
    app.host.http.route(/\/api\/files\?/, {
      status: 200,
      headers: [['content-type', 'application/json']],
      body: JSON.stringify({
        data: [record('scan', { id: 'pat-9', name: 'Zoë Sørensen' })],
        pagination: { totalPages: 1 },
      }),
    });
    const { onPatientClick } = show(app);
    await user.click(await screen.findByRole('button', { name: 'Zoë Sørensen' }));
    expect(onPatientClick).toHaveBeenCalledWith('pat-9', 'Zoë Sørensen');
  });
});
