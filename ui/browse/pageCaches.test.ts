// The page caches belong to one account at a time. These tests run the program as composed (the
// session binds the caches as it signs in) over a fake host whose files hold Ada's pages.

import { describe, expect, it } from 'vitest';

import type { Organization, User } from '../service';
import {
  ada,
  answerAuth,
  bea,
  clinic,
  createFakeApp,
  createFakeHost,
  deferred,
  json,
  quietConsole,
  storeFaults,
} from '../testing';
import type { FakeAnswer, FakeApp, FakeHost, StoreFaults } from '../testing';
import { createFileCatalog } from './fileCatalog';
import {
  CACHE_OWNER_FILE,
  createPageCaches,
  FILE_CACHE_FILE,
  PATIENT_CACHE_FILE,
} from './pageCaches';
import type { CacheAccount } from './pageCaches';

const page = (id: string) => ({ data: [{ id }], pagination: { totalPages: 1 }, timestamp: 1 });
const adaPages = {
  [PATIENT_CACHE_FILE]: { 'p:1:20:': page('ada-patient') },
  [FILE_CACHE_FILE]: { 'f:1:20::': page('ada-file') },
};
const KEPT = { patients: ['p:1:20:'], files: ['f:1:20::'] };
const EMPTIED = { patients: [], files: [] };

const ORG = 'o1';
const adaAccount: CacheAccount = { email: ada.email, userId: ada.id, organizationId: ORG };
const beaAccount: CacheAccount = { email: bea.email, userId: bea.id, organizationId: ORG };

/** What a store file holds: the open store, or else the file; nothing when there is neither. */
function held(host: FakeHost, name: string): Record<string, unknown> {
  const open = host.stores.contents(name);
  if (open) return open;
  const file = host.stores.files.get(name);
  return file === undefined ? {} : (JSON.parse(file) as Record<string, unknown>);
}

function cacheKeys(host: FakeHost) {
  return {
    patients: Object.keys(held(host, PATIENT_CACHE_FILE)),
    files: Object.keys(held(host, FILE_CACHE_FILE)),
  };
}

interface Setup {
  /** The owner record as the file holds it; absent: no file. */
  owner?: unknown;
  /** Who signs in, and through which door. */
  user: User;
  path: 'form' | 'restore';
  organization?: Organization | null;
  faults?: (faults: StoreFaults) => void;
}

// Ada's pages on disk, and the caches' keys at each sign-in step, from the first main screen on.
function rig({ owner, user, path, organization = clinic, faults }: Setup) {
  const files: [string, string][] = Object.entries(adaPages).map(([n, v]) => [
    n,
    JSON.stringify(v),
  ]);
  if (owner !== undefined) files.push([CACHE_OWNER_FILE, JSON.stringify({ account: owner })]);
  const app = createFakeApp({
    files,
    ...(path === 'restore' ? { email: user.email, vault: { [user.email]: 'tok-1' } } : {}),
  });
  faults?.(storeFaults(app.host));
  answerAuth(app.host, {
    signIn: json({ token: 'tok-1', user }),
    session: json({ user }),
    organization: json(organization),
  });
  quietConsole();

  const shown: ReturnType<typeof cacheKeys>[] = [];
  app.authStore.subscribe(() => {
    if (app.authStore.getState().token) shown.push(cacheKeys(app.host));
  });
  const signIn = async () => {
    if (path === 'form') await app.session.login(user.email, 'secret');
    else await app.session.autoLogin().done;
  };
  const owned = () => held(app.host, CACHE_OWNER_FILE).account;
  return { app, shown, signIn, owned };
}

// A fetch of the History tab's first page whose answer the test lets through.
function heldFetch(app: FakeApp) {
  const answer = deferred<FakeAnswer>();
  app.host.http.route(/\/api\/files\?/, () => answer.promise);
  const calls: string[] = [];
  const done = app.fileCatalog.fetchFilesPage({
    page: 1,
    limit: 30,
    onCached: () => calls.push('cached'),
    onFresh: () => calls.push('fresh'),
  });
  const release = async () => {
    answer.resolve(json({ data: [{ id: 'f' }], pagination: { totalPages: 1 } }));
    await done;
  };
  return { calls, release };
}

