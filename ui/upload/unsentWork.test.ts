import { describe, expect, it, vi } from 'vitest';

import { HandedFile, HOST_CALLS } from '../platform';
import { createFakeHost, quietConsole } from '../testing';
import { createUnsentWork, LOOK_UP_FAILED, offerText, problemsText } from './unsentWork';
import type { HandedBack, KeptPatient, KeptUpload, Requeue } from './unsentWork';
import { createUploadStore } from './uploadStore';
import type { QueueItem } from './uploadStore';

const ethan: KeptPatient = {
  id: 'p1',
  name: 'Ethan Brooks',
  identifier: { kind: 'dateOfBirth', value: '1980-05-03' },
};
const nora: KeptPatient = {
  id: 'p2',
  name: 'Nora Lindgren',
  identifier: { kind: 'externalId', value: '7' },
};

const item = (id: string, file: File, patient = ethan): QueueItem => ({
  id,
  file,
  patientId: patient.id,
  patientName: patient.name,
  patientIdentifier: patient.identifier,
  status: 'pending',
  progress: 0,
});

const picked = (name: string) => new File(['x'], name, { lastModified: 1000 });
const dropped = (id: number, name: string) =>
  new HandedFile({ id, name, size: 10, lastModified: 2000, type: 'image/jpeg' });

function harness(requeue: Requeue = () => Promise.resolve()) {
  const host = createFakeHost();
  const store = createUploadStore();
  const unsent = createUnsentWork({
    host,
    store,
    requeue,
  });
  // What the host keeps for `account`, by key, once every change sent has been made.
  const kept = async (account = 'a1') => {
    await vi.waitFor(() => expect(host.calls.at(-1)).toBeDefined());
    await new Promise((resolve) => setTimeout(resolve, 0));
    return [...(host.unsent.get(account)?.keys() ?? [])];
  };
  return { host, store, unsent, kept };
}

describe('keeping the queue', () => {
  it('keeps each item queued until it is uploaded or taken out, failed ones included', async () => {
    const { host, store, unsent, kept } = harness();
    await unsent.bind('a1');
    store.addToQueue([
      item('i1', picked('a.jpg')),
      item('i2', dropped(7, 'b.jpg')),
      item('i3', picked('c.jpg')),
    ]);
    store.updateItem('i1', { status: 'completed', progress: 100 });
    store.updateItem('i2', { status: 'error', error: 'Upload failed' });
    expect(await kept()).toEqual(['i2', 'i3']);
    store.removeFromQueue('i3');
    expect(await kept()).toEqual(['i2']);

    // The host finds a dropped file by its id and a picked one as the page knows it.
    const files = host.unsent.get('a1');
    expect(files?.get('i2')).toMatchObject({ file: { id: 7 }, patient: { ...ethan } });
    const add = host.calls.find((call) => call.command === HOST_CALLS.unsentAdd);
    expect(add?.args).toMatchObject({
      items: [
        { key: 'i1', file: { name: 'a.jpg', size: 1, lastModified: 1000 } },
        { key: 'i2', file: { id: 7 } },
        { key: 'i3', file: { name: 'c.jpg' } },
      ],
    });
  });

  it('empties the list when the account signs out, and keeps nothing until the next binds', async () => {
    const { host, store, unsent, kept } = harness();
    await unsent.bind('a1');
    store.addToQueue([item('i1', picked('a.jpg'))]);
    store.clearAll();
    store.addToQueue([item('i2', picked('b.jpg'))]);
    expect(await kept()).toEqual([]);
    expect(host.calls.filter((call) => call.command === HOST_CALLS.unsentAdd)).toHaveLength(1);
  });

  it('keeps nothing, and says so once a call fails, when the host cannot keep the list', async () => {
    const console = quietConsole();
    const { host, store, unsent } = harness();
    host.handle(HOST_CALLS.unsentOpen, () => {
      throw 'cannot open the list';
    });
    await unsent.bind('a1');
    store.addToQueue([item('i1', picked('a.jpg'))]);
    expect(unsent.getOffer()).toBeNull();
    expect(host.calls.map((call) => call.command)).toEqual([HOST_CALLS.unsentOpen]);
    expect(console.error).toHaveBeenCalledWith(
      'Failed to keep the uploads not sent yet:',
      'cannot open the list',
    );
  });
});

