// settings.json: the e-mail of the user who signed in last, under the key "email". The store is
// opened afresh for every use; the host gives back the same store each time, so nothing is held
// here between uses.

import { KeyValueStore } from '../platform';
import type { HostApi } from '../platform';

export const SETTINGS_FILE = 'settings.json';

export function openSettings(host: HostApi): Promise<KeyValueStore> {
  return KeyValueStore.open(host, SETTINGS_FILE, { autosave: true, defaults: {} });
}
