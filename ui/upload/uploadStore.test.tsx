import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { FileRecord } from '../service';
import { ada, answerAuth, clinic, createFakeApp, fileRecord, json, quietConsole } from '../testing';
import {
  countUnsent,
  createUploadStore,
  initialUploadState,
  isQueueBusy,
  queuedItem,
  queueProgress,
  reduceUploads,
  useQueueBusy,
  useUploadState,
} from './uploadStore';
import type { QueueItem, QueueStatus, UploadEvent, UploadState, UploadStore } from './uploadStore';

const scan = new File(['pixels'], 'scan.png', { type: 'image/png' });

function item(id: string, status: QueueStatus = 'pending', file: File = scan): QueueItem {
  return {
    id,
    file,
    patientId: 'p1',
    patientName: 'Jane Doe',
    patientIdentifier: null,
    status,
    progress: 0,
  };
}

const records = (count: number, prefix = 'r'): FileRecord[] =>
  Array.from({ length: count }, (_, n) => fileRecord({ id: `${prefix}${n + 1}` }));

/** The state in short: each item as id:status, and the record ids, newest first. */
function summary(state: UploadState) {
  return {
    queue: state.queue.map((queued) => `${queued.id}:${queued.status}`),
    recent: state.recentUploads.map((record) => record.id),
  };
}

const queued = (...items: QueueItem[]): UploadEvent => ({ type: 'queued', items });
const updated = (id: string, status: QueueStatus): UploadEvent => ({
  type: 'itemUpdated',
  id,
  changes: { status },
});
const removed = (id: string): UploadEvent => ({ type: 'itemRemoved', id });
const cleared: UploadEvent = { type: 'completedCleared' };
const added = (record: FileRecord): UploadEvent => ({ type: 'recentUploadAdded', record });
const replaced = (list: FileRecord[]): UploadEvent => ({
  type: 'recentUploadsReplaced',
  records: list,
});
const allCleared: UploadEvent = { type: 'allCleared' };

const cases: { name: string; events: UploadEvent[]; queue: string[]; recent: string[] }[] = [
  { name: 'starts with nothing queued and nothing recent', events: [], queue: [], recent: [] },
  {
    name: 'queued items go after those already there, in their order',
    events: [queued(item('a')), queued(item('b'), item('c'))],
    queue: ['a:pending', 'b:pending', 'c:pending'],
    recent: [],
  },
  {
    name: 'queuing nothing leaves the queue as it was',
    events: [queued(item('a')), queued()],
    queue: ['a:pending'],
    recent: [],
  },
  {
    name: 'an update changes only the item named',
    events: [queued(item('a'), item('b')), updated('b', 'uploading')],
    queue: ['a:pending', 'b:uploading'],
    recent: [],
  },
  {
    name: 'an update of an item no longer queued changes nothing',
    events: [queued(item('a'), item('b')), removed('b'), updated('b', 'uploading')],
    queue: ['a:pending'],
    recent: [],
  },
  {
    name: 'removing an item keeps the others in order',
    events: [queued(item('a'), item('b'), item('c')), removed('b')],
    queue: ['a:pending', 'c:pending'],
    recent: [],
  },
  {
    name: 'removing an id not queued changes nothing',
    events: [queued(item('a')), removed('x')],
    queue: ['a:pending'],
    recent: [],
  },
  {
    name: 'clearing completed items leaves failed, waiting and running ones in order',
    events: [
      queued(item('a', 'completed'), item('b', 'error'), item('c'), item('d', 'uploading')),
      queued(item('e', 'completed')),
      cleared,
    ],
    queue: ['b:error', 'c:pending', 'd:uploading'],
    recent: [],
  },
  {
    name: 'a recent upload goes first',
    events: [added(fileRecord({ id: 'old' })), added(fileRecord({ id: 'new' }))],
    queue: [],
    recent: ['new', 'old'],
  },
  {
    name: 'a recent upload added to 50 keeps 50: the new one first, the oldest gone',
    events: [replaced(records(50)), added(fileRecord({ id: 'new' }))],
    queue: [],
    recent: ['new', ...records(49).map((record) => record.id)],
  },
  {
    name: 'replacing the recent uploads keeps the whole list, 60 included',
    events: [added(fileRecord({ id: 'old' })), replaced(records(60))],
    queue: [],
    recent: records(60).map((record) => record.id),
  },
  {
    name: 'clearing all empties the queue, running items included, and the recent uploads',
    events: [
      queued(item('a', 'completed'), item('b', 'error'), item('c', 'uploading'), item('d')),
      added(fileRecord({ id: 'r' })),
      allCleared,
    ],
    queue: [],
    recent: [],
  },
  {
    name: 'an item queued after clearing all is the only one',
    events: [queued(item('a')), allCleared, queued(item('b'))],
    queue: ['b:pending'],
    recent: [],
  },
  {
    name: 'queue and recent uploads change apart',
    events: [queued(item('a')), added(fileRecord({ id: 'r' })), cleared, removed('a')],
    queue: [],
    recent: ['r'],
  },
];

