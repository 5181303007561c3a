import { describe, expect, it } from 'vitest';

import { createFakeApp, json, quietConsole, storeFaults, TEST_BASE_URL } from '../testing';
import type { FilePageRequest } from './fileCatalog';

const FILE_CACHE = 'file-cache.json';
const page = (id: string) => ({ data: [{ id }], pagination: { totalPages: 1 }, timestamp: 1 });

describe('fetchFilesPage', () => {
  // Each request alone, over an empty cache: the key its page is stored under and the request
  // that is sent.
  it.each<{ name: string; request: FilePageRequest; key: string; query: string }>([
    {
      name: 'nothing given: the first page of 20 of all patients and types',
      request: {},
      key: 'f:1:20::',
      query: 'page=1&limit=20',
    },
    {
      name: 'null members take their defaults',
      request: { page: null, limit: null, patientId: null, type: null },
      key: 'f:1:20::',
      query: 'page=1&limit=20',
    },
    {
      name: "the History tab's third page",
      request: { page: 3, limit: 30 },
      key: 'f:3:30::',
      query: 'page=3&limit=30',
    },
    {
      name: 'one patient',
      request: { patientId: 'pat-7' },
      key: 'f:1:20:pat-7:',
      query: 'page=1&limit=20&patientId=pat-7',
    },
    {
      name: 'one type',
      request: { type: 'photo' },
      key: 'f:1:20::photo',
      query: 'page=1&limit=20&type=photo',
    },
    {
      name: 'a patient and a type, as given',
      request: { patientId: 'pat 7', type: 'Scan' },
      key: 'f:1:20:pat 7:Scan',
      query: 'page=1&limit=20&patientId=pat+7&type=Scan',
    },
  ])('$name', async (c) => {
    const app = createFakeApp();
    quietConsole();
    app.host.http.route(/\/api\/files/, json({ data: [], pagination: { totalPages: 0 } }));

    await app.fileCatalog.fetchFilesPage(c.request);

    expect(app.host.http.requests.map((r) => r.url)).toEqual([
      `${TEST_BASE_URL}/api/files?${c.query}`,
    ]);
    expect(Object.keys(app.host.stores.contents(FILE_CACHE) ?? {})).toEqual([c.key]);
  });
});

describe('clearFileCache', () => {
  function rig(keys: string[]) {
    const app = createFakeApp({
      files: [[FILE_CACHE, JSON.stringify(Object.fromEntries(keys.map((k) => [k, page(k)])))]],
    });
    const faults = storeFaults(app.host);
    const logged = quietConsole();
    const deleted = () =>
      app.host.calls
        .filter((c) => c.command === 'store_delete')
        .map((c) => (c.args as { key: string }).key);
    const left = () => Object.keys(app.host.stores.contents(FILE_CACHE) ?? {});
    return { app, faults, logged, deleted, left };
  }

  const keys = ['f:1:20::', 'f:1:30::', 'f:2:30::'];

  it.each([
    {
      name: 'deletes every key, one by one in the order listed',
      fail: null,
      deleted: keys,
      left: [],
    },
    {
      name: 'stops at the first failed deletion and keeps the keys after it',
      fail: { command: 'store_delete', key: 'f:1:30::' } as const,
      deleted: ['f:1:20::', 'f:1:30::'],
      left: ['f:1:30::', 'f:2:30::'],
    },
    {
      name: 'keeps every key when they cannot be listed',
      fail: { command: 'store_keys' } as const,
      deleted: [],
      left: keys,
    },
  ])('$name, without a word', async (c) => {
    const r = rig(keys);
    if (c.fail) r.faults.fail(FILE_CACHE, c.fail.command, 'store refused', { key: c.fail.key });

    await expect(r.app.fileCatalog.clearFileCache()).resolves.toBeUndefined();

    expect(r.deleted()).toEqual(c.deleted);
    expect(r.left()).toEqual(c.left);
    expect(r.logged.warn).not.toHaveBeenCalled();
    expect(r.logged.error).not.toHaveBeenCalled();
  });

  it('on an empty store does nothing', async () => {
    const r = rig([]);
    await r.app.fileCatalog.clearFileCache();
    expect(r.deleted()).toEqual([]);
  });

  it('when the file cannot be opened completes, and opens it at the next clearing', async () => {
    const r = rig(keys);
    r.faults.fail(FILE_CACHE, 'store_open', 'permission denied', { times: 1 });

    await r.app.fileCatalog.clearFileCache();
    expect(r.deleted()).toEqual([]);

    await r.app.fileCatalog.clearFileCache();
    expect(r.left()).toEqual([]);
  });

  it('leaves the next list to the service alone', async () => {
    const r = rig(['f:1:20::']);
    r.app.host.http.route(
      /\/api\/files/,
      json({ data: [{ id: 'new' }], pagination: { totalPages: 1 } }),
    );
    await r.app.fileCatalog.clearFileCache();

    const calls: string[] = [];
    await r.app.fileCatalog.fetchFilesPage({
      onCached: () => calls.push('cached'),
      onFresh: () => calls.push('fresh'),
    });

    expect(calls).toEqual(['fresh']);
  });

  it('keeps a page that a fetch under way writes after the keys were listed', async () => {
    const r = rig(keys);
    // The keys are listed; the first deletion waits until the fetch has written its page.
    const deleting = r.faults.hold(FILE_CACHE, 'store_delete');
    r.app.host.http.route(
      /\/api\/files/,
      json({ data: [{ id: 'new' }], pagination: { totalPages: 1 } }),
    );

    const fetching = r.app.fileCatalog.fetchFilesPage({ page: 9 });
    const clearing = r.app.fileCatalog.clearFileCache();
    await deleting.reached;
    await fetching;
    deleting.release();
    await clearing;

    expect(r.left()).toEqual(['f:9:20::']);
  });
});
