// The cached-then-fresh pattern as the two lists that share it deliver it: the patient directory
// and the file catalog run through the same table of cases.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { App } from '../app';
import type { ListResponse, Pagination } from '../service';
import { createFakeApp, json, quietConsole, storeFaults } from '../testing';
import type { FakeReply } from '../testing';
import type { CancelFlag, PageCallbacks } from './cachedThenFresh';
import type { CachedPage } from './pageCache';

const START = Date.UTC(2026, 2, 5, 9, 0, 0);

interface Row {
  id: string;
  [member: string]: unknown;
}

interface Request extends PageCallbacks<Row> {
  signal?: CancelFlag;
}

// The two lists, each with its store file, the key and request of its first page, and a row of
// its own kind.
const lists = [
  {
    list: 'patient directory',
    file: 'patient-cache.json',
    key: 'p:1:20:',
    path: /\/api\/patients\/list\?/,
    fetch: (app: App, request: Request) => app.patientDirectory.fetchPatientsPage(request),
    row: (id: string): Row => ({ id, firstName: 'Ada', lastName: id, orderCount: 1 }),
  },
  {
    list: 'file catalog',
    file: 'file-cache.json',
    key: 'f:1:20::',
    path: /\/api\/files\?/,
    fetch: (app: App, request: Request) => app.fileCatalog.fetchFilesPage(request),
    row: (id: string): Row => ({ id, name: `${id}.png`, size: 2048, patientId: 'pat-1' }),
  },
];

type List = (typeof lists)[number];

const pagination = (totalPages: number): Pagination => ({ page: 1, totalPages });

function storedPage(list: List, id: string): CachedPage<Row> {
  return { data: [list.row(id)], pagination: pagination(1), timestamp: START - 86_400_000 };
}

function answer(list: List, id: string): ListResponse<Row> {
  return { data: [list.row(id)], pagination: pagination(2) };
}

function rig(list: List, stored?: unknown) {
  const files: [string, string][] =
    stored === undefined ? [] : [[list.file, JSON.stringify({ [list.key]: stored })]];
  const app = createFakeApp({ files });
  const faults = storeFaults(app.host);
  const { warn, error } = quietConsole();

  // What the caller was given, in order, by row ids.
  const trace: string[] = [];
  const ids = (data: Row[]) => data.map((r) => r.id).join(',');
  const callbacks: PageCallbacks<Row> = {
    onCached: (data, p) => trace.push(`cached ${ids(data)} of ${p.totalPages}`),
    onFresh: (data, p) => trace.push(`fresh ${ids(data)} of ${p.totalPages}`),
    onError: (e) => trace.push(`error ${e instanceof Error ? e.message : String(e)}`),
  };

  const answerWith = (reply: FakeReply) => app.host.http.route(list.path, reply);
  const requests = () => app.host.http.requests.filter((r) => list.path.test(r.url));
  const entry = () => app.host.stores.contents(list.file)?.[list.key];
  const opened = () =>
    app.host.calls.filter(
      (c) => c.command === 'store_open' && (c.args as { name: string }).name === list.file,
    );
  const fetch = (request: Request = {}) => list.fetch(app, { ...callbacks, ...request });

  return { app, faults, warn, error, trace, answerWith, requests, entry, opened, fetch };
}

beforeEach(() => {
  vi.useFakeTimers({ now: START });
});
afterEach(() => {
  vi.useRealTimers();
});

