// The run's two page caches, and the record of the account they were written for.
//
// The caches hold patient names and file lists. On a shared clinic computer they would otherwise
// show one account's patients to the next account that signs in, from the cache and, with the
// service unreachable, for good. So the session binds them to each account it signs in before it
// shows anything of it: they are kept when the account is the one they were written for, and
// emptied otherwise. The record sits in a store file of its own beside them, because the caches'
// keys and values stay as the lists read them, and settings.json belongs to the session.

import type { HostApi } from '../platform';
import { createCacheOwnership, createPageCache, openOnce } from './pageCache';
import type { PageCache } from './pageCache';

export const PATIENT_CACHE_FILE = 'patient-cache.json';
export const FILE_CACHE_FILE = 'file-cache.json';
export const CACHE_OWNER_FILE = 'page-cache-owner.json';
const OWNER_KEY = 'account';

/**
 * What is known of the account being signed in at a step of signing in; a member not known yet
 * is absent (an empty e-mail or user id counts as not known).
 */
export interface CacheAccount {
  email?: string;
  userId?: string;
  /** The active organization's id; null when the user has none. */
  organizationId?: string | null;
}

export interface PageCaches {
  /** patient-cache.json, the patient directory's. */
  readonly patients: PageCache;
  /** file-cache.json, the file catalog's. */
  readonly files: PageCache;
  /**
   * Hands the caches to `account`. Never fails: when the record cannot be read or written, the
   * account counts as another one, and when the caches cannot be emptied they stay out of service
   * (nothing read, nothing written) until a later binding succeeds.
   */
  bindAccount: (account: CacheAccount) => Promise<void>;
}

function known(account: CacheAccount): CacheAccount {
  const facts: CacheAccount = {};
  if (account.email) facts.email = account.email;
  if (account.userId) facts.userId = account.userId;
  if (account.organizationId !== undefined) facts.organizationId = account.organizationId;
  return facts;
}

function asRecord(value: unknown): CacheAccount | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const { email, userId, organizationId } = value as Record<string, unknown>;
  if (email !== undefined && typeof email !== 'string') return undefined;
  if (userId !== undefined && typeof userId !== 'string') return undefined;
  if (
    organizationId !== undefined &&
    organizationId !== null &&
    typeof organizationId !== 'string'
  ) {
    return undefined;
  }
  return known({ email, userId, organizationId });
}

// The same account when everything known of both agrees, and at least the e-mail or the user id
// was there to compare; with less there is no telling, and that counts as another account.
function sameAccount(recorded: CacheAccount, account: CacheAccount): boolean {
  const compared = (['email', 'userId'] as const).filter((m) => recorded[m] && account[m]);
  if (compared.length === 0) return false;
  if (compared.some((m) => recorded[m] !== account[m])) return false;
  const { organizationId } = account;
  return (
    organizationId === undefined ||
    recorded.organizationId === undefined ||
    recorded.organizationId === organizationId
  );
}

function sameFacts(a: CacheAccount, b: CacheAccount): boolean {
  return a.email === b.email && a.userId === b.userId && a.organizationId === b.organizationId;
}

export function createPageCaches(host: HostApi): PageCaches {
  const ownership = createCacheOwnership();
  const patients = createPageCache(host, PATIENT_CACHE_FILE, ownership);
  const files = createPageCache(host, FILE_CACHE_FILE, ownership);
  const openOwner = openOnce(host, CACHE_OWNER_FILE);

  async function handOver(account: CacheAccount): Promise<void> {
    // From here, writes of pages fetched for the account before are dropped.
    ownership.tenure += 1;
    ownership.inService = false;
    try {
      for (const cache of [patients, files]) {
        const store = await cache.open();
        await store.clear();
        // On disk before the record names the new account, so that a crash in between cannot
        // leave the old account's pages under the new account's name.
        await store.save();
      }
      const owner = await openOwner();
      await owner.set(OWNER_KEY, account);
      await owner.save();
      ownership.inService = true;
    } catch {
      // Out of service until a later binding hands the caches over in full.
    }
  }

  async function bind(account: CacheAccount): Promise<void> {
    const facts = known(account);
    try {
      const owner = await openOwner();
      const recorded = asRecord(await owner.get(OWNER_KEY));
      if (ownership.inService && recorded && sameAccount(recorded, facts)) {
        const merged = { ...recorded, ...facts };
        if (!sameFacts(merged, recorded)) await owner.set(OWNER_KEY, merged);
        return;
      }
    } catch {
      // A record that cannot be read or written tells nothing: hand the caches over as to another
      // account.
    }
    await handOver(facts);
  }

  function bindAccount(account: CacheAccount): Promise<void> {
    // Counted at once, so that a page read while this binding waits its turn waits for its verdict.
    ownership.bindingsPending += 1;
    const run = ownership.lastBinding
      .then(() => bind(account))
      .finally(() => {
        ownership.bindingsPending -= 1;
      });
    ownership.lastBinding = run;
    return run;
  }

  return { patients, files, bindAccount };
}
