import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { UserEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Patient } from '../service';
import {
  createFakeApp,
  deferred,
  installLayoutStandIns,
  json,
  patientRecord,
  quietConsole,
  renderWithApp,
} from '../testing';
import type { Deferred, FakeApp, FakeOutcome } from '../testing';
import { PatientPicker, SEARCH_FAILED } from './PatientPicker';

const ann = patientRecord('p1', 'Ann', 'Archer', { externalId: 'MRN-1' });
const bob = patientRecord('p2', 'Bob', 'Baker', { externalId: 'MRN-2' });
const cat = patientRecord('p3', 'Cat', 'Cole', { externalId: 'MRN-3' });

const page = (patients: Patient[]) => json({ data: patients, pagination: { totalPages: 1 } });

let removeStandIns: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  // After each user event, Testing Library waits for a zero-delay timer that it ticks itself only
  // under Jest's fake timers; it recognises those by a `jest` global.
  vi.stubGlobal('jest', { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
  quietConsole();
  removeStandIns = installLayoutStandIns();
});

afterEach(() => {
  vi.useRealTimers();
  removeStandIns();
});

/** Lets the given time pass, and with it every promise and drawing that it lets through. */
async function pass(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// The service's answers to the patient list, held until the test lets each go.
function heldSearches(app: FakeApp) {
  const held: { search: string | null; reply: Deferred<FakeOutcome> }[] = [];
  app.host.http.route(/\/api\/patients\/list\?/, (request) => {
    const reply = deferred<FakeOutcome>();
    held.push({ search: new URL(request.url).searchParams.get('search'), reply });
    return reply.promise;
  });
  return {
    /** The search text of each request so far; null for none. */
    searches: () => held.map((request) => request.search),
    async answer(index: number, outcome: FakeOutcome) {
      held[index]!.reply.resolve(outcome);
      await pass();
    },
  };
}

function showPicker(app: FakeApp = createFakeApp(), { fileCount = 3, refusedFiles = '' } = {}) {
  const trace: string[] = [];
  const onSelect = vi.fn((chosen: Patient) => trace.push(`select ${chosen.id}`));
  const onOpenChange = vi.fn((open: boolean) => trace.push(`open ${String(open)}`));
  const service = heldSearches(app);
  const picker = (open: boolean) => (
    <PatientPicker
      open={open}
      fileCount={fileCount}
      refusedFiles={refusedFiles}
      onOpenChange={onOpenChange}
      onSelect={onSelect}
    />
  );
  const { rerender } = renderWithApp(picker(true), app);
  const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  return {
    app,
    service,
    user,
    trace,
    onSelect,
    setOpen: async (open: boolean) => {
      rerender(picker(open));
      await pass();
    },
  };
}

const searchBox = () => screen.getByRole('combobox');
const rowNames = () =>
  screen.queryAllByRole('option').map((row) => row.querySelector('span')?.textContent);
const highlighted = () =>
  screen
    .queryAllByRole('option')
    .filter((row) => row.getAttribute('aria-selected') === 'true')
    .map((row) => row.querySelector('span')?.textContent);
const listText = () => screen.getByRole('listbox').textContent;

describe('PatientPicker searching', () => {
  it('asks for the first 20 patients at opening, then for the box text 300 ms after the last key', async () => {
    const { app, service, user } = showPicker();
    await pass();
    expect(app.host.http.requests.map((request) => new URL(request.url).search)).toEqual([
      '?page=1&limit=20',
    ]);

    for (const key of 'Rodi') {
      await user.type(searchBox(), key);
      await pass(250);
    }
    await pass(49);
    expect(service.searches()).toEqual([null]);
    await pass(1);
    expect(app.host.http.requests.map((request) => new URL(request.url).search)).toEqual([
      '?page=1&limit=20',
      '?page=1&limit=20&search=Rodi',
    ]);
  });

  type Step = { type: string } | { wait: number };
  it.each<{ name: string; steps: Step[]; searches: (string | null)[] }>([
    {
      name: 'four keys within 300 ms of each other send one request',
      steps: [{ type: 'a' }, { wait: 299 }, { type: 'b' }, { wait: 100 }, { type: 'cd' }],
      searches: [null, 'abcd'],
    },
    {
      name: 'a pause of 300 ms between keys sends each settled text',
      steps: [{ type: 'a' }, { wait: 300 }, { type: 'b' }],
      searches: [null, 'a', 'ab'],
    },
    {
      name: 'a key typed and taken back within 300 ms sends nothing',
      steps: [{ type: 'x' }, { wait: 200 }, { type: '{Backspace}' }],
      searches: [null],
    },
    {
      name: 'taken back after a search, the same text is not asked for twice',
      steps: [{ type: 'ab' }, { wait: 300 }, { type: 'c' }, { wait: 100 }, { type: '{Backspace}' }],
      searches: [null, 'ab'],
    },
    {
      name: 'clearing the box after a search asks once more without a search text',
      steps: [{ type: 'smith' }, { wait: 300 }, { type: '{Control>}a{/Control}{Backspace}' }],
      searches: [null, 'smith', null],
    },
    {
      name: 'the text goes as typed: not trimmed, case kept',
      steps: [{ type: ' Smith ' }],
      searches: [null, ' Smith '],
    },
  ])('$name', async ({ steps, searches }) => {
    const { service, user } = showPicker();
    await pass();
    for (const step of steps) {
      if ('type' in step) await user.type(searchBox(), step.type);
      else await pass(step.wait);
    }
    await pass(300);
    expect(service.searches()).toEqual(searches);
    await pass(5000);
    expect(service.searches()).toEqual(searches);
  });

  it.each([
    { order: 'before the newer answer', answers: [0, 1] },
    { order: 'after the newer answer', answers: [1, 0] },
  ])('drops the answer of an earlier search that comes $order', async ({ answers }) => {
    const { service, user } = showPicker();
    await pass();
    await user.type(searchBox(), 'ca');
    await pass(300);
    expect(service.searches()).toEqual([null, 'ca']);

    const outcomes = [page([ann, bob]), page([cat])];
    for (const index of answers) {
      await service.answer(index, outcomes[index]!);
      expect(rowNames()).not.toContain('Ann Archer');
    }
    expect(rowNames()).toEqual(['Cat Cole']);
  });

  it('shows the stored copy of the page at once, then the service answer', async () => {
    const stored = { data: [ann], pagination: { totalPages: 1 }, timestamp: 1 };
    const app = createFakeApp({
      files: [['patient-cache.json', JSON.stringify({ 'p:1:20:': stored })]],
    });
    const { service } = showPicker(app);
    await pass();
    expect(rowNames()).toEqual(['Ann Archer']);

    await service.answer(0, page([bob, cat]));
    expect(rowNames()).toEqual(['Bob Baker', 'Cat Cole']);
  });
});

describe('PatientPicker list area', () => {
  it('says "Searching..." only while it has nothing to show', async () => {
    const { service, user } = showPicker();
    await pass();
    expect(listText()).toBe('Searching...');

    await service.answer(0, page([ann]));
    expect(listText()).not.toContain('Searching...');

    // The rows stay, with no loading text, while the next search runs.
    await user.type(searchBox(), 'zz');
    await pass(300);
    expect(rowNames()).toEqual(['Ann Archer']);
    expect(listText()).not.toContain('Searching...');

    // An empty answer empties the list, so the search after it is "Searching..." again.
    await service.answer(1, page([]));
    expect(listText()).toBe('No patients found.');
    await user.type(searchBox(), 'z');
    await pass(300);
    expect(listText()).toBe('Searching...');
    await service.answer(2, page([]));
    expect(listText()).toBe('No patients found.');
  });

  it('says "Searching..." again for a text asked for before, when nothing is stored for it', async () => {
    const { service, user } = showPicker();
    await pass();
    // A failed answer leaves nothing in the cache for the empty search.
    await service.answer(0, { reject: 'network down' });
    expect(listText()).toBe('No patients found.');
    await user.type(searchBox(), 'a');
    await pass(300);
    await service.answer(1, page([]));
    expect(listText()).toBe('No patients found.');

    await user.type(searchBox(), '{Backspace}');
    await pass(300);
    expect(service.searches()).toEqual([null, 'a', null]);
    expect(listText()).toBe('Searching...');
  });

  it.each([
    { name: 'with nothing on display, ends the search with "No patients found."', before: [] },
    { name: 'with rows on display, leaves them', before: [ann, bob] },
  ])('a failed search, $name, and writes nothing to the console', async ({ before }) => {
    const lines = quietConsole();
    const { service, user } = showPicker();
    await pass();
    await service.answer(0, page(before));

    await user.type(searchBox(), 'b');
    await pass(300);
    await service.answer(1, { reject: 'network down' });

    if (before.length === 0) expect(listText()).toBe('No patients found.');
    else expect(rowNames()).toEqual(['Ann Archer', 'Bob Baker']);
    // Only the service client's own request lines.
    const written = [lines.log, lines.warn, lines.error].flatMap((spy) => spy.mock.calls);
    expect(written.filter(([line]) => !String(line).startsWith('[API] '))).toEqual([]);
  });

  it.each([
    { externalId: 'MRN-7', dateOfBirth: null, lines: ['Ann Archer', 'ID: MRN-7'] },
    { externalId: null, dateOfBirth: null, lines: ['Ann Archer'] },
    { externalId: '', dateOfBirth: null, lines: ['Ann Archer'] },
    {
      externalId: 'MRN-7',
      dateOfBirth: '1980-05-03',
      lines: ['Ann Archer', 'ID: MRN-7 · Born May 3, 1980'],
    },
    { externalId: null, dateOfBirth: '1980-05-03', lines: ['Ann Archer', 'Born May 3, 1980'] },
  ])(
    'a patient whose externalId is $externalId and dateOfBirth $dateOfBirth shows $lines',
    async ({ externalId, dateOfBirth, lines }) => {
      const { service } = showPicker();
      await pass();
      const patient = patientRecord('p1', 'Ann', 'Archer', { externalId, dateOfBirth });
      await service.answer(0, page([patient]));
      const row = screen.getByRole('option');
      expect([...row.querySelectorAll('span')].map((line) => line.textContent)).toEqual(lines);
    },
  );

  it.each([
    { fileCount: 150, description: 'Choose which patient these 150 files belong to' },
    { fileCount: 1, description: 'Choose which patient this file belongs to' },
  ])(
    'names itself, counts $fileCount files and puts the keyboard in the search box',
    async ({ fileCount, description }) => {
      showPicker(createFakeApp(), { fileCount });
      await pass();
      const dialog = screen.getByRole('dialog', { name: 'Select Patient' });
      expect(dialog.getAttribute('aria-describedby')).toBe(screen.getByText(description).id);
      expect(document.activeElement).toBe(searchBox());
      expect(searchBox().getAttribute('placeholder')).toBe('Search patients...');
    },
  );

  it('names the refused files of the drop under the list, and with the description', async () => {
    const refusedFiles = '1 file will not be uploaded: setup.exe is not a supported file type';
    const { service } = showPicker(createFakeApp(), { refusedFiles });
    await pass();
    await service.answer(0, page([ann]));
    const line = screen.getByText(refusedFiles);
    // Under the list, not in it.
    expect(screen.getByRole('listbox').contains(line)).toBe(false);
    const described = screen.getByRole('dialog').getAttribute('aria-describedby')!.split(' ');
    expect(described).toEqual([
      screen.getByText('Choose which patient these 3 files belong to').id,
      line.id,
    ]);
  });
});

describe('PatientPicker with two patients of one name', () => {
  const noraBorn = patientRecord('n1', 'Nora', 'Lindgren', {
    externalId: 'BSD-1041',
    dateOfBirth: '1997-02-04',
  });
  const noraOther = patientRecord('n2', 'Nora', 'Lindgren', { dateOfBirth: '1972-03-03' });

  async function withNoras(rows: Patient[] = [ann, noraBorn, noraOther]) {
    const shown = showPicker();
    await pass();
    await shown.service.answer(0, page(rows));
    return shown;
  }

  it('highlights no row as they arrive, and Enter chooses no one', async () => {
    const { user, trace } = await withNoras();
    expect(highlighted()).toEqual([]);
    await user.keyboard('{Enter}');
    await pass();
    expect(trace).toEqual([]);
  });

  it('marks the rows of the shared name, and only those', async () => {
    await withNoras();
    const marked = screen
      .getAllByRole('option')
      .map((row) => row.textContent?.includes('Same name'));
    expect(marked).toEqual([false, true, true]);
  });

  it.each([
    { keys: '{ArrowDown}{ArrowDown}{Enter}', chosen: 'select n1', why: 'the arrows' },
    { keys: '{End}{Enter}', chosen: 'select n2', why: 'End' },
  ])('Enter chooses the row the user moved to with $why', async ({ keys, chosen }) => {
    const { user, trace } = await withNoras();
    await user.keyboard(keys);
    expect(trace).toEqual([chosen, 'open false']);
  });

  it('Enter chooses the row the pointer moved to', async () => {
    const { user, trace } = await withNoras();
    await user.hover(screen.getAllByText('Nora Lindgren')[1]!);
    expect(highlighted()).toEqual(['Nora Lindgren']);
    await user.keyboard('{Enter}');
    expect(trace).toEqual(['select n2', 'open false']);
  });

  it('highlights none again when a search brings the two, after a list with one highlighted', async () => {
    const { service, user, trace } = await withNoras([noraBorn, ann]);
    expect(highlighted()).toEqual(['Nora Lindgren']);
    await user.type(searchBox(), 'nora');
    await pass(300);
    await service.answer(1, page([noraBorn, noraOther]));
    expect(highlighted()).toEqual([]);
    await user.keyboard('{Enter}');
    expect(trace).toEqual([]);
  });

  it('drops the highlight the list gave when the fresh answer brings a second of the name', async () => {
    // The stored page has one Nora, highlighted by the list; the fresh one has both.
    const stored = { data: [noraBorn], pagination: { totalPages: 1 }, timestamp: 1 };
    const app = createFakeApp({
      files: [['patient-cache.json', JSON.stringify({ 'p:1:20:': stored })]],
    });
    const { service, user, trace } = showPicker(app);
    await pass();
    expect(highlighted()).toEqual(['Nora Lindgren']);
    await service.answer(0, page([noraBorn, noraOther]));
    expect(highlighted()).toEqual([]);
    await user.keyboard('{Enter}');
    expect(trace).toEqual([]);
  });
});

describe('PatientPicker highlight and choice', () => {
  async function withRows(rows: Patient[] = [ann, bob, cat]) {
    const shown = showPicker();
    await pass();
    await shown.service.answer(0, page(rows));
    return shown;
  }

  it.each([
    { keys: '', highlight: 'Ann Archer', why: 'the first row when the rows arrive' },
    { keys: '{ArrowDown}', highlight: 'Bob Baker', why: 'down' },
    { keys: '{ArrowDown}{ArrowDown}{ArrowDown}', highlight: 'Cat Cole', why: 'no wrap at the end' },
    { keys: '{ArrowUp}', highlight: 'Ann Archer', why: 'no wrap at the start' },
    { keys: '{ArrowDown}{ArrowDown}{ArrowUp}', highlight: 'Bob Baker', why: 'up' },
    { keys: '{Control>}n{/Control}', highlight: 'Bob Baker', why: 'Ctrl+N' },
    { keys: '{Control>}j{/Control}', highlight: 'Bob Baker', why: 'Ctrl+J' },
    { keys: '{End}{Control>}p{/Control}', highlight: 'Bob Baker', why: 'Ctrl+P' },
    { keys: '{End}{Control>}k{/Control}', highlight: 'Bob Baker', why: 'Ctrl+K' },
    { keys: '{Control>}nnnn{/Control}', highlight: 'Cat Cole', why: 'Ctrl+N stops at the end' },
    { keys: '{Control>}k{/Control}', highlight: 'Ann Archer', why: 'Ctrl+K stops at the start' },
    { keys: '{End}', highlight: 'Cat Cole', why: 'End' },
    { keys: '{End}{Home}', highlight: 'Ann Archer', why: 'Home' },
  ])('$why: $keys highlights $highlight', async ({ keys, highlight }) => {
    const { user } = await withRows();
    if (keys) await user.keyboard(keys);
    expect(highlighted()).toEqual([highlight]);
    // Keys that move the highlight are not typed into the box.
    expect((searchBox() as HTMLInputElement).value).toBe('');
  });

  it('highlights the row under the pointer', async () => {
    const { user } = await withRows();
    await user.hover(screen.getByText('Cat Cole'));
    expect(highlighted()).toEqual(['Cat Cole']);
  });

  it.each([
    { fresh: [cat, bob], highlight: 'Bob Baker', why: 'still listed, keeps it' },
    { fresh: [cat, ann], highlight: 'Cat Cole', why: 'no longer listed, the first row takes it' },
  ])('a highlighted patient $why when the fresh answer replaces the stored page', async (c) => {
    const stored = { data: [ann, bob, cat], pagination: { totalPages: 1 }, timestamp: 1 };
    const app = createFakeApp({
      files: [['patient-cache.json', JSON.stringify({ 'p:1:20:': stored })]],
    });
    const { service, user } = showPicker(app);
    await pass();
    await user.keyboard('{ArrowDown}');
    expect(highlighted()).toEqual(['Bob Baker']);

    await service.answer(0, page(c.fresh));
    expect(highlighted()).toEqual([c.highlight]);
  });

  it.each([
    {
      how: 'Enter on the highlighted row',
      choose: (user: UserEvent) => user.keyboard('{ArrowDown}{Enter}'),
    },
    {
      how: 'a click on a row',
      choose: (user: UserEvent) => user.click(screen.getByText('Bob Baker')),
    },
  ])('$how hands the patient over, then asks to close', async ({ choose }) => {
    const { user, trace, onSelect } = await withRows();
    await choose(user);
    expect(trace).toEqual(['select p2', 'open false']);
    expect(onSelect).toHaveBeenCalledExactlyOnceWith(bob);
  });

  it('Enter right after the rows arrive chooses the first patient', async () => {
    const { user, trace } = await withRows();
    await user.keyboard('{Enter}');
    expect(trace).toEqual(['select p1', 'open false']);
  });

  it('Enter with no rows does nothing', async () => {
    const { user, trace, service } = showPicker();
    await pass();
    await user.keyboard('{Enter}');
    await service.answer(0, page([]));
    await user.keyboard('{Enter}');
    expect(trace).toEqual([]);
  });

  it.each([
    { how: 'Escape', dismiss: (user: UserEvent) => user.keyboard('{Escape}') },
    {
      how: 'the close button',
      dismiss: (user: UserEvent) => user.click(screen.getByRole('button', { name: 'Close' })),
    },
    {
      how: 'a press outside',
      dismiss: (user: UserEvent) =>
        user.click(document.querySelector<HTMLElement>('[data-slot="dialog-overlay"]')!),
    },
  ])('$how asks to close without a choice', async ({ dismiss }) => {
    const { user, trace } = await withRows();
    await dismiss(user);
    expect(trace).toEqual(['open false']);
  });
});

describe('PatientPicker across openings', () => {
  it('opens again with an empty box and lists what answers it', async () => {
    const { service, user, setOpen } = showPicker();
    await pass();
    await service.answer(0, page([ann, bob]));
    await user.type(searchBox(), 'bob');
    await pass(300);
    await service.answer(1, page([bob]));

    await setOpen(false);
    await setOpen(true);
    expect((searchBox() as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(searchBox());
    expect(service.searches()).toEqual([null, 'bob', null]);
    // The stored first page, which answers the empty box, until the service's answer.
    expect(rowNames()).toEqual(['Ann Archer', 'Bob Baker']);

    await service.answer(2, page([cat]));
    expect(rowNames()).toEqual(['Cat Cole']);
  });

  it('fetches nothing while closed, and a key typed just before closing never settles', async () => {
    const { service, user, setOpen } = showPicker();
    await pass();
    await user.type(searchBox(), 'x');
    await pass(100);
    await setOpen(false);
    await pass(100);
    expect(service.searches()).toEqual([null]);

    // Open again while the key's 300 ms are still running.
    await setOpen(true);
    await pass(5000);
    expect(service.searches()).toEqual([null, null]);
    expect((searchBox() as HTMLInputElement).value).toBe('');
  });

  it('an answer that arrives after closing changes nothing', async () => {
    const { service, setOpen, trace } = showPicker();
    await pass();
    await setOpen(false);
    await service.answer(0, page([ann]));

    await setOpen(true);
    expect(listText()).toBe('Searching...');
    expect(rowNames()).toEqual([]);
    expect(trace).toEqual([]);
  });
});

describe('PatientPicker after a reopening', () => {
  // A reopened picker shows the rows of its last answer, then a new answer without the patient
  // highlighted last time: its first row must take the highlight, or Enter would choose nothing.
  it('highlights the first row of a new answer and chooses it with Enter', async () => {
    const { service, user, trace, setOpen } = showPicker();
    await pass();
    await service.answer(0, page([ann, bob, cat]));
    await user.keyboard('{ArrowDown}{ArrowDown}');
    expect(highlighted()).toEqual(['Cat Cole']);
    await user.keyboard('{Enter}');
    await setOpen(false);

    await setOpen(true);
    await user.type(searchBox(), 'Bo');
    await pass(300);
    expect(service.searches().at(-1)).toBe('Bo');
    await service.answer(service.searches().length - 1, page([bob]));
    expect(highlighted()).toEqual(['Bob Baker']);
    await user.keyboard('{Enter}');
    expect(trace.filter((step) => step.startsWith('select'))).toEqual(['select p3', 'select p2']);
  });
});

describe('PatientPicker rows that do not answer the box', () => {
  async function typedOver(rows: Patient[], text: string) {
    const shown = showPicker();
    await pass();
    await shown.service.answer(0, page(rows));
    await shown.user.type(searchBox(), text);
    return shown;
  }
  const busy = () => screen.getByRole('listbox').getAttribute('aria-busy');
  const status = () => screen.getByRole('status').textContent;

  it('offers nothing while the text settles and while its search is on its way', async () => {
    const { service, user, trace } = await typedOver([ann, bob, cat], 'Cat');
    // The earlier rows stay on view, dimmed and without a highlight.
    expect(rowNames()).toEqual(['Ann Archer', 'Bob Baker', 'Cat Cole']);
    expect(busy()).toBe('true');
    expect(highlighted()).toEqual([]);
    await user.keyboard('{ArrowDown}{Enter}');

    await pass(300);
    expect(service.searches()).toEqual([null, 'Cat']);
    expect(busy()).toBe('true');
    await user.keyboard('{Enter}');
    expect(trace).toEqual([]);

    // The answer for the box's text is on offer at once: Enter chooses its first patient.
    await service.answer(1, page([cat, ann]));
    expect(busy()).toBe('false');
    expect(highlighted()).toEqual(['Cat Cole']);
    await user.keyboard('{Enter}');
    expect(trace).toEqual(['select p3', 'open false']);
  });

  it('says so when the search fails, keeps the rows dimmed, and asks again for the same text', async () => {
    const { service, user, trace } = await typedOver([ann, bob], 'Ethan');
    expect(status()).toBe('');
    await pass(300);
    await service.answer(1, { reject: 'Failed to connect to localhost port 18787' });

    expect(status()).toBe(SEARCH_FAILED);
    expect(rowNames()).toEqual(['Ann Archer', 'Bob Baker']);
    expect(busy()).toBe('true');
    await user.keyboard('{Enter}');
    expect(trace).toEqual([]);

    // Typing the same text again is a new try; the line goes once it is asked for.
    await user.type(searchBox(), '{Backspace}n');
    await pass(300);
    expect(service.searches()).toEqual([null, 'Ethan', 'Ethan']);
    expect(status()).toBe('');
    await service.answer(2, page([bob]));
    expect(busy()).toBe('false');
    await user.keyboard('{Enter}');
    expect(trace).toEqual(['select p2', 'open false']);
  });

  it('a click on a dimmed row still chooses it; the pointer alone highlights nothing', async () => {
    const { user, trace } = await typedOver([ann, bob], 'B');
    await user.hover(screen.getByText('Bob Baker'));
    expect(highlighted()).toEqual([]);
    await user.click(screen.getByText('Bob Baker'));
    expect(trace).toEqual(['select p2', 'open false']);
  });

  it('a stored page for the text is its answer: a failed refresh leaves it on offer, silently', async () => {
    const stored = { data: [bob], pagination: { totalPages: 1 }, timestamp: 1 };
    const app = createFakeApp({
      files: [['patient-cache.json', JSON.stringify({ 'p:1:20:B': stored })]],
    });
    const { service, user } = showPicker(app);
    await pass();
    await service.answer(0, page([ann, bob]));
    await user.type(searchBox(), 'B');
    await pass(300);
    expect(busy()).toBe('false');
    await service.answer(1, { reject: 'network down' });
    expect(status()).toBe('');
    expect(busy()).toBe('false');
    expect(highlighted()).toEqual(['Bob Baker']);
  });
});