describe.each(lists)('the $list', (list) => {
  const stored = storedPage(list, 'old');

  it.each([
    {
      name: 'with an empty cache: only the answer, which is then stored',
      stored: undefined,
      reply: json(answer(list, 'new')),
      trace: ['fresh new of 2'],
      entryAfter: { ...answer(list, 'new'), timestamp: START },
    },
    {
      name: 'with a stored copy: the stored copy first, then the answer, which replaces it',
      stored,
      reply: json(answer(list, 'new')),
      trace: ['cached old of 1', 'fresh new of 2'],
      entryAfter: { ...answer(list, 'new'), timestamp: START },
    },
    {
      name: 'a stored null counts as no copy',
      stored: null,
      reply: json(answer(list, 'new')),
      trace: ['fresh new of 2'],
      entryAfter: { ...answer(list, 'new'), timestamp: START },
    },
    {
      name: 'a stored copy and the service unreachable: only the stored copy',
      stored,
      reply: { reject: 'Could not connect to server' },
      trace: ['cached old of 1'],
      entryAfter: stored,
    },
    {
      name: 'no stored copy and the service unreachable: the bridge text once',
      stored: undefined,
      reply: { reject: 'Could not connect to server' },
      trace: ['error Could not connect to server'],
      entryAfter: undefined,
    },
    {
      name: 'no stored copy and a failed answer: the service message once',
      stored: undefined,
      reply: json({ error: 'Forbidden' }, 403),
      trace: ['error Forbidden'],
      entryAfter: undefined,
    },
    {
      name: 'a stored copy and a failed answer: the failure is dropped',
      stored,
      reply: json({ error: 'Forbidden' }, 403),
      trace: ['cached old of 1'],
      entryAfter: stored,
    },
  ])('$name', async (c) => {
    const r = rig(list, c.stored);
    r.answerWith(c.reply);

    await r.fetch();

    expect(r.trace).toEqual(c.trace);
    expect(r.entry()).toEqual(c.entryAfter);
    expect(r.requests()).toHaveLength(1);
    expect(r.warn).not.toHaveBeenCalled();
    expect(r.error).not.toHaveBeenCalled();
  });

  it('stamps the entry with the time of writing, not the time of asking', async () => {
    const r = rig(list);
    r.answerWith(() => {
      vi.setSystemTime(START + 1500);
      return json(answer(list, 'new'));
    });

    await r.fetch();

    expect((r.entry() as CachedPage<Row>).timestamp).toBe(START + 1500);
  });

  describe('a cancel', () => {
    it.each([
      {
        name: 'before the call: nothing at all, though the request is sent',
        stored,
        cancel: 'before',
        trace: [],
      },
      {
        name: 'while the cache is read: nothing at all, though the request is sent',
        stored,
        cancel: 'during read',
        trace: [],
      },
      {
        name: 'after the stored copy: the stored copy alone, and it stays as it was',
        stored,
        cancel: 'after cached',
        trace: ['cached old of 1'],
      },
      {
        name: 'while the request runs, with no stored copy: nothing, not even its failure',
        stored: undefined,
        cancel: 'during request',
        trace: [],
        reply: { reject: 'Could not connect to server' },
      },
      {
        name: 'while the request runs: the answer is neither delivered nor stored',
        stored: undefined,
        cancel: 'during request',
        trace: [],
      },
    ])('$name', async (c) => {
      const r = rig(list, c.stored);
      const signal: CancelFlag = { cancelled: c.cancel === 'before' };
      r.answerWith(() => {
        if (c.cancel === 'during request') signal.cancelled = true;
        return c.reply ?? json(answer(list, 'new'));
      });
      const read = c.cancel === 'during read' ? r.faults.hold(list.file, 'store_get') : null;

      const onCached = () => {
        r.trace.push('cached old of 1');
        if (c.cancel === 'after cached') signal.cancelled = true;
      };
      const done = r.fetch({ signal, onCached });
      if (read) {
        await read.reached;
        signal.cancelled = true;
        read.release();
      }
      await done;

      expect(r.trace).toEqual(c.trace);
      expect(r.entry()).toEqual(c.stored);
      expect(r.requests()).toHaveLength(1);
    });
  });

  it.each([
    { name: 'with no stored copy, it reaches onError', stored: undefined, trace: ['error boom'] },
    { name: 'after a stored copy, it is dropped', stored, trace: ['cached old of 1'] },
  ])('an onFresh that throws is not stored; $name', async (c) => {
    const r = rig(list, c.stored);
    r.answerWith(json(answer(list, 'new')));

    await r.fetch({
      onFresh: () => {
        throw new Error('boom');
      },
    });

    expect(r.trace).toEqual(c.trace);
    expect(r.entry()).toEqual(c.stored);
  });

  it('sends the request only once the cache read has finished', async () => {
    const r = rig(list, stored);
    r.answerWith(json(answer(list, 'new')));
    const read = r.faults.hold(list.file, 'store_get');

    const done = r.fetch();
    await read.reached;
    await vi.advanceTimersByTimeAsync(0);
    expect(r.requests()).toHaveLength(0);

    read.release();
    await done;
    expect(r.trace).toEqual(['cached old of 1', 'fresh new of 2']);
  });

  it('treats a store that cannot be read as an empty cache, without a word', async () => {
    const r = rig(list, stored);
    r.faults.fail(list.file, 'store_get', 'store 1 not found');
    r.answerWith(json(answer(list, 'new')));

    await r.fetch();

    expect(r.trace).toEqual(['fresh new of 2']);
    expect(r.entry()).toEqual({ ...answer(list, 'new'), timestamp: START });
    expect(r.warn).not.toHaveBeenCalled();
  });

  it('treats a store that cannot be opened as an empty cache, and opens it at the next call', async () => {
    const r = rig(list, stored);
    // Both uses of the first call (its read and its write) fail to open the file.
    r.faults.fail(list.file, 'store_open', 'permission denied', { times: 2 });
    r.answerWith(json(answer(list, 'new')));

    await r.fetch();
    expect(r.trace).toEqual(['fresh new of 2']);
    expect(r.app.host.stores.contents(list.file)).toBeUndefined();

    await r.fetch();
    expect(r.trace).toEqual(['fresh new of 2', 'cached old of 1', 'fresh new of 2']);
    expect(r.entry()).toEqual({ ...answer(list, 'new'), timestamp: START });
    expect(r.opened()).toHaveLength(3);
  });

  it('opens the store once for calls that come while the first opening is under way', async () => {
    const r = rig(list, stored);
    r.answerWith(json(answer(list, 'new')));
    const opening = r.faults.hold(list.file, 'store_open');

    const first = r.fetch();
    const second = r.fetch();
    await opening.reached;
    await vi.advanceTimersByTimeAsync(0);
    opening.release();
    await Promise.all([first, second]);

    expect(r.opened()).toHaveLength(1);
    expect(r.trace).toEqual([
      'cached old of 1',
      'cached old of 1',
      'fresh new of 2',
      'fresh new of 2',
    ]);
  });

  it('offers a value that is not a page as no copy', async () => {
    const r = rig(list, { data: 'not rows' });
    r.answerWith(json(answer(list, 'new')));

    await r.fetch();

    expect(r.trace).toEqual(['fresh new of 2']);
  });
});

describe('a failed write of a fresh page', () => {
  it.each([
    {
      list: lists[0]!,
      warnings: [['Failed to cache patients:', 'disk full']],
    },
    { list: lists[1]!, warnings: [] },
  ])('the $list.list has delivered the page and says $warnings', async (c) => {
    const r = rig(c.list);
    r.faults.fail(c.list.file, 'store_set', 'disk full');
    r.answerWith(json(answer(c.list, 'new')));

    await r.fetch();

    expect(r.trace).toEqual(['fresh new of 2']);
    expect(r.warn.mock.calls).toEqual(c.warnings);
    expect(r.error).not.toHaveBeenCalled();
  });

  it('the patient directory says it at each answer while its file cannot be opened', async () => {
    const r = rig(lists[0]!);
    r.faults.fail('patient-cache.json', 'store_open', 'permission denied');
    r.answerWith(json(answer(lists[0]!, 'new')));

    await r.fetch();
    await r.fetch();

    expect(r.trace).toEqual(['fresh new of 2', 'fresh new of 2']);
    expect(r.warn.mock.calls).toEqual([
      ['Failed to cache patients:', 'permission denied'],
      ['Failed to cache patients:', 'permission denied'],
    ]);
  });
});