describe.each(['form', 'restore'] as const)('signing in through the %s', (path) => {
  it.each([
    {
      name: 'the account the caches were written for keeps them',
      owner: adaAccount,
      user: ada,
      shown: KEPT,
      owned: adaAccount,
    },
    {
      name: 'another account finds them emptied before the main screen appears',
      owner: adaAccount,
      user: bea,
      shown: EMPTIED,
      owned: beaAccount,
    },
    {
      name: 'caches of no recorded account are emptied',
      owner: undefined,
      user: ada,
      shown: EMPTIED,
      owned: adaAccount,
    },
    {
      name: 'a record that is not an account counts as another account',
      owner: 'ada@clinic.example',
      user: ada,
      shown: EMPTIED,
      owned: adaAccount,
    },
    {
      name: 'a record that names no person counts as another account',
      owner: { organizationId: ORG },
      user: ada,
      shown: EMPTIED,
      owned: adaAccount,
    },
    {
      name: 'a record that cannot be read counts as another account',
      owner: adaAccount,
      user: ada,
      faults: (f: StoreFaults) => f.fail(CACHE_OWNER_FILE, 'store_get', 'store 3 not found'),
      shown: EMPTIED,
      owned: adaAccount,
    },
    {
      name: 'a record that cannot be opened counts as another account, and nothing is recorded',
      owner: adaAccount,
      user: bea,
      faults: (f: StoreFaults) => f.fail(CACHE_OWNER_FILE, 'store_open', 'permission denied'),
      shown: EMPTIED,
      owned: adaAccount,
    },
  ])('$name', async (c) => {
    const r = rig({ owner: c.owner, user: c.user, path, faults: c.faults });

    await r.signIn();

    expect(r.shown[0]).toEqual(c.shown);
    expect(cacheKeys(r.app.host)).toEqual(c.shown);
    expect(r.owned()).toEqual(c.owned);
    expect(r.app.authStore.getState()).toMatchObject({ token: 'tok-1', user: c.user });
  });
});

describe('an account known better as signing in goes on', () => {
  it('the same person in another organization empties the caches when it arrives', async () => {
    const r = rig({ owner: { ...adaAccount, organizationId: 'o9' }, user: ada, path: 'form' });

    await r.signIn();

    // The organization is asked for once the main screen shows.
    expect(r.shown).toEqual([KEPT, EMPTIED]);
    expect(r.owned()).toEqual(adaAccount);
  });

  it('a user with no organization is an account of its own', async () => {
    const r = rig({ owner: adaAccount, user: ada, path: 'restore', organization: null });

    await r.signIn();

    expect(cacheKeys(r.app.host)).toEqual(EMPTIED);
    expect(r.owned()).toEqual({ ...adaAccount, organizationId: null });
  });

  it('a restore of the remembered e-mail whose user turns out another one empties them before that user shows', async () => {
    const r = rig({ owner: { ...adaAccount, userId: 'u-removed' }, user: ada, path: 'restore' });

    await r.signIn();

    // The provisional user (the e-mail alone), the real user, the organization.
    expect(r.shown).toEqual([KEPT, EMPTIED, EMPTIED]);
    expect(r.owned()).toEqual(adaAccount);
  });

  it('the record learns the user id and the organization of an account known by its e-mail', async () => {
    const r = rig({ owner: { email: ada.email }, user: ada, path: 'restore' });

    await r.signIn();

    expect(r.shown).toEqual([KEPT, KEPT, KEPT]);
    expect(r.owned()).toEqual(adaAccount);
  });
});

describe('a fetch under way for the account before', () => {
  it('does not write its page into the caches emptied for the next account', async () => {
    const r = rig({ owner: adaAccount, user: bea, path: 'form' });
    const fetch = heldFetch(r.app);

    await r.app.session.signOut();
    await r.signIn();
    await fetch.release();

    expect(fetch.calls).toEqual(['fresh']);
    expect(cacheKeys(r.app.host)).toEqual(EMPTIED);
  });

  it('still writes it when the same account signs in again', async () => {
    const r = rig({ owner: adaAccount, user: ada, path: 'form' });
    const fetch = heldFetch(r.app);

    await r.signIn();
    await fetch.release();

    expect(cacheKeys(r.app.host).files).toEqual(['f:1:20::', 'f:1:30::']);
  });
});

