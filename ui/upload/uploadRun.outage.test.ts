// The run through an outage: which failures are waited out and which fail the item, when the
// item is tried again, how a lost answer is looked up instead of sending the file twice, and
// Stop, Retry failed and sign-out.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CANCELLED, KindedFailure } from '../platform';
import { ServiceAnswerError } from '../service';
import type { FileRecord } from '../service';
import { deferred, fileRecord } from '../testing';
import type { Deferred } from '../testing';
import { FILE_UNREADABLE, STOPPED, createUploads } from './uploadRun';
import type { UploadPatient } from './uploadRun';
import { createUploadStore } from './uploadStore';

const jane: UploadPatient = { id: 'p1', firstName: 'Jane', lastName: 'Doe' };
const png = (name: string, size = 4) =>
  new File([new Uint8Array(size)], name, { type: 'image/png' });

const noAnswer = new KindedFailure('Failed to connect to localhost port 3000', 'no_answer');
const answerLost = new KindedFailure('Empty reply from server', 'answer_lost');
const answered = (status: number, text = `HTTP ${status}`) => new ServiceAnswerError(text, status);

// One try of an upload: answered with a new record, failed, or held until the test settles it.
type Try = 'ok' | { fail: unknown } | Deferred<FileRecord>;

const START = Date.parse('2026-12-18T09:00:00Z');

/**
 * A run over a real store, with uploads that answer each try of a file as scripted (then `ok`),
 * and a listing of the patient's latest files that the test sets. The page's timers are fake.
 */
function harness(script: Record<string, Try[]> = {}) {
  const store = createUploadStore();
  const tries: { name: string; at: number; signal: AbortSignal | undefined }[] = [];
  let made = 0;
  const uploadFile = vi.fn((file: File, patientId: string, signal?: AbortSignal) => {
    tries.push({ name: file.name, at: Date.now() - START, signal });
    const next = script[file.name]?.shift() ?? 'ok';
    if (next === 'ok') {
      made += 1;
      return Promise.resolve(
        fileRecord({ id: `rec-${made}`, name: file.name, size: file.size, patientId }),
      );
    }
    if ('fail' in next) return Promise.reject(next.fail);
    signal?.addEventListener('abort', () => next.reject(CANCELLED));
    return next.promise;
  });
  let latest: FileRecord[] = [];
  const listFiles = vi.fn(() => Promise.resolve({ data: latest, pagination: { totalPages: 1 } }));
  const uploads = createUploads({
    store,
    uploadFile,
    listFiles,
    clearFileCache: () => Promise.resolve(),
  });
  const published: string[] = [];
  uploads.onUploaded(({ record }) => published.push(record.id));
  return {
    store,
    uploads,
    uploadFile,
    listFiles,
    tries,
    published,
    /** The patient's latest files, as the service will list them from now on. */
    setLatest: (records: FileRecord[]) => {
      latest = records;
    },
    run: (files: File[]) => uploads.queueAndUpload(files, jane),
    rows: () =>
      store
        .getState()
        .queue.map((item) =>
          [item.file.name, item.status, item.error ?? item.result?.id].filter(Boolean).join(' '),
        ),
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: START });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('an outage', () => {
  it('keeps the item uploading and tries it again after 2, 4, 8 and 16 s, then every 30 s, while later items wait', async () => {
    const fails = Array.from({ length: 6 }, () => ({ fail: noAnswer }));
    const { uploads, tries, rows, run } = harness({ 'a.png': fails });
    const done = run([png('a.png'), png('b.png')]);

    await vi.advanceTimersByTimeAsync(0);
    expect(rows()).toEqual(['a.png uploading', 'b.png pending']);
    expect(uploads.connection.getState()).toEqual({ retryAt: START + 2_000 });

    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000 + 16_000 + 30_000 + 29_999);
    expect(rows()).toEqual(['a.png uploading', 'b.png pending']);
    expect(tries.map((t) => t.name)).toEqual(Array(6).fill('a.png'));

    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(tries.map((t) => [t.name, t.at])).toEqual([
      ['a.png', 0],
      ['a.png', 2_000],
      ['a.png', 6_000],
      ['a.png', 14_000],
      ['a.png', 30_000],
      ['a.png', 60_000],
      ['a.png', 90_000],
      ['b.png', 90_000],
    ]);
    expect(rows()).toEqual(['a.png completed rec-1', 'b.png completed rec-2']);
    expect(uploads.connection.getState()).toBeNull();
  });

  it.each([
    ['no answer at all', noAnswer],
    ['an answer lost after the body went out', answerLost],
    ['502', answered(502)],
    ['503', answered(503)],
    ['504', answered(504)],
  ])('waits out %s', async (_, reason) => {
    const { tries, rows, run } = harness({ 'a.png': [{ fail: reason }] });
    const done = run([png('a.png'), png('b.png')]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(rows()).toEqual(['a.png uploading', 'b.png pending']);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(tries.map((t) => t.name)).toEqual(['a.png', 'a.png', 'b.png']);
    expect(rows()).toEqual(['a.png completed rec-1', 'b.png completed rec-2']);
  });

  it.each([
    ['400', answered(400, 'Patient not found'), 'Patient not found'],
    ['401', answered(401, 'Unauthorized'), 'Unauthorized'],
    ['413', answered(413, 'File too large'), 'File too large'],
    ['422', answered(422, 'Unsupported file type'), 'Unsupported file type'],
    ['500', answered(500, 'Internal error'), 'Internal error'],
    ['a changed file', new KindedFailure('changed', 'file_changed'), FILE_UNREADABLE],
    ['a host failure of no kind', 'response body failed', 'Upload failed'],
  ])('fails the item at once on %s, and goes on with the next', async (_, reason, shown) => {
    const { uploads, tries, rows, run } = harness({ 'a.png': [{ fail: reason }] });
    await run([png('a.png'), png('b.png')]);
    expect(tries.map((t) => t.name)).toEqual(['a.png', 'b.png']);
    expect(rows()).toEqual([`a.png error ${shown}`, 'b.png completed rec-1']);
    expect(uploads.connection.getState()).toBeNull();
  });

  it('tries at once on Try now, and counts the next pause from there', async () => {
    const { uploads, tries, run } = harness({ 'a.png': [{ fail: noAnswer }, { fail: noAnswer }] });
    const done = run([png('a.png')]);
    await vi.advanceTimersByTimeAsync(500);
    uploads.connection.tryNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(tries.map((t) => t.at)).toEqual([0, 500]);
    expect(uploads.connection.getState()).toEqual({ retryAt: START + 500 + 4_000 });
    await vi.advanceTimersByTimeAsync(4_000);
    await done;
    expect(tries.map((t) => t.at)).toEqual([0, 500, 4_500]);
  });
});

