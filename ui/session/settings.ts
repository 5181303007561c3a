// settings.json: the e-mail of the user who signed in last, under the key "email". The file is
// opened afresh for every use; each opening yields the same store, so nothing is cached here.

export const SETTINGS_FILE = 'settings.json';

/** What the session needs of the settings store. */
export interface Settings {
  /** The value, or undefined when the key is absent. */
  get: (key: string) => Promise<unknown>;
  set: (key: string, value: unknown) => Promise<void>;
  /** Removes the key; tells whether it was there. */
  delete: (key: string) => Promise<boolean>;
}

export type OpenSettings = () => Promise<Settings>;

// Kept in memory until the key-value store client is in place; the e-mail is then not yet kept
// between runs.
const memory = new Map<string, unknown>();

export const openSettings: OpenSettings = () =>
  Promise.resolve({
    get: (key) => Promise.resolve(memory.get(key)),
    set: (key, value) => {
      memory.set(key, value);
      return Promise.resolve();
    },
    delete: (key) => Promise.resolve(memory.delete(key)),
  });