describe('reduceUploads', () => {
  it.each(cases)('$name', ({ events, queue, recent }) => {
    const state = events.reduce(reduceUploads, initialUploadState);
    expect(summary(state)).toEqual({ queue, recent });
  });

  it('sets the fields given and keeps every other field of the item', () => {
    const record = fileRecord({ id: 'r1' });
    const state = [
      queued(item('a'), item('b')),
      { type: 'itemUpdated', id: 'a', changes: { status: 'uploading', progress: 50 } },
      {
        type: 'itemUpdated',
        id: 'a',
        changes: { status: 'completed', progress: 100, result: record },
      },
      { type: 'itemUpdated', id: 'b', changes: { status: 'error', error: 'Upload failed' } },
    ].reduce((s, event) => reduceUploads(s, event as UploadEvent), initialUploadState);

    expect(state.queue).toEqual([
      { ...item('a'), status: 'completed', progress: 100, result: record },
      { ...item('b'), status: 'error', progress: 0, error: 'Upload failed' },
    ]);
    expect(state.queue[0]?.file).toBe(scan);
  });

  it('gives back the same state for an event that changes nothing', () => {
    const state = reduceUploads(initialUploadState, queued(item('a', 'error')));
    for (const event of [queued(), updated('x', 'error'), removed('x'), cleared]) {
      expect(reduceUploads(state, event)).toBe(state);
    }
    expect(reduceUploads(initialUploadState, allCleared)).toBe(initialUploadState);
  });
});

describe('the counts and places the store keeps for its queue', () => {
  // A long mixed sequence of every change, from a fixed seed: after each, what the store answers
  // from the counts and places it carries over must be what a recount of the items gives.
  it('stay those of its items through any sequence of changes', () => {
    let seed = 7;
    const random = (below: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % below;
    };
    const statuses: QueueStatus[] = ['pending', 'uploading', 'completed', 'error'];
    const status = () => statuses[random(4)] as QueueStatus;
    let made = 0;
    const fresh = () => item(`i${(made += 1)}`, status());
    const someId = (state: UploadState) =>
      state.queue[random(state.queue.length + 1)]?.id ?? 'gone';
    const nextEvent = (state: UploadState): UploadEvent => {
      switch (random(10)) {
        case 0:
        case 1:
          return queued(...Array.from({ length: random(4) }, fresh));
        case 2:
          return {
            type: 'itemsUpdated',
            ids: new Set([someId(state), someId(state)]),
            changes: { status: status() },
          };
        case 3:
          return { type: 'itemsRequeued', removed: new Set([someId(state)]), items: [fresh()] };
        case 4:
          return removed(someId(state));
        case 5:
          return random(8) === 0 ? allCleared : cleared;
        default:
          return updated(someId(state), status());
      }
    };

    let state = initialUploadState;
    for (let step = 0; step < 400; step += 1) {
      state = reduceUploads(state, nextEvent(state));
      const { queue } = state;
      const count = (wanted: QueueStatus[]) =>
        queue.filter((queuedItem) => wanted.includes(queuedItem.status)).length;
      expect(queueProgress(queue)).toEqual({
        total: queue.length,
        uploaded: count(['completed']),
        failed: count(['error']),
      });
      expect(countUnsent(queue)).toBe(count(['pending', 'uploading']));
      expect(isQueueBusy(queue)).toBe(count(['uploading']) > 0);
      for (const each of queue) expect(queuedItem(queue, each.id)).toBe(each);
      expect(queuedItem(queue, 'gone')).toBeUndefined();
    }
  });
});