describe('the offer of what an earlier run left', () => {
  async function leftBy(account: string, items: QueueItem[]) {
    const { host, store, unsent, kept } = harness();
    await unsent.bind(account);
    store.addToQueue(items);
    await kept(account);
    return host;
  }

  it('is made to the same account only', async () => {
    const host = await leftBy('a1', [item('i1', picked('a.jpg')), item('i2', picked('b.jpg'))]);
    const next = createUnsentWork({
      host,
      store: createUploadStore(),
      requeue: vi.fn(),
    });
    await next.bind('a2');
    expect(next.getOffer()).toBeNull();
    await next.bind('a1');
    expect(next.getOffer()).toMatchObject({
      kind: 'offer',
      kept: [
        { key: 'i1', name: 'a.jpg', patient: ethan },
        { key: 'i2', name: 'b.jpg' },
      ],
    });
  });

  it('sends again the files still as they were, a run a patient in order, and names the others', async () => {
    const host = await leftBy('a1', [
      item('i1', dropped(1, 'a.jpg')),
      item('i2', dropped(2, 'b.jpg')),
      item('i3', dropped(3, 'c.jpg'), nora),
      item('i4', dropped(4, 'd.jpg'), nora),
    ]);
    const store = createUploadStore();
    const runs: string[] = [];
    let next = 100;
    const requeue: Requeue = (files, patient, queuedAt) => {
      runs.push(`${patient.name}: ${files.map((file) => file.name).join(' ')} since ${queuedAt}`);
      // A run queues its items at once, under new keys.
      store.addToQueue(files.map((file) => item(`new-${next++}`, file, patient)));
      return Promise.resolve();
    };
    const unsent = createUnsentWork({ host, store, requeue });
    await unsent.bind('a1');
    const listed = (key: string, id: number, name: string): HandedBack => ({
      key,
      patient: key === 'i3' ? nora : ethan,
      name,
      queuedAt: 5,
      file: { id, name, size: 10, lastModified: 2000, type: 'image/jpeg' },
    });
    host.handle(HOST_CALLS.unsentHandBack, () => [
      listed('i1', 11, 'a.jpg'),
      { key: 'i2', patient: ethan, name: 'b.jpg', queuedAt: 5, problem: 'changed' },
      listed('i3', 13, 'c.jpg'),
      { key: 'i4', patient: nora, name: 'd.jpg', queuedAt: 5, problem: 'gone' },
    ]);

    await unsent.uploadThem();

    expect(runs).toEqual(['Ethan Brooks: a.jpg since 5', 'Nora Lindgren: c.jpg since 5']);
    expect(unsent.getOffer()).toEqual({
      kind: 'problems',
      text: '2 files could not be uploaded again: b.jpg has changed since it was added; d.jpg is no longer there',
    });
    await vi.waitFor(() =>
      expect([...(host.unsent.get('a1')?.keys() ?? [])]).toEqual(['new-100', 'new-101']),
    );
    // The new items were kept before the old ones went.
    const changes = host.calls.map((call) => `${call.command} ${JSON.stringify(call.args)}`);
    const added = changes.findIndex((change) => change.includes('new-100'));
    const gone = changes.findIndex((change) =>
      change.startsWith(`${HOST_CALLS.unsentRemove} {"keys":["i1"]}`),
    );
    expect(added).toBeGreaterThan(-1);
    expect(gone).toBeGreaterThan(added);
    const requeued = store.getState().queue[0]?.file;
    expect(requeued).toBeInstanceOf(HandedFile);
    expect((requeued as HandedFile).handedId).toBe(11);
  });

  it('sends nothing, and says why, when the host cannot look the files up', async () => {
    quietConsole();
    const host = await leftBy('a1', [item('i1', dropped(1, 'a.jpg'))]);
    const requeue = vi.fn();
    const unsent = createUnsentWork({ host, store: createUploadStore(), requeue });
    await unsent.bind('a1');
    host.handle(HOST_CALLS.unsentHandBack, () => {
      throw 'the list cannot be read';
    });
    await unsent.uploadThem();
    expect(requeue).not.toHaveBeenCalled();
    expect(unsent.getOffer()).toMatchObject({ kind: 'offer', note: LOOK_UP_FAILED });
    expect(host.unsent.get('a1')?.size).toBe(1);
  });

  it('is forgotten on Dismiss', async () => {
    const host = await leftBy('a1', [item('i1', picked('a.jpg'))]);
    const unsent = createUnsentWork({
      host,
      store: createUploadStore(),
      requeue: vi.fn(),
    });
    await unsent.bind('a1');
    unsent.dismiss();
    expect(unsent.getOffer()).toBeNull();
    await vi.waitFor(() => expect(host.unsent.get('a1')?.size).toBe(0));
  });
});

describe('offerText', () => {
  const kept = (count: number, patients: KeptPatient[]): KeptUpload[] =>
    Array.from({ length: count }, (_, index) => ({
      key: `k${index}`,
      patient: patients[index % patients.length] as KeptPatient,
      name: `f${index}.jpg`,
      size: 1,
      queuedAt: 0,
    }));
  const others = ['A', 'B', 'C', 'D'].map((name) => ({ id: name, name, identifier: null }));

  it.each([
    [
      kept(1, [ethan]),
      '1 file was not uploaded when the program last closed (Ethan Brooks, born 3 May 1980)',
    ],
    [
      kept(43, [ethan, nora]),
      '43 files were not uploaded when the program last closed (Ethan Brooks, born 3 May 1980; Nora Lindgren, ID: 7)',
    ],
    [kept(5, others), '5 files were not uploaded when the program last closed (A; B; C; 1 more)'],
  ])('names the files and their patients: %#', (list, text) => {
    expect(offerText(list, 'en-GB')).toBe(text);
  });

  it('names one file that cannot be sent again', () => {
    expect(
      problemsText([{ key: 'k', patient: ethan, name: 'a.jpg', queuedAt: 0, problem: 'gone' }]),
    ).toBe('1 file could not be uploaded again: a.jpg is no longer there');
  });
});
