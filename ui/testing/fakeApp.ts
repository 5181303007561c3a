// The program's objects over a fake host, with what an earlier run may have left behind: vault
// entries and store files.

import { createApp } from '../app';
import type { App } from '../app';
import { HOST_CALLS } from '../platform';
import { SETTINGS_FILE } from '../session';
import { createFakeHost } from './fakeHost';
import type { FakeHost } from './fakeHost';
import { TEST_BASE_URL } from './records';
import { stubSession } from './stubSession';
import type { StubSession } from './stubSession';

export interface FakeAppOptions {
  /** Vault entries by e-mail. */
  vault?: Record<string, string>;
  /** Store files by name. */
  files?: Iterable<[name: string, text: string]>;
  /** The remembered e-mail, as settings.json holds it; absent: no settings file. */
  email?: unknown;
}

export interface FakeApp extends App {
  readonly host: FakeHost;
  /**
   * The vault's entries by e-mail in lower case: like the real vault, it matches e-mails without
   * regard to case.
   */
  readonly vault: Map<string, string>;
  /** What settings.json holds now: the open store, or else the file; empty when there is none. */
  readonly settings: () => Record<string, unknown>;
}

function installVault(host: FakeHost, entries: Record<string, string>): Map<string, string> {
  const vault = new Map<string, string>();
  for (const [email, token] of Object.entries(entries)) vault.set(email.toLowerCase(), token);
  host.handle(HOST_CALLS.storeCredentials, ({ email, token }) => {
    vault.set(email.toLowerCase(), token);
    return null;
  });
  host.handle(HOST_CALLS.getCredentials, ({ email }) => vault.get(email.toLowerCase()) ?? null);
  host.handle(HOST_CALLS.deleteCredentials, ({ email }) => {
    vault.delete(email.toLowerCase());
    return null;
  });
  return vault;
}

/** `createApp` over a fresh fake host, talking to the test service origin. */
export function createFakeApp(options: FakeAppOptions = {}): FakeApp {
  const host = createFakeHost();
  const vault = installVault(host, options.vault ?? {});
  for (const [name, text] of options.files ?? []) host.stores.files.set(name, text);
  if (options.email !== undefined) {
    host.stores.files.set(SETTINGS_FILE, JSON.stringify({ email: options.email }));
  }

  const settings = (): Record<string, unknown> => {
    const open = host.stores.contents(SETTINGS_FILE);
    if (open) return open;
    const file = host.stores.files.get(SETTINGS_FILE);
    return file === undefined ? {} : (JSON.parse(file) as Record<string, unknown>);
  };

  return { ...createApp({ host, baseUrl: TEST_BASE_URL }), host, vault, settings };
}

export interface StubApp extends FakeApp {
  readonly session: StubSession;
}

/** A fake app whose session only records what the views ask of it, over the app's auth store. */
export function createStubApp(options: FakeAppOptions = {}): StubApp {
  const app = createFakeApp(options);
  return { ...app, session: stubSession(app.authStore) };
}
