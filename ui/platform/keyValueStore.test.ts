import { describe, expect, it } from 'vitest';

import { createFakeHost, failure } from '../testing';
import { HOST_CALLS } from './hostApi';
import { isHostFailure } from './hostFailure';
import { KeyValueStore } from './keyValueStore';

async function contents(store: KeyValueStore): Promise<Record<string, unknown>> {
  return Object.fromEntries(await store.entries());
}

describe('KeyValueStore', () => {
  it('opens with autosave on and no defaults unless told otherwise', async () => {
    const host = createFakeHost();
    await KeyValueStore.open(host, 'settings.json');
    await KeyValueStore.open(host, 'file-cache.json', { autosave: false, defaults: { a: 1 } });
    expect(host.calls).toEqual([
      {
        command: HOST_CALLS.storeOpen,
        args: { name: 'settings.json', autosave: true, defaults: {} },
      },
      {
        command: HOST_CALLS.storeOpen,
        args: { name: 'file-cache.json', autosave: false, defaults: { a: 1 } },
      },
    ]);
  });

  it('yields the same store for a name that is already open', async () => {
    const host = createFakeHost();
    const first = await KeyValueStore.open(host, 'settings.json', { defaults: { a: 1 } });
    await first.set('email', 'ada@clinic.example');

    const again = await KeyValueStore.open(host, 'settings.json', { defaults: { b: 2 } });
    expect(again.rid).toBe(first.rid);
    expect(await contents(again)).toEqual({ a: 1, email: 'ada@clinic.example' });
    expect((await KeyValueStore.getOpen(host, 'settings.json'))?.rid).toBe(first.rid);
    expect(await KeyValueStore.getOpen(host, 'patient-cache.json')).toBeNull();
    expect((await KeyValueStore.open(host, 'patient-cache.json')).rid).not.toBe(first.rid);
  });

  it.each([
    { why: 'first run: no file', file: undefined, expected: { a: 1, b: 2 } },
    {
      why: 'members replace defaults',
      file: '{"b": 3, "c": null}',
      expected: { a: 1, b: 3, c: null },
    },
    { why: 'invalid JSON', file: '{"b": 3,', expected: { a: 1, b: 2 } },
    { why: 'JSON that is not an object', file: '[1, 2]', expected: { a: 1, b: 2 } },
  ])(
    'starts from the defaults, then the file, without failing: $why',
    async ({ file, expected }) => {
      const host = createFakeHost();
      if (file !== undefined) host.stores.files.set('s.json', file);
      const store = await KeyValueStore.open(host, 's.json', { defaults: { a: 1, b: 2 } });
      expect(await contents(store)).toEqual(expected);
    },
  );

  it('tells an absent key from a stored null and hands out copies', async () => {
    const host = createFakeHost();
    const store = await KeyValueStore.open(host, 's.json');
    await store.set('nothing', null);
    await store.set('page', { data: [1] });

    expect(await store.get('absent')).toBeUndefined();
    expect(await store.get('nothing')).toBeNull();
    (await store.get<{ data: number[] }>('page'))?.data.push(2);
    expect(await store.get('page')).toEqual({ data: [1] });
  });

  it('answers every other operation from the same map', async () => {
    const host = createFakeHost();
    const store = await KeyValueStore.open(host, 's.json', { defaults: { d: 0 } });
    await store.set('x', 1);
    await store.set('x', 2);

    expect(await store.keys()).toEqual(['d', 'x']);
    expect(await store.values()).toEqual([0, 2]);
    expect(await store.entries()).toEqual([
      ['d', 0],
      ['x', 2],
    ]);
    expect(await store.length()).toBe(2);
    expect(await store.has('x')).toBe(true);
    expect(await store.delete('x')).toBe(true);
    expect(await store.delete('x')).toBe(false);
    expect(await store.has('x')).toBe(false);

    await store.clear();
    expect(await store.length()).toBe(0);
    await store.reset();
    expect(await contents(store)).toEqual({ d: 0 });
  });

  it('with autosave the file follows every change, pretty-printed', async () => {
    const host = createFakeHost();
    const store = await KeyValueStore.open(host, 'settings.json');
    expect(host.stores.files.has('settings.json')).toBe(false);

    await store.set('email', 'ada@clinic.example');
    expect(host.stores.files.get('settings.json')).toBe('{\n  "email": "ada@clinic.example"\n}');
    await store.delete('email');
    expect(host.stores.files.get('settings.json')).toBe('{}');
  });

  it('without autosave writes only on save and at exit, where every store is written', async () => {
    const host = createFakeHost();
    const manual = await KeyValueStore.open(host, 'manual.json', { autosave: false });
    await KeyValueStore.open(host, 'untouched.json');
    await manual.set('k', 'v');
    expect(host.stores.files.has('manual.json')).toBe(false);

    await manual.save();
    expect(JSON.parse(host.stores.files.get('manual.json') ?? '')).toEqual({ k: 'v' });

    host.stores.writeAll();
    expect(host.stores.files.get('untouched.json')).toBe('{}');
  });

  it('reloads the file, refusing a broken one and keeping what it has', async () => {
    const host = createFakeHost();
    const store = await KeyValueStore.open(host, 's.json', { autosave: false });
    await store.set('memory', 1);

    host.stores.files.set('s.json', '{"disk": 2}');
    await store.reload();
    expect(await contents(store)).toEqual({ disk: 2 });

    host.stores.files.set('s.json', '{broken');
    expect(await failure(store.reload())).toBe('s.json does not hold a JSON object');
    expect(await contents(store)).toEqual({ disk: 2 });
  });

  it.each([
    ['', 'invalid store name "": a name is required'],
    ['/etc/passwd', 'invalid store name "/etc/passwd": an absolute path is not allowed'],
    ['C:\\x.json', 'invalid store name "C:\\\\x.json": an absolute path is not allowed'],
    ['sub/s.json', 'invalid store name "sub/s.json": a path separator is not allowed'],
    ['../s.json', 'invalid store name "../s.json": a path separator is not allowed'],
    ['..', 'invalid store name "..": ".." is not allowed'],
    ['.', 'invalid store name ".": "." is not a file name'],
    ['s.json:stream', 'invalid store name "s.json:stream": ":" is not allowed'],
    ['a\nb', 'invalid store name "a\\nb": a control character is not allowed'],
  ])('refuses the name %j with the host’s text', async (name, message) => {
    const host = createFakeHost();
    const reason = await failure(KeyValueStore.open(host, name));
    expect(isHostFailure(reason)).toBe(true);
    expect(reason).toBe(message);
    expect(await KeyValueStore.getOpen(host, name)).toBeNull();
  });

  it('refuses undefined as a value, as the host refuses a missing one', async () => {
    const store = await KeyValueStore.open(createFakeHost(), 's.json');
    expect(await failure(store.set('k', undefined))).toBe(
      'invalid args `value`: missing or of the wrong type',
    );
    expect(await store.has('k')).toBe(false);
  });

  it('lets a test stand in for the store service, e.g. with a failed opening', async () => {
    const host = createFakeHost();
    host.handle(HOST_CALLS.storeOpen, () => {
      throw 'cannot open';
    });
    expect(await failure(KeyValueStore.open(host, 'patient-cache.json'))).toBe('cannot open');
  });
});
