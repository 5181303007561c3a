// The interface's side of the host's key-value stores: a persisted map from text keys to JSON
// values, bound to one file in the application's folder. The host keeps the map and writes the
// file; this object only names the store in every call, so two objects opened under one name see
// the same contents. Every failure is the host's plain-text message.

import { HOST_CALLS } from './hostApi';
import type { HostApi } from './hostApi';

export interface KeyValueStoreOptions {
  /** Write the file shortly after each change (on by default); off: only on `save` and at exit. */
  autosave?: boolean;
  /** The contents before the file is read; the file's members replace them. None by default. */
  defaults?: Record<string, unknown>;
}

export class KeyValueStore {
  readonly name: string;
  /** The host's id of the store; the same for every opening of one name. */
  readonly rid: number;
  readonly #host: HostApi;

  private constructor(host: HostApi, name: string, rid: number) {
    this.#host = host;
    this.name = name;
    this.rid = rid;
  }

  /**
   * Opens the file `name` in the application's folder, or the store already open under that
   * name (which keeps its contents and options). A missing or unreadable file is no failure: the
   * store then starts from the defaults. A name that is a path is refused.
   */
  static async open(
    host: HostApi,
    name: string,
    options: KeyValueStoreOptions = {},
  ): Promise<KeyValueStore> {
    const rid = await host.invoke(HOST_CALLS.storeOpen, {
      name,
      autosave: options.autosave ?? true,
      defaults: options.defaults ?? {},
    });
    return new KeyValueStore(host, name, rid);
  }

  /** The store open under `name`, or null when none is. */
  static async getOpen(host: HostApi, name: string): Promise<KeyValueStore | null> {
    const rid = await host.invoke(HOST_CALLS.storeGetOpen, { name });
    return rid === null ? null : new KeyValueStore(host, name, rid);
  }

  /** The value, or undefined when the key is absent (a stored null comes back as null). */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const found = await this.#host.invoke(HOST_CALLS.storeGet, { rid: this.rid, key });
    return found === null ? undefined : (found.value as T);
  }

  /** Inserts or replaces. The value travels as JSON, so undefined is refused by the host. */
  async set(key: string, value: unknown): Promise<void> {
    await this.#host.invoke(HOST_CALLS.storeSet, { rid: this.rid, key, value });
  }

  has(key: string): Promise<boolean> {
    return this.#host.invoke(HOST_CALLS.storeHas, { rid: this.rid, key });
  }

  /** Removes the key; tells whether it was there. */
  delete(key: string): Promise<boolean> {
    return this.#host.invoke(HOST_CALLS.storeDelete, { rid: this.rid, key });
  }

  /** Removes every key. */
  async clear(): Promise<void> {
    await this.#host.invoke(HOST_CALLS.storeClear, { rid: this.rid });
  }

  /** Back to the defaults given at the first opening. */
  async reset(): Promise<void> {
    await this.#host.invoke(HOST_CALLS.storeReset, { rid: this.rid });
  }

  keys(): Promise<string[]> {
    return this.#host.invoke(HOST_CALLS.storeKeys, { rid: this.rid });
  }

  values<T = unknown>(): Promise<T[]> {
    return this.#host.invoke(HOST_CALLS.storeValues, { rid: this.rid }) as Promise<T[]>;
  }

  entries<T = unknown>(): Promise<[key: string, value: T][]> {
    return this.#host.invoke(HOST_CALLS.storeEntries, { rid: this.rid }) as Promise<[string, T][]>;
  }

  length(): Promise<number> {
    return this.#host.invoke(HOST_CALLS.storeLength, { rid: this.rid });
  }

  /** Reads the file again; a broken file is refused and the contents stay as they are. */
  async reload(): Promise<void> {
    await this.#host.invoke(HOST_CALLS.storeReload, { rid: this.rid });
  }

  /** Writes the file now. */
  async save(): Promise<void> {
    await this.#host.invoke(HOST_CALLS.storeSave, { rid: this.rid });
  }
}
