import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { UserEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Patient } from '../service';
import {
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
import { PatientsTab } from './PatientsTab';
import type { AutoSelectPatient, PatientsTabProps } from './contract';

const PATIENT_CACHE = 'patient-cache.json';

// The list's scroll area measures itself, which the test DOM cannot.
let removeStandIns: () => void;
beforeEach(() => {
  removeStandIns = installLayoutStandIns();
});
afterEach(() => removeStandIns());

const ann = patientRecord('p-ann', 'Ann', 'Archer', {
  externalId: 'MRN-1',
  orderCount: 3,
  dateOfBirth: '1980-05-03',
});
const bob = patientRecord('p-bob', 'Bob', 'Baker', { orderCount: 1 });
const cat = patientRecord('p-cat', 'Cat', 'Cole', { externalId: '', orderCount: 0 });

const record = (id: string, patientName = 'Ann Archer') => documentRecord({ id, patientName });

const list = (data: unknown[], totalPages = 1): FakeOutcome =>
  json({ data, pagination: { totalPages } });

interface Held<T> {
  query: T;
  reply: Deferred<FakeOutcome>;
}

// The service: patient lists and a patient's files, each held until the test answers it, and
// uploads answered at once with the record the test gives (or held, when it gives none).
function rig(app: FakeApp = createFakeApp()) {
  const lists: Held<{ page: string | null; search: string | null }>[] = [];
  const files: Held<{ patientId: string | null; query: string }>[] = [];
  const uploads: Held<{ patientId: string }>[] = [];
  app.host.http.route(/\/api\/patients\/list\?/, (request) => {
    const params = new URL(request.url).searchParams;
    const reply = deferred<FakeOutcome>();
    lists.push({ query: { page: params.get('page'), search: params.get('search') }, reply });
    return reply.promise;
  });
  app.host.http.route(/\/api\/files\/upload$/, (request) => {
    const reply = deferred<FakeOutcome>();
    const patientId = /name="patientId"\r\n\r\n([^\r]*)/.exec(request.bodyText() ?? '')?.[1];
    uploads.push({ query: { patientId: patientId ?? '' }, reply });
    return reply.promise;
  });
  app.host.http.route(/\/api\/files\?/, (request) => {
    const url = new URL(request.url);
    const reply = deferred<FakeOutcome>();
    files.push({
      query: { patientId: url.searchParams.get('patientId'), query: url.search },
      reply,
    });
    return reply.promise;
  });
  // Answers the request once it has come, and lets the view take the answer in.
  const settle = async (held: Held<unknown>[], index: number, outcome: FakeOutcome) => {
    await waitFor(() => expect(held[index]).toBeDefined());
    await act(async () => {
      held[index]!.reply.resolve(outcome);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  };
  return {
    app,
    lists,
    files,
    uploads,
    /** The query of every patient list asked for, in order. */
    asked: () =>
      app.host.http.requests
        .filter((r) => r.url.includes('/api/patients/list'))
        .map((r) => new URL(r.url).searchParams.toString()),
    answerList: (index: number, outcome: FakeOutcome) => settle(lists, index, outcome),
    answerFiles: (index: number, outcome: FakeOutcome) => settle(files, index, outcome),
    answerUpload: (index: number, outcome: FakeOutcome) => settle(uploads, index, outcome),
  };
}

function show(
  service: ReturnType<typeof rig>,
  autoSelectPatient: PatientsTabProps['autoSelectPatient'] = null,
) {
  const onAutoSelectHandled = vi.fn();
  const view = (selected: PatientsTabProps['autoSelectPatient']) => (
    <PatientsTab autoSelectPatient={selected} onAutoSelectHandled={onAutoSelectHandled} />
  );
  const shown = renderWithApp(view(autoSelectPatient), service.app);
  return {
    ...shown,
    onAutoSelectHandled,
    select: (selected: PatientsTabProps['autoSelectPatient']) => shown.rerender(view(selected)),
  };
}

const searchBox = () => screen.getByRole<HTMLInputElement>('textbox', { name: 'Search patients' });
const rows = () =>
  screen
    .queryAllByRole('listitem')
    .map((item) => within(item).getByRole('button'))
    .map((row) => [...row.querySelectorAll('.patient-row-text > span')].map((s) => s.textContent));
const rowNames = () => rows().map(([name]) => name);
const pager = () => screen.queryByText(/^Page \d+ of \d+$/)?.textContent ?? null;
const listSkeleton = () => screen.queryByRole('status', { name: 'Loading patients' });
const filesSkeleton = () => screen.queryByRole('status', { name: 'Loading files' });
const faceTitle = () => screen.queryByRole('heading', { level: 2 })?.textContent ?? null;
// The file list's rows only, not the queue's.
const fileNames = () =>
  [...document.querySelectorAll('.file-row-name')].map((name) => name.textContent);
const storedKeys = (app: FakeApp) => Object.keys(app.host.stores.contents(PATIENT_CACHE) ?? {});

describe('PatientsTab list face', () => {
  it('shows 8 placeholder rows, then one button per patient with its ID and orders', async () => {
    const service = rig();
    show(service);
    expect(listSkeleton()?.children).toHaveLength(8);
    await waitFor(() => expect(service.asked()).toEqual(['page=1&limit=20']));

    await service.answerList(0, list([ann, bob, cat]));
    expect(listSkeleton()).toBeNull();
    expect(rows()).toEqual([
      ['Ann Archer', 'ID: MRN-1 · 3 orders'],
      // No ID part without an external id, and no singular form.
      ['Bob Baker', '1 orders'],
      ['Cat Cole', '0 orders'],
    ]);
    expect(screen.getByRole('button', { name: /^Bob Baker/ })).toBeTruthy();
    expect(searchBox().placeholder).toBe('Search patients...');
    expect(pager()).toBeNull();
  });

  it('pages with Previous and Next, keeping the rows until the next page comes', async () => {
    const user = userEvent.setup();
    const service = rig();
    show(service);
    await service.answerList(0, list([ann], 3));
    expect(pager()).toBe('Page 1 of 3');

    await user.click(screen.getByRole('button', { name: 'Next' }));
    expect(pager()).toBe('Page 2 of 3');
    expect(rowNames()).toEqual(['Ann Archer']);
    await service.answerList(1, list([bob], 3));
    expect(rowNames()).toEqual(['Bob Baker']);
    await user.click(screen.getByRole('button', { name: 'Previous' }));
    expect(service.asked()).toEqual(['page=1&limit=20', 'page=2&limit=20', 'page=1&limit=20']);
  });

  it('says "No patients found" with no pager, and shows the placeholder for the next text', async () => {
    const user = userEvent.setup();
    const service = rig();
    show(service);
    await service.answerList(0, list([], 0));
    expect(screen.getByText('No patients found')).toBeTruthy();
    expect(pager()).toBeNull();

    await user.type(searchBox(), 'z');
    expect(listSkeleton()).not.toBeNull();
    await service.answerList(1, list([cat]));
    expect(rowNames()).toEqual(['Cat Cole']);
  });

  it.each([
    { before: [] as Patient[], shows: ['No patients found'] },
    { before: [ann], shows: ['Ann Archer'] },
  ])(
    'keeps what it shows ($shows) when a list fails, and says so only on the console',
    async ({ before, shows }) => {
      const logged = quietConsole();
      const user = userEvent.setup();
      const service = rig();
      show(service);
      await service.answerList(0, list(before, 2));
      await user.type(searchBox(), 'a');
      await service.answerList(1, { reject: 'connection refused' });

      expect(logged.error).toHaveBeenCalledWith('Failed to fetch patients:', 'connection refused');
      expect(listSkeleton()).toBeNull();
      if (before.length === 0) expect(screen.getByText('No patients found')).toBeTruthy();
      else expect(rowNames()).toEqual(shows);
    },
  );
});

describe('PatientsTab search timing', () => {
  let user: UserEvent;
  beforeEach(() => {
    vi.useFakeTimers();
    // Testing Library ticks its own zero-delay timer only under fake timers it recognises.
    vi.stubGlobal('jest', { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
    user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  });
  afterEach(() => vi.useRealTimers());

  const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

  // Shown, with page 1 of 3 answered, then moved on to `startPage`.
  async function onPage(startPage: number) {
    const service = rig();
    const shown = show(service);
    await pass();
    service.lists[0]!.reply.resolve(list([ann], 3));
    await pass();
    for (let page = 1; page < startPage; page += 1) {
      await user.click(screen.getByRole('button', { name: 'Next' }));
    }
    await pass();
    expect(pager()).toBe(`Page ${startPage} of 3`);
    return { service, shown, before: service.asked().length };
  }

  type Step = { type: string } | { wait: number } | { click: 'Next' };
  const threeKeys: Step[] = [
    { type: 'a' },
    { wait: 250 },
    { type: 'b' },
    { wait: 250 },
    { type: 'c' },
    { wait: 250 },
  ];

  it.each<{
    name: string;
    startPage: number;
    steps: Step[];
    requests: string[];
    /** The request that the page-reset timer sends 300 ms after the last key, if any. */
    reset: string | null;
    page: number;
  }>([
    {
      name: 'on page 1, three keys 250 ms apart send one request per text and nothing more',
      startPage: 1,
      steps: threeKeys,
      requests: [
        'page=1&limit=20&search=a',
        'page=1&limit=20&search=ab',
        'page=1&limit=20&search=abc',
      ],
      reset: null,
      page: 1,
    },
    {
      name: 'on page 3, the same keys send a fourth request, for page 1, 300 ms after the last',
      startPage: 3,
      steps: threeKeys,
      requests: [
        'page=3&limit=20&search=a',
        'page=3&limit=20&search=ab',
        'page=3&limit=20&search=abc',
      ],
      reset: 'page=1&limit=20&search=abc',
      page: 1,
    },
    {
      name: 'a page chosen within 300 ms of a key typed on page 1 stays',
      startPage: 1,
      steps: [{ type: 'a' }, { wait: 100 }, { click: 'Next' }],
      requests: ['page=1&limit=20&search=a', 'page=2&limit=20&search=a'],
      reset: null,
      page: 2,
    },
  ])('$name', async ({ startPage, steps, requests, reset, page }) => {
    const { service, before } = await onPage(startPage);
    const sent = () => service.asked().slice(before);
    let typed = 0;
    let sinceLastKey = 0;
    for (const step of steps) {
      if ('type' in step) {
        await user.type(searchBox(), step.type);
        await pass();
        typed += 1;
        sinceLastKey = 0;
        // Each key has its request at once.
        expect(sent()).toHaveLength(typed);
      } else if ('wait' in step) {
        await pass(step.wait);
        sinceLastKey += step.wait;
      } else {
        await user.click(screen.getByRole('button', { name: step.click }));
      }
    }
    await pass(299 - sinceLastKey);
    expect(sent()).toEqual(requests);
    await pass(1);
    expect(sent()).toEqual(reset ? [...requests, reset] : requests);
    expect(pager()).toBe(`Page ${page} of 3`);
    await pass(5000);
    expect(sent()).toEqual(reset ? [...requests, reset] : requests);
  });

  it('neither shows nor stores the answer of a text typed over', async () => {
    const { service, before } = await onPage(1);
    await user.type(searchBox(), 'a');
    await user.type(searchBox(), 'n');
    const [forA, forAn] = service.lists.slice(before);
    forA!.reply.resolve(list([bob]));
    await pass();
    expect(rowNames()).toEqual(['Ann Archer']);
    forAn!.reply.resolve(list([cat]));
    await pass();
    expect(rowNames()).toEqual(['Cat Cole']);
    expect(storedKeys(service.app).sort()).toEqual(['p:1:20:', 'p:1:20:an']);
  });

  it('leaving the tab drops the running list and the pending page reset', async () => {
    const { service, shown, before } = await onPage(2);
    await user.type(searchBox(), 'a');
    shown.unmount();
    service.lists.at(-1)!.reply.resolve(list([bob]));
    await pass(1000);
    expect(service.asked().slice(before)).toEqual(['page=2&limit=20&search=a']);
    expect(storedKeys(service.app)).not.toContain('p:2:20:a');
  });
});

describe('PatientsTab patient face', () => {
  async function listed(patients: Patient[] = [ann, bob], totalPages = 1) {
    const user = userEvent.setup();
    const service = rig();
    const shown = show(service);
    await service.answerList(0, list(patients, totalPages));
    return { user, service, shown };
  }

  it("opens on a row: Back, the name, ID and date of birth, 4 placeholder rows, then the patient's files", async () => {
    const { user, service } = await listed();
    await user.click(screen.getByRole('button', { name: /^Ann Archer/ }));

    expect(faceTitle()).toBe('Ann Archer');
    expect(screen.getByText('ID: MRN-1 · Born May 3, 1980')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Back' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Drop files or click to upload' })).toBeTruthy();
    expect(filesSkeleton()?.children).toHaveLength(4);
    // The first page of the service's answer, not through the page cache: no page asked for.
    await waitFor(() =>
      expect(service.files.map((held) => held.query.query)).toEqual(['?limit=50&patientId=p-ann']),
    );

    await service.answerFiles(0, list([record('x-ray'), record('consent')], 4));
    expect(filesSkeleton()).toBeNull();
    expect(fileNames()).toEqual(['x-ray.pdf', 'consent.pdf']);
    // The patient's name in the rows is plain text, and the answer's pages are not offered.
    expect(screen.queryByRole('button', { name: 'Ann Archer' })).toBeNull();
    expect(pager()).toBeNull();
  });

  it('shows no ID line for a patient without an external id', async () => {
    const { user } = await listed();
    await user.click(screen.getByRole('button', { name: /^Bob Baker/ }));
    expect(faceTitle()).toBe('Bob Baker');
    expect(screen.queryByText(/^ID:/)).toBeNull();
  });

  it('goes Back to the page, search text and rows it left, without asking again', async () => {
    const { user, service } = await listed([ann], 3);
    await user.type(searchBox(), 'b');
    await service.answerList(1, list([bob], 3));
    // Within 300 ms of the key typed on page 1, so the page stays 2.
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await service.answerList(2, list([bob, cat], 3));
    const asked = service.asked();
    expect(asked.at(-1)).toBe('page=2&limit=20&search=b');

    await user.click(screen.getByRole('button', { name: /^Bob Baker/ }));
    await service.answerFiles(0, list([record('scan')]));
    await user.click(screen.getByRole('button', { name: 'Back' }));

    expect(searchBox().value).toBe('b');
    expect(pager()).toBe('Page 2 of 3');
    expect(rowNames()).toEqual(['Bob Baker', 'Cat Cole']);
    expect(service.asked()).toEqual(asked);
  });

  it('shows "No uploads yet" when the files cannot be fetched, and says why on the console', async () => {
    const logged = quietConsole();
    const { user, service } = await listed();
    await user.click(screen.getByRole('button', { name: /^Ann Archer/ }));
    await service.answerFiles(0, { reject: 'connection refused' });
    expect(filesSkeleton()).toBeNull();
    expect(screen.getByText('No uploads yet')).toBeTruthy();
    expect(logged.error).toHaveBeenCalledWith(
      'Failed to fetch patient files:',
      'connection refused',
    );
  });

  const openBobFromList = async (user: UserEvent) => {
    await user.click(screen.getByRole('button', { name: 'Back' }));
    await user.click(screen.getByRole('button', { name: /^Bob Baker/ }));
  };
  const openBobFromAnotherTab = (_user: UserEvent, select: (link: AutoSelectPatient) => void) => {
    select({ id: 'p-bob', name: 'Bob Baker' });
    return Promise.resolve();
  };

  it.each([
    { how: 'after Back and a row', openNext: openBobFromList, late: 'first' },
    { how: 'after Back and a row', openNext: openBobFromList, late: 'last' },
    { how: 'after another tab opened a patient', openNext: openBobFromAnotherTab, late: 'first' },
    { how: 'after another tab opened a patient', openNext: openBobFromAnotherTab, late: 'last' },
  ])(
    'ignores the answer for a face no longer shown, $how, coming $late',
    async ({ openNext, late }) => {
      const { user, service, shown } = await listed();
      await user.click(screen.getByRole('button', { name: /^Ann Archer/ }));
      await openNext(user, shown.select);
      expect(faceTitle()).toBe('Bob Baker');

      const answerAnn = () => service.answerFiles(0, list([record('anns-scan')]));
      if (late === 'first') {
        await answerAnn();
        // Bob's files are still to come.
        expect(filesSkeleton()).not.toBeNull();
      }
      await service.answerFiles(1, list([record('bobs-scan', 'Bob Baker')]));
      if (late === 'last') await answerAnn();
      expect(fileNames()).toEqual(['bobs-scan.pdf']);
    },
  );

  it("never shows one patient's files under another's name when the second fetch fails", async () => {
    quietConsole();
    const { user, service, shown } = await listed();
    await user.click(screen.getByRole('button', { name: /^Ann Archer/ }));
    await service.answerFiles(0, list([record('anns-scan')]));
    shown.select({ id: 'p-bob', name: 'Bob Baker' });
    await service.answerFiles(1, { reject: 'connection refused' });
    expect(faceTitle()).toBe('Bob Baker');
    expect(screen.getByText('No uploads yet')).toBeTruthy();
  });

  it('is used from the keyboard: search, rows, Back, each with the focus where it left off', async () => {
    const { user, service } = await listed();
    await user.tab();
    expect(document.activeElement).toBe(searchBox());
    await user.tab();
    await user.tab();
    expect(document.activeElement?.textContent).toMatch(/^Bob Baker/);
    await user.keyboard('{Enter}');
    expect(faceTitle()).toBe('Bob Baker');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Back' }));

    await user.tab();
    expect(document.activeElement).toBe(
      screen.getByRole('button', { name: 'Drop files or click to upload' }),
    );
    await service.answerFiles(0, list([]));
    await user.tab({ shift: true });
    await user.keyboard('{Enter}');
    expect(document.activeElement?.textContent).toMatch(/^Bob Baker/);
  });
});

describe('PatientsTab opened from another tab', () => {
  it('shows the named patient at once, says so at once, and loads page 1 behind it', async () => {
    const user = userEvent.setup();
    const service = rig();
    const { onAutoSelectHandled, select } = show(service, {
      id: 'p-mary',
      name: 'Mary Ann Whitfield',
    });
    // On the first drawing, before any answer.
    expect(faceTitle()).toBe('Mary Ann Whitfield');
    expect(screen.queryByText(/^ID:/)).toBeNull();
    expect(listSkeleton()).toBeNull();
    expect(onAutoSelectHandled).toHaveBeenCalledTimes(1);
    // The main screen then takes the patient back; the face stays.
    select(null);
    expect(faceTitle()).toBe('Mary Ann Whitfield');
    await waitFor(() =>
      expect(service.files.map((held) => held.query.query)).toEqual(['?limit=50&patientId=p-mary']),
    );
    expect(service.asked()).toEqual(['page=1&limit=20']);

    await service.answerList(0, list([ann, bob], 2));
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(rowNames()).toEqual(['Ann Archer', 'Bob Baker']);
    expect(pager()).toBe('Page 1 of 2');
    expect(onAutoSelectHandled).toHaveBeenCalledTimes(1);
  });
});

describe('PatientsTab uploads', () => {
  const upload = (id: string, patientName: string) => json(record(id, patientName), 201);

  async function faceOf(who: Patient) {
    const user = userEvent.setup();
    const service = rig();
    const shown = show(service);
    await service.answerList(0, list([ann, bob]));
    await user.click(screen.getByRole('button', { name: new RegExp(`^${who.firstName}`) }));
    await service.answerFiles(0, list([record('older')]));
    return { user, service, shown };
  }
  const strip = () => screen.getByRole('button', { name: /^Drop files/ });

  it("sends a drop to the open patient, dims the strip meanwhile, and tops the patient's files", async () => {
    const { service } = await faceOf(ann);
    dropFiles(strip(), [
      fileOf('a.pdf', 'application/pdf'),
      fileOf('notes.txt', 'text/plain'),
      fileOf('b.pdf', 'application/pdf'),
    ]);
    await waitFor(() => expect(service.uploads).toHaveLength(1));
    expect(service.uploads[0]!.query.patientId).toBe('p-ann');
    expect(screen.getAllByText(/· Ann Archer, born May 3, 1980$/)).toHaveLength(2);
    // No picker to say it in: the strip names the refused file.
    expect(
      screen.getByText('1 file will not be uploaded: notes.txt is not a supported file type'),
    ).toBeTruthy();
    expect(strip().getAttribute('aria-disabled')).toBe('true');

    await service.answerUpload(0, upload('new-a', 'Whatever'));
    await waitFor(() => expect(service.uploads).toHaveLength(2));
    await service.answerUpload(1, upload('new-b', 'Whatever'));
    await waitFor(() => expect(fileNames()).toEqual(['new-b.pdf', 'new-a.pdf', 'older.pdf']));
    await waitFor(() => expect(strip().getAttribute('aria-disabled')).toBe('false'));
  });

  it.each([
    { face: 'the list', reopen: null, shows: [] },
    { face: "another patient's face", reopen: /^Bob Baker/, shows: [] },
    { face: "the same patient's face, opened again", reopen: /^Ann Archer/, shows: ['done.pdf'] },
  ])('puts an upload that finishes on $face only where it belongs', async ({ reopen, shows }) => {
    const { user, service } = await faceOf(ann);
    dropFiles(strip(), [fileOf('a.pdf', 'application/pdf')]);
    await waitFor(() => expect(service.uploads).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Back' }));
    if (reopen) {
      await user.click(screen.getByRole('button', { name: reopen }));
      await service.answerFiles(1, list([]));
    }

    await service.answerUpload(0, upload('done', 'Ann Archer'));
    await waitFor(() =>
      expect(service.app.uploadStore.getState().queue[0]?.status).toBe('completed'),
    );
    expect(fileNames()).toEqual(shows);
  });

  it.each([
    { to: ann, shows: ['elsewhere.pdf', 'older.pdf'] },
    { to: bob, shows: ['older.pdf'] },
  ])(
    "takes an upload from another tab's run onto Ann's open face only when it is for her: $to.firstName",
    async ({ to, shows }) => {
      const { service } = await faceOf(ann);
      // As the Upload tab starts a run: not through this face.
      let run!: Promise<void>;
      act(() => {
        run = service.app.uploads.queueAndUpload([fileOf('elsewhere.pdf')], to);
      });
      await waitFor(() => expect(service.uploads).toHaveLength(1));
      expect(service.uploads[0]!.query.patientId).toBe(to.id);

      await service.answerUpload(0, upload('elsewhere', 'Whoever'));
      await act(() => run);

      expect(fileNames()).toEqual(shows);
    },
  );

  it('listens for finished uploads only while a face is open', async () => {
    const user = userEvent.setup();
    const service = rig();
    const listening = countUploadListeners(service.app);
    const shown = show(service);
    await service.answerList(0, list([ann, bob]));
    expect(listening()).toBe(0);

    await user.click(screen.getByRole('button', { name: /^Ann Archer/ }));
    expect(listening()).toBe(1);
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(listening()).toBe(0);
    await user.click(screen.getByRole('button', { name: /^Bob Baker/ }));
    expect(listening()).toBe(1);
    shown.unmount();
    expect(listening()).toBe(0);
  });
});