describe('caches that cannot be handed over', () => {
  it('stay out of service, neither offering nor storing a page, until a later binding succeeds', async () => {
    const r = rig({
      owner: adaAccount,
      user: bea,
      path: 'form',
      // Both bindings of the sign-in (the user, then the organization) fail to empty the file.
      faults: (f) => f.fail(PATIENT_CACHE_FILE, 'store_clear', 'disk full', { times: 2 }),
    });
    r.app.host.http.route(/\/api\/patients\/list/, json({ data: [], pagination: {} }));
    const calls: string[] = [];
    const fetch = () =>
      r.app.patientDirectory.fetchPatientsPage({
        onCached: () => calls.push('cached'),
        onFresh: () => calls.push('fresh'),
      });

    await r.signIn();
    await fetch();

    // Ada's page is still in the file, but Bea is never offered it, and the record still says Ada.
    expect(calls).toEqual(['fresh']);
    expect(Object.keys(held(r.app.host, PATIENT_CACHE_FILE))).toEqual(['p:1:20:']);
    expect(held(r.app.host, PATIENT_CACHE_FILE)['p:1:20:']).toEqual(page('ada-patient'));
    expect(r.owned()).toEqual(adaAccount);

    await r.app.session.signOut();
    await r.signIn();
    await fetch();
    expect(cacheKeys(r.app.host).patients).toEqual(['p:1:20:']);
    expect(r.owned()).toEqual(beaAccount);
  });

  it.each([
    {
      name: 'cannot be written',
      fault: (f: StoreFaults) => f.fail(CACHE_OWNER_FILE, 'store_set', 'disk full'),
      storedLater: [],
    },
    {
      // Both bindings of the first sign-in; the record already names Bea in the store.
      name: 'cannot be saved at first',
      fault: (f: StoreFaults) => f.fail(CACHE_OWNER_FILE, 'store_save', 'disk full', { times: 2 }),
      storedLater: ['f:1:30::'],
    },
  ])('when the record $name, store nothing until it can be', async (c) => {
    const r = rig({ owner: adaAccount, user: bea, path: 'form', faults: c.fault });
    r.app.host.http.route(/\/api\/files\?/, json({ data: [], pagination: { totalPages: 0 } }));
    const stored = async () => {
      await r.app.fileCatalog.fetchFilesPage({ page: 1, limit: 30 });
      return cacheKeys(r.app.host).files;
    };

    await r.signIn();
    expect(await stored()).toEqual([]);

    await r.app.session.signOut();
    await r.signIn();
    expect(await stored()).toEqual(c.storedLater);
  });
});

describe('createPageCaches', () => {
  function caches(owner: CacheAccount) {
    const host = createFakeHost();
    host.stores.files.set(FILE_CACHE_FILE, JSON.stringify(adaPages[FILE_CACHE_FILE]));
    host.stores.files.set(CACHE_OWNER_FILE, JSON.stringify({ account: owner }));
    const faults = storeFaults(host);
    const pageCaches = createPageCaches(host);
    return { host, faults, pageCaches };
  }

  it('puts the emptied caches on disk before the record names the new account', async () => {
    const { host, pageCaches } = caches(adaAccount);

    await pageCaches.bindAccount(beaAccount);

    const order = host.calls
      .filter((c) => ['store_clear', 'store_save', 'store_set'].includes(c.command))
      .map((c) => c.command);
    expect(order).toEqual([
      'store_clear',
      'store_save',
      'store_clear',
      'store_save',
      'store_set',
      'store_save',
    ]);
  });

  it.each([
    { name: 'waits for a binding under way, then reads the emptied cache', at: 'before' },
    { name: 'offers nothing it read as a binding for another account began', at: 'during' },
  ])('a page read $name', async (c) => {
    const { host, faults, pageCaches } = caches(adaAccount);
    const catalog = createFileCatalog({
      cache: pageCaches.files,
      service: { listFiles: () => new Promise(() => {}) },
    });
    const calls: string[] = [];
    const fetchPage = () => catalog.fetchFilesPage({ onCached: () => calls.push('cached') });

    if (c.at === 'before') {
      const ownerRead = faults.hold(CACHE_OWNER_FILE, 'store_open');
      const binding = pageCaches.bindAccount(beaAccount);
      await ownerRead.reached;
      void fetchPage();
      ownerRead.release();
      await binding;
    } else {
      // The store has answered with Ada's page; the binding begins before the answer is read.
      const pageRead = faults.hold(FILE_CACHE_FILE, 'store_get', 'after');
      void fetchPage();
      await pageRead.reached;
      const binding = pageCaches.bindAccount(beaAccount);
      pageRead.release();
      await binding;
    }
    await new Promise((resolve) => setTimeout(resolve, 0));

    expect(calls).toEqual([]);
    expect(Object.keys(held(host, FILE_CACHE_FILE))).toEqual([]);
  });

  it('offers the page it read as a binding for the same account began', async () => {
    // A restore binds the e-mail first, then the whole account once the service answers.
    const { faults, pageCaches } = caches(adaAccount);
    const catalog = createFileCatalog({
      cache: pageCaches.files,
      service: { listFiles: () => new Promise(() => {}) },
    });
    const cached: unknown[] = [];
    const pageRead = faults.hold(FILE_CACHE_FILE, 'store_get', 'after');
    void catalog.fetchFilesPage({ onCached: (data) => cached.push(data) });
    await pageRead.reached;
    const binding = pageCaches.bindAccount(adaAccount);
    pageRead.release();
    await binding;
    await new Promise((resolve) => setTimeout(resolve, 0));

    expect(cached).toHaveLength(1);
  });
});