describe('countUnsent', () => {
  it.each([
    { statuses: [], unsent: 0 },
    { statuses: ['completed', 'error'], unsent: 0 },
    { statuses: ['pending'], unsent: 1 },
    { statuses: ['completed', 'uploading', 'pending', 'error', 'pending'], unsent: 3 },
  ] as { statuses: QueueStatus[]; unsent: number }[])(
    'counts $unsent waiting or sending in $statuses',
    ({ statuses, unsent }) => {
      expect(countUnsent(statuses.map((status, n) => item(String(n), status)))).toBe(unsent);
    },
  );
});

describe('isQueueBusy', () => {
  it.each([
    { statuses: [], busy: false },
    { statuses: ['pending', 'pending'], busy: false },
    { statuses: ['completed', 'error'], busy: false },
    { statuses: ['completed', 'uploading', 'pending'], busy: true },
  ] as { statuses: QueueStatus[]; busy: boolean }[])(
    'is $busy for $statuses',
    ({ statuses, busy }) => {
      expect(isQueueBusy(statuses.map((status, n) => item(String(n), status)))).toBe(busy);
    },
  );
});

describe('UploadStore', () => {
  type Action = (store: UploadStore) => void;
  const everyAction: [string, Action][] = [
    ['addToQueue', (s) => s.addToQueue([item('a')])],
    ['addToQueue with nothing', (s) => s.addToQueue([])],
    ['updateItem', (s) => s.updateItem('a', { status: 'uploading', progress: 50 })],
    ['updateItem of an unknown id', (s) => s.updateItem('x', { status: 'error' })],
    ['removeFromQueue', (s) => s.removeFromQueue('a')],
    ['clearCompleted', (s) => s.clearCompleted()],
    ['addRecentUpload', (s) => s.addRecentUpload(fileRecord({ id: 'r1' }))],
    ['setRecentUploads', (s) => s.setRecentUploads([])],
    ['clearAll', (s) => s.clearAll()],
  ];

  it('notifies every subscriber after every action, whether or not it changed anything', () => {
    const store = createUploadStore();
    const seen: string[] = [];
    store.subscribe(() => seen.push(summary(store.getState()).queue.join(' ')));
    for (const [, action] of everyAction) action(store);
    expect(seen).toEqual([
      'a:pending',
      'a:pending',
      'a:uploading',
      'a:uploading',
      '',
      '',
      '',
      '',
      '',
    ]);
  });

  it('stops telling a listener once it unsubscribes', () => {
    const store = createUploadStore();
    const listener = vi.fn();
    const unsubscribe = store.subscribe(listener);
    store.clearCompleted();
    unsubscribe();
    store.clearCompleted();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('never changes a list a reader holds: each change replaces it', () => {
    const store = createUploadStore();
    store.addToQueue([item('a'), item('b', 'completed')]);
    store.setRecentUploads(records(2));
    const held = store.getState();
    const heldQueue = [...held.queue];
    const heldRecent = [...held.recentUploads];

    store.updateItem('a', { status: 'uploading' });
    store.clearCompleted();
    store.addToQueue([item('c')]);
    store.addRecentUpload(fileRecord({ id: 'r9' }));

    expect(held.queue).toEqual(heldQueue);
    expect(held.recentUploads).toEqual(heldRecent);
    expect(held.queue[0]?.status).toBe('pending');
    // A reader that tries to change what it holds fails instead of changing the store.
    expect(Object.isFrozen(held.queue)).toBe(true);
    expect(Object.isFrozen(held.queue[0])).toBe(true);
  });

  it('is not changed by the caller changing what it handed over', () => {
    const store = createUploadStore();
    const items = [item('a')];
    const list = records(1);
    store.addToQueue(items);
    store.setRecentUploads(list);

    items.push(item('b'));
    (items[0] as { status: QueueStatus }).status = 'completed';
    list.length = 0;

    expect(summary(store.getState())).toEqual({ queue: ['a:pending'], recent: ['r1'] });
  });

  it('applies an action taken while subscribers are told on top of the one before', () => {
    const store = createUploadStore();
    // A listener acts as soon as it hears of the first item: both changes must survive.
    const unsubscribe = store.subscribe(() => {
      unsubscribe();
      store.updateItem('a', { status: 'uploading' });
    });
    const late: string[] = [];
    store.subscribe(() => late.push(summary(store.getState()).queue.join(' ')));

    store.addToQueue([item('a'), item('b')]);
    expect(summary(store.getState()).queue).toEqual(['a:uploading', 'b:pending']);
    expect(late.at(-1)).toBe('a:uploading b:pending');
  });

  it('draws a view again after an action and shows the state after it', () => {
    const store = createUploadStore();
    function Names() {
      const { queue } = useUploadState(store);
      return <p>{queue.map((queuedItem) => queuedItem.id).join(',') || 'empty'}</p>;
    }
    render(<Names />);
    expect(screen.getByText('empty')).toBeDefined();

    act(() => store.addToQueue([item('a'), item('b')]));
    expect(screen.getByText('a,b')).toBeDefined();
    act(() => store.removeFromQueue('a'));
    expect(screen.getByText('b')).toBeDefined();
  });

  it('draws a busy-test view again only when the answer flips', () => {
    const store = createUploadStore();
    let draws = 0;
    function DropZone() {
      draws += 1;
      return <p>{useQueueBusy(store) ? 'busy' : 'idle'}</p>;
    }
    render(<DropZone />);
    act(() => store.addToQueue([item('a'), item('b'), item('c')]));
    act(() => store.updateItem('a', { status: 'uploading', progress: 50 }));
    expect(screen.getByText('busy')).toBeDefined();
    const drawsWhenBusy = draws;

    // Changes that leave the answer as it was leave the view alone.
    act(() => store.updateItem('b', { progress: 10 }));
    act(() => store.addRecentUpload(fileRecord({ id: 'r1' })));
    act(() => store.removeFromQueue('c'));
    expect(draws).toBe(drawsWhenBusy);

    act(() => store.updateItem('a', { status: 'completed', progress: 100 }));
    expect(screen.getByText('idle')).toBeDefined();
    act(() => store.updateItem('b', { status: 'uploading', progress: 50 }));
    expect(screen.getByText('busy')).toBeDefined();
  });
});

describe('the app’s upload store', () => {
  it('is emptied by sign-out before the sign-in screen shows, so the next sign-in sees nothing of it', async () => {
    quietConsole();
    const app = createFakeApp();
    answerAuth(app.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      organization: json(clinic),
    });
    await app.session.login(ada.email, 'secret');
    app.uploadStore.addToQueue([item('a', 'completed'), item('b', 'error'), item('c')]);
    app.uploadStore.addRecentUpload(fileRecord({ id: 'r1' }));
    // What the store holds at the moment the session reads as signed out.
    const atSignOut: ReturnType<typeof summary>[] = [];
    app.authStore.subscribe(() => {
      if (!app.authStore.getState().token) atSignOut.push(summary(app.uploadStore.getState()));
    });

    await app.session.signOut();
    await app.session.login(ada.email, 'secret');

    expect(atSignOut).toEqual([{ queue: [], recent: [] }]);
    expect(app.uploadStore.getState()).toBe(initialUploadState);
  });
});