describe('a lost answer', () => {
  it('takes the record the service made since the run began instead of sending the file again', async () => {
    const { tries, listFiles, published, rows, run, setLatest } = harness({
      'a.png': [{ fail: answerLost }],
    });
    const done = run([png('a.png', 10), png('b.png')]);
    await vi.advanceTimersByTimeAsync(0);
    // The service had stored it before the connection died.
    setLatest([
      fileRecord({ id: 'older', name: 'other.png', size: 10, createdAt: iso(START - 1_000) }),
      fileRecord({ id: 'stored', name: 'a.png', size: 10, createdAt: iso(START + 100) }),
    ]);
    await vi.advanceTimersByTimeAsync(2_000);
    await done;

    expect(listFiles).toHaveBeenCalledWith({ patientId: 'p1', limit: 50 });
    expect(tries.map((t) => t.name)).toEqual(['a.png', 'b.png']);
    expect(rows()).toEqual(['a.png completed stored', 'b.png completed rec-1']);
    expect(published).toEqual(['stored', 'rec-1']);
  });

  it.each([
    ['another size', { name: 'a.png', size: 11, createdAt: iso(START + 100) }],
    ['another name', { name: 'A.png', size: 10, createdAt: iso(START + 100) }],
    [
      'a record from well before the run',
      { name: 'a.png', size: 10, createdAt: iso(START - 600_000) },
    ],
  ])('sends the file again when the listing holds only %s', async (_, record) => {
    const { tries, rows, run, setLatest } = harness({ 'a.png': [{ fail: answerLost }] });
    setLatest([fileRecord({ id: 'elsewhere', patientId: 'p1', ...record })]);
    const done = run([png('a.png', 10)]);
    await vi.advanceTimersByTimeAsync(2_000);
    await done;
    expect(tries.map((t) => t.name)).toEqual(['a.png', 'a.png']);
    expect(rows()).toEqual(['a.png completed rec-1']);
  });

  it('never takes one record for two items of the same name and size', async () => {
    const { tries, rows, run, setLatest } = harness({ 'a.png': ['ok', { fail: answerLost }] });
    const done = run([png('a.png', 10), png('a.png', 10)]);
    await vi.advanceTimersByTimeAsync(0);
    // Only the first item's record is there: the second's upload never reached the service.
    setLatest([fileRecord({ id: 'rec-1', name: 'a.png', size: 10, createdAt: iso(START + 50) })]);
    await vi.advanceTimersByTimeAsync(2_000);
    await done;
    expect(tries.map((t) => t.name)).toEqual(['a.png', 'a.png', 'a.png']);
    expect(rows()).toEqual(['a.png completed rec-1', 'a.png completed rec-2']);
  });

  it('asks nothing when nothing went out, and sends nothing while the listing gets no answer either', async () => {
    const { tries, listFiles, rows, run } = harness({
      'a.png': [{ fail: noAnswer }, { fail: answerLost }],
    });
    const done = run([png('a.png')]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(listFiles).not.toHaveBeenCalled();
    listFiles.mockRejectedValueOnce(noAnswer);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(listFiles).toHaveBeenCalledTimes(1);
    expect(tries).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(8_000);
    await done;
    expect(listFiles).toHaveBeenCalledTimes(2);
    expect(tries).toHaveLength(3);
    expect(rows()).toEqual(['a.png completed rec-1']);
  });
});

describe('files an earlier run left unsent', () => {
  it('are looked for first, and only those the service does not have are sent', async () => {
    const { uploads, tries, rows, setLatest, store } = harness();
    // a.png went just before the program stopped, without the program hearing of it.
    setLatest([
      fileRecord({ id: 'stored', name: 'a.png', size: 10, createdAt: iso(START - 5_000) }),
    ]);
    const patient = { id: 'p1', name: 'Jane Doe', identifier: null };
    await uploads.queueKept([png('a.png', 10), png('b.png', 10)], patient, START - 60_000);
    expect(tries.map((t) => t.name)).toEqual(['b.png']);
    expect(rows()).toEqual(['a.png completed stored', 'b.png completed rec-1']);
    expect(store.getState().queue[0]).toMatchObject({ patientName: 'Jane Doe' });
  });
});

describe('Stop', () => {
  it('cancels the upload under way and fails it and every waiting item as stopped; the next run goes as usual', async () => {
    const held = deferred<FileRecord>();
    const { uploads, tries, rows, run } = harness({ 'a.png': [held] });
    const done = run([png('a.png'), png('b.png'), png('c.png')]);
    await vi.advanceTimersByTimeAsync(0);

    uploads.stop();
    expect(tries[0]?.signal?.aborted).toBe(true);
    expect(rows()).toEqual([
      `a.png error ${STOPPED}`,
      `b.png error ${STOPPED}`,
      `c.png error ${STOPPED}`,
    ]);
    await done;
    expect(tries).toHaveLength(1);

    await run([png('d.png')]);
    expect(rows().at(-1)).toBe('d.png completed rec-1');
  });

  it('ends a wait at once', async () => {
    const { uploads, tries, rows, run } = harness({ 'a.png': [{ fail: noAnswer }] });
    const done = run([png('a.png'), png('b.png')]);
    await vi.advanceTimersByTimeAsync(0);
    uploads.stop();
    await done;
    expect(uploads.connection.getState()).toBeNull();
    expect(rows()).toEqual([`a.png error ${STOPPED}`, `b.png error ${STOPPED}`]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries).toHaveLength(1);
  });

  it('stops a run waiting its turn behind another', async () => {
    const held = deferred<FileRecord>();
    const { uploads, tries, rows, run } = harness({ 'a.png': [held] });
    const first = run([png('a.png')]);
    const second = run([png('b.png')]);
    uploads.stop();
    await Promise.all([first, second]);
    expect(tries.map((t) => t.name)).toEqual(['a.png']);
    expect(rows()).toEqual([`a.png error ${STOPPED}`, `b.png error ${STOPPED}`]);
  });
});

describe('Retry failed', () => {
  it('sends the failed items again, in order, as new items at the end, leaving the rest be', async () => {
    const { uploads, store, tries, rows, run } = harness({
      'a.png': [{ fail: answered(500, 'Internal error') }],
      'c.png': [
        { fail: answered(413, 'File too large') },
        { fail: answered(413, 'Still too large') },
      ],
    });
    await run([png('a.png'), png('b.png'), png('c.png')]);
    const before = store.getState().queue;

    await uploads.retryFailed();

    const after = store.getState().queue;
    expect(rows()).toEqual([
      'b.png completed rec-1',
      'a.png completed rec-2',
      'c.png error Still too large',
    ]);
    // New items for the same files and patient.
    expect(after[1]?.file).toBe(before[0]?.file);
    expect(after[1]?.id).not.toBe(before[0]?.id);
    expect(after[1]?.patientName).toBe('Jane Doe');
    expect(tries.map((t) => t.name)).toEqual(['a.png', 'b.png', 'c.png', 'a.png', 'c.png']);
  });

  it('looks for a stopped upload among the patient’s files before sending it again', async () => {
    const held = deferred<FileRecord>();
    const { uploads, tries, rows, run, setLatest } = harness({ 'a.png': [held] });
    const done = run([png('a.png', 10), png('b.png')]);
    await vi.advanceTimersByTimeAsync(0);
    uploads.stop();
    await done;
    // The service had taken it before the cancellation.
    setLatest([fileRecord({ id: 'stored', name: 'a.png', size: 10, createdAt: iso(START + 5) })]);

    await uploads.retryFailed();

    expect(tries.map((t) => t.name)).toEqual(['a.png', 'b.png']);
    expect(rows()).toEqual(['a.png completed stored', 'b.png completed rec-1']);
  });
});

describe('sign-out', () => {
  it('ends a wait at once: nothing is sent again and the store is emptied', async () => {
    const { uploads, store, tries, run } = harness({ 'a.png': [{ fail: answerLost }] });
    const done = run([png('a.png'), png('b.png')]);
    await vi.advanceTimersByTimeAsync(0);
    uploads.stopAll();
    await done;
    expect(uploads.connection.getState()).toBeNull();
    expect(store.getState().queue).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries).toHaveLength(1);
  });
});

function iso(ms: number): string {
  return new Date(ms).toISOString();
}
