import { describe, expect, it, vi } from 'vitest';

import type { FileRecord } from '../service';
import { CANCELLED, KindedFailure } from '../platform';
import { createFakeApp, deferred, fileRecord, json, quietConsole } from '../testing';
import type { Deferred, FakeOutcome } from '../testing';
import {
  createUploads,
  FILE_IN_USE,
  FILE_UNREADABLE,
  TOO_MANY_FILES_OPEN,
  UPLOAD_FAILED,
} from './uploadRun';
import type { UploadPatient } from './uploadRun';
import { createUploadStore, isQueueBusy } from './uploadStore';
import type { UploadStore } from './uploadStore';

const jane: UploadPatient = { id: 'p1', firstName: 'Jane', lastName: 'Doe' };

const png = (name: string, size = 4) =>
  new File([new Uint8Array(size)], name, { type: 'image/png' });

/** What the service answers for an upload of `file`: the new record, named its own way. */
const serviceRecord = (file: File): FileRecord =>
  fileRecord({ id: `rec-${file.name}`, name: file.name, patientName: 'JANE DOE', extra: 1 });

type Outcome = 'ok' | { reject: unknown } | Deferred<FileRecord>;

/**
 * A run over a real store and a fake client whose uploads answer as scripted by file name (`ok`
 * by default). Every store change, upload, callback and cache clearing is logged in order.
 */
function harness(outcomes: Record<string, Outcome> = {}) {
  const store = createUploadStore();
  const log: string[] = [];
  const nameOf = (id: string) =>
    store.getState().queue.find((item) => item.id === id)?.file.name ?? `gone:${id}`;

  const logged: UploadStore = {
    ...store,
    addToQueue: (items) => {
      log.push(`queue ${items.map((item) => `${item.file.name}:${item.status}`).join(' ')}`);
      store.addToQueue(items);
    },
    updateItem: (id, changes) => {
      const { status, progress, error, result } = changes;
      const parts = [nameOf(id), status, progress, error, result && `result=${result.id}`];
      log.push(parts.filter((part) => part !== undefined).join(' '));
      store.updateItem(id, changes);
    },
    addRecentUpload: (record) => {
      log.push(`recent ${record.id}`);
      store.addRecentUpload(record);
    },
    clearAll: () => {
      log.push('clear all');
      store.clearAll();
    },
  };
  const uploadFile = vi.fn(
    (file: File, patientId: string, _signal?: AbortSignal): Promise<FileRecord> => {
      log.push(`send ${file.name} to ${patientId}`);
      const outcome = outcomes[file.name] ?? 'ok';
      if (outcome === 'ok') return Promise.resolve(serviceRecord(file));
      if ('promise' in outcome) return outcome.promise;
      return Promise.reject(outcome.reject);
    },
  );
  const clearFileCache = vi.fn(() => {
    log.push('clear file cache');
    return Promise.resolve();
  });
  const listFiles = vi.fn(() => Promise.resolve({ data: [], pagination: { totalPages: 0 } }));
  const uploads = createUploads({ store: logged, uploadFile, listFiles, clearFileCache });
  const uploaded: FileRecord[] = [];
  uploads.onUploaded(({ patientId, record }) => {
    log.push(`uploaded ${record.id} for ${patientId}`);
    uploaded.push(record);
  });
  const run = (files: File[], patient: UploadPatient = jane) =>
    uploads.queueAndUpload(files, patient);
  /** The signal each upload was sent with, in order. */
  const signals = () => uploadFile.mock.calls.map(([, , signal]) => signal);
  return {
    store,
    log,
    uploadFile,
    clearFileCache,
    uploaded,
    run,
    onUploaded: uploads.onUploaded,
    stop: uploads.stopAll,
    signals,
  };
}

const rows = (store: UploadStore) =>
  store.getState().queue.map((item) => {
    const base = `${item.file.name} ${item.status} ${item.progress}`;
    return item.error === undefined ? base : `${base} ${item.error}`;
  });

describe('queueAndUpload', () => {
  it('queues every file in one step, then sends them one at a time, in order', async () => {
    const { store, log, run } = harness();
    await run([png('a.png'), png('b.png')]);

    expect(log).toEqual([
      'queue a.png:pending b.png:pending',
      'a.png uploading 50',
      'send a.png to p1',
      'a.png completed 100 result=rec-a.png',
      'recent rec-a.png',
      'uploaded rec-a.png for p1',
      'b.png uploading 50',
      'send b.png to p1',
      'b.png completed 100 result=rec-b.png',
      'recent rec-b.png',
      'uploaded rec-b.png for p1',
      'clear file cache',
    ]);
    expect(rows(store)).toEqual(['a.png completed 100', 'b.png completed 100']);
  });

  it('makes each item for the patient, named first name, space, last name, and its date of birth', () => {
    const { store, run } = harness({ 'a.png': deferred<FileRecord>() });
    const files = [png('a.png'), png('b.png')];
    void run(files, {
      ...jane,
      lastName: 'van der Berg',
      dateOfBirth: '1980-05-03',
      externalId: 'MRN-9',
    });
    const born = { kind: 'dateOfBirth', value: '1980-05-03' };

    expect(store.getState().queue.map(({ id: _, ...fields }) => fields)).toEqual([
      {
        file: files[0],
        patientId: 'p1',
        patientName: 'Jane van der Berg',
        patientIdentifier: born,
        status: 'uploading',
        progress: 50,
      },
      {
        file: files[1],
        patientId: 'p1',
        patientName: 'Jane van der Berg',
        patientIdentifier: born,
        status: 'pending',
        progress: 0,
      },
    ]);
  });

  it('names the record with the item’s patient and keeps the rest of it as the service sent it', async () => {
    const { store, uploaded, run } = harness();
    await run([png('a.png')]);

    const expected = { ...serviceRecord(png('a.png')), patientName: 'Jane Doe' };
    expect(uploaded).toEqual([expected]);
    expect(store.getState().recentUploads).toEqual([expected]);
    expect(store.getState().queue[0]?.result).toEqual(expected);
  });

  it.each([
    ['a service error', new Error('Patient not found'), 'Patient not found'],
    ['a host failure (plain text)', 'Could not connect to server', UPLOAD_FAILED],
    ['an error without a message', new Error(''), UPLOAD_FAILED],
    ['a rejection with nothing', undefined, UPLOAD_FAILED],
    [
      'a file deleted or changed since the drop',
      new DOMException('The object can not be found here.', 'NotFoundError'),
      FILE_UNREADABLE,
    ],
    [
      'a file the system will not let us read',
      new DOMException('The I/O read operation failed.', 'NotReadableError'),
      FILE_UNREADABLE,
    ],
    [
      'a file the host found changed as it sent it from disk (or as the page read it)',
      new KindedFailure('the file changed on disk since it was chosen', 'file_changed'),
      FILE_UNREADABLE,
    ],
    [
      'a file the host could not open for want of file handles',
      new KindedFailure('too many files', 'too_many_open_files'),
      TOO_MANY_FILES_OPEN,
    ],
    [
      'a file another program holds',
      new KindedFailure('another program is using the file', 'file_in_use'),
      FILE_IN_USE,
    ],
    [
      "the host's words for a change, without its kind: no decision by text",
      'the file changed on disk since it was chosen',
      UPLOAD_FAILED,
    ],
  ])('marks the item failed on %s, and sends the next file', async (_, reason, message) => {
    const { store, log, uploaded, run } = harness({ 'b.png': { reject: reason } });
    await run([png('a.png'), png('b.png'), png('c.png')]);

    expect(rows(store)).toEqual([
      'a.png completed 100',
      `b.png error 50 ${message}`,
      'c.png completed 100',
    ]);
    expect(log).toContain('send c.png to p1');
    expect(uploaded.map((record) => record.id)).toEqual(['rec-a.png', 'rec-c.png']);
    expect(store.getState().queue[1]).not.toHaveProperty('result');
  });

  it('clears the file cache once, at the end, even when every upload fails', async () => {
    const refused = { reject: 'Could not connect to server' };
    const { store, log, clearFileCache, run } = harness({ 'a.png': refused, 'b.png': refused });
    await run([png('a.png'), png('b.png')]);

    expect(rows(store)).toEqual([
      `a.png error 50 ${UPLOAD_FAILED}`,
      `b.png error 50 ${UPLOAD_FAILED}`,
    ]);
    expect(clearFileCache).toHaveBeenCalledTimes(1);
    expect(log.at(-1)).toBe('clear file cache');
    expect(store.getState().recentUploads).toEqual([]);
  });

  it('never sends a waiting item that the user removed, and goes on with the next', async () => {
    const first = deferred<FileRecord>();
    const { store, log, uploadFile, run } = harness({ 'a.png': first });
    const done = run([png('a.png'), png('b.png'), png('c.png')]);
    const b = store.getState().queue[1]!;

    store.removeFromQueue(b.id);
    first.resolve(serviceRecord(png('a.png')));
    await done;

    expect(uploadFile.mock.calls.map(([file]) => file.name)).toEqual(['a.png', 'c.png']);
    // Nothing at all happens to it: no status, no send, not even on an item that is gone.
    expect(log.slice(1).filter((line) => /b\.png|gone:/.test(line))).toEqual([]);
    expect(rows(store)).toEqual(['a.png completed 100', 'c.png completed 100']);
  });

  it('never lets a view see the queue idle before the last outcome', async () => {
    const answers = [deferred<FileRecord>(), deferred<FileRecord>(), deferred<FileRecord>()];
    const [a, b, c] = answers as [Deferred<FileRecord>, Deferred<FileRecord>, Deferred<FileRecord>];
    const { store, uploadFile, run } = harness({ 'a.png': a, 'b.png': b, 'c.png': c });
    // A view draws after the store's notification, once the work at hand has finished.
    const drawn: { busy: boolean; settled: number }[] = [];
    store.subscribe(() =>
      queueMicrotask(() => {
        const { queue } = store.getState();
        const settled = queue.filter((i) => i.status === 'completed' || i.status === 'error');
        drawn.push({ busy: isQueueBusy(queue), settled: settled.length });
      }),
    );

    const done = run([png('a.png'), png('b.png'), png('c.png')]);
    a.resolve(serviceRecord(png('a.png')));
    await vi.waitFor(() => expect(uploadFile).toHaveBeenCalledTimes(2));
    b.reject(new Error('Patient not found'));
    await vi.waitFor(() => expect(uploadFile).toHaveBeenCalledTimes(3));
    c.resolve(serviceRecord(png('c.png')));
    await done;

    expect(drawn.filter(({ settled }) => settled < 3).every(({ busy }) => busy)).toBe(true);
    expect(drawn.at(-1)).toEqual({ busy: false, settled: 3 });
  });

  it('lets the drop zones take files again while the cache is still being cleared', async () => {
    const { store, clearFileCache, run } = harness();
    const clearing = deferred<void>();
    clearFileCache.mockImplementation(() => clearing.promise);
    let ended = false;
    const done = run([png('a.png')]).then(() => {
      ended = true;
    });

    await vi.waitFor(() => expect(clearFileCache).toHaveBeenCalled());
    expect(isQueueBusy(store.getState().queue)).toBe(false);
    expect(ended).toBe(false);
    clearing.resolve();
    await done;
    expect(ended).toBe(true);
  });

  it('queues 200 files in one change of the store', () => {
    const { store, log, run } = harness({ 'f0.png': deferred<FileRecord>() });
    const notified = vi.fn();
    store.subscribe(notified);
    const files = Array.from({ length: 200 }, (_, n) => png(`f${n}.png`));

    void run(files);

    // One change queues them all, one more starts the first.
    expect(notified).toHaveBeenCalledTimes(2);
    expect(log.filter((line) => line.startsWith('queue'))).toHaveLength(1);
    expect(store.getState().queue).toHaveLength(200);
  });

  it('gives the same file dropped twice two items, each with its own fate', async () => {
    const file = png('a.png');
    let calls = 0;
    const { store, run, uploadFile } = harness();
    uploadFile.mockImplementation(() =>
      ++calls === 1 ? Promise.reject(new Error('Duplicate')) : Promise.resolve(serviceRecord(file)),
    );
    await run([file, file]);

    const [one, two] = store.getState().queue;
    expect(one?.id).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    expect(two?.id).not.toBe(one?.id);
    expect(rows(store)).toEqual(['a.png error 50 Duplicate', 'a.png completed 100']);
  });

  it('tells every listener of each record, goes on past one that throws, and ends with its subscription', async () => {
    const console = quietConsole();
    const { store, run, onUploaded } = harness();
    const throwing = vi.fn(() => {
      throw new Error('view gone');
    });
    onUploaded(throwing);
    const told: string[] = [];
    const unsubscribe = onUploaded(({ record }) => told.push(record.id));

    await run([png('a.png'), png('b.png')]);
    unsubscribe();
    await run([png('c.png')]);

    expect(rows(store)).toEqual([
      'a.png completed 100',
      'b.png completed 100',
      'c.png completed 100',
    ]);
    expect(throwing).toHaveBeenCalledTimes(3);
    // Subscribed after the throwing listener, and told all the same until it unsubscribed.
    expect(told).toEqual(['rec-a.png', 'rec-b.png']);
    expect(console.error).toHaveBeenCalledWith('Failed to show an upload:', expect.any(Error));
  });

  it('names the patient the file was queued for, whatever patient the service’s record names', async () => {
    const { run, onUploaded } = harness();
    const published: [string, string][] = [];
    onUploaded(({ patientId, record }) => published.push([patientId, record.patientId]));

    await run([png('a.png')], { id: 'p2', firstName: 'Bob', lastName: 'Baker' });

    // The service's record names p1, as the fake's records do.
    expect(published).toEqual([['p2', 'p1']]);
  });

  it('keeps two subscriptions of one function apart', async () => {
    const { run, onUploaded } = harness();
    const listener = vi.fn();
    const first = onUploaded(listener);
    onUploaded(listener);

    first();
    await run([png('a.png')]);

    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe('stopAll', () => {
  it.each([
    ['fails with the cancellation', (a: Deferred<FileRecord>) => a.reject(CANCELLED)],
    [
      'fails as a request without a token would',
      (a: Deferred<FileRecord>) => a.reject(new Error('Unauthorized')),
    ],
    [
      'is answered all the same, having reached the service first',
      (a: Deferred<FileRecord>) => a.resolve(serviceRecord(png('a.png'))),
    ],
  ])(
    'cancels the upload under way, sends nothing after it and empties the store, when that upload %s',
    async (_, settle) => {
      const first = deferred<FileRecord>();
      const { store, log, uploadFile, uploaded, run, stop, signals } = harness({ 'a.png': first });
      const done = run([png('a.png'), png('b.png'), png('c.png')]);
      store.addRecentUpload(fileRecord({ id: 'earlier' }));
      expect(signals()[0]?.aborted).toBe(false);

      log.length = 0;
      stop();
      expect(signals()[0]?.aborted).toBe(true);
      expect(store.getState()).toEqual({ queue: [], recentUploads: [] });

      settle(first);
      await done;

      expect(uploadFile).toHaveBeenCalledTimes(1);
      expect(uploaded).toEqual([]);
      // After the clearing, the run only empties the file cache as every run does at its end.
      expect(log).toEqual(['clear all', 'clear file cache']);
      expect(store.getState()).toEqual({ queue: [], recentUploads: [] });
    },
  );

  it('stops every run under way, and a run started afterwards goes on as usual', async () => {
    const first = deferred<FileRecord>();
    const { store, uploadFile, uploaded, run, stop, signals } = harness({ 'a.png': first });
    const stopped = run([png('a.png'), png('b.png')]);
    stop();
    first.reject(CANCELLED);
    await stopped;

    await run([png('c.png')]);

    expect(uploadFile.mock.calls.map(([file]) => file.name)).toEqual(['a.png', 'c.png']);
    expect(signals().map((signal) => signal?.aborted)).toEqual([true, false]);
    expect(uploaded.map((record) => record.id)).toEqual(['rec-c.png']);
    expect(store.getState().queue.map((item) => item.file.name)).toEqual(['c.png']);
  });
});

describe('queueAndUpload through the service client', () => {
  // The program's own client over the fake host: the bytes the host would be handed.
  function appWithUploads() {
    quietConsole();
    const app = createFakeApp();
    app.host.http.route(/\/api\/files\/upload$/, (request) => {
      const name = /filename="([^"]*)"/.exec(request.bodyText() ?? '')?.[1] ?? '';
      return json(fileRecord({ id: `rec-${app.host.http.requests.length}`, name }), 201);
    });
    return app;
  }

  it('sends names with quotes, accents and emoji, and an empty file, as a browser form does', async () => {
    const app = appWithUploads();
    const names = ['Zoë Ångström röntgen.png', 'smile 😀 🦷.pdf', 'say "cheese".png', 'empty.pdf'];
    const files = names.map((name, n) => png(name, n === 3 ? 0 : 3));

    await app.uploads.queueAndUpload(files, jane);

    const sent = app.host.http.requests.map((request) => request.bodyText() ?? '');
    // Raw UTF-8 in the quoted file name; a quote is written %22, as every browser writes it.
    expect(sent.map((body) => /filename="([^"]*)"/.exec(body)?.[1])).toEqual([
      'Zoë Ångström röntgen.png',
      'smile 😀 🦷.pdf',
      'say %22cheese%22.png',
      'empty.pdf',
    ]);
    expect(sent[3]).toMatch(/filename="empty\.pdf"\r\nContent-Type: image\/png\r\n\r\n\r\n--/);
    expect(app.uploadStore.getState().queue.map((item) => item.status)).toEqual([
      'completed',
      'completed',
      'completed',
      'completed',
    ]);
  });

  it('cancels the request under way in the host when stopped, and sends no other', async () => {
    const app = appWithUploads();
    const answer = deferred<FakeOutcome>();
    app.host.http.reply(() => answer.promise);
    const done = app.uploads.queueAndUpload([png('a.png'), png('b.png')], jane);
    await vi.waitFor(() => expect(app.host.http.requests).toHaveLength(1));

    app.uploads.stopAll();
    await done;

    expect(app.host.http.requests).toHaveLength(1);
    expect(app.host.http.requests[0]?.cancelled).toBe(true);
    expect(app.uploadStore.getState().queue).toEqual([]);
  });

  it('turns a file whose bytes can no longer be read into a failed row, before anything is sent', async () => {
    const app = appWithUploads();
    // What the web view does with a file deleted since the drop: reading its bytes fails.
    vi.spyOn(Blob.prototype, 'arrayBuffer').mockRejectedValueOnce(
      new DOMException('The object can not be found here.', 'NotFoundError'),
    );

    await app.uploads.queueAndUpload([png('gone.png'), png('here.png')], jane);

    expect(app.uploadStore.getState().queue.map((item) => [item.status, item.error])).toEqual([
      ['error', FILE_UNREADABLE],
      ['completed', undefined],
    ]);
    expect(app.host.http.requests).toHaveLength(1);
    expect(app.host.http.requests[0]?.bodyText()).toContain('filename="here.png"');
  });
});
