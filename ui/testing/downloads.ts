// The service's file downloads as the fake host answers them, and file records to list, for the
// gallery's tests.

import { vi } from 'vitest';

import type { FileRecord } from '../service';
import { deferred } from './async';
import type { FakeHost, FakeOutcome } from './fakeHost';

/** A file record with everything a row reads; an image with a thumbnail unless told otherwise. */
export function fileRecord(members: Partial<FileRecord> & { id: string }): FileRecord {
  return {
    name: `${members.id}.png`,
    size: 2048,
    mimeType: 'image/png',
    type: 'photo',
    createdAt: '2026-03-05T10:00:00.000Z',
    thumbnailUrl: `/thumbnails/${members.id}.webp`,
    patientId: 'p1',
    patientName: 'Grace Hopper',
    ...members,
  };
}

/**
 * A PDF's record: its row shows a document square and downloads nothing, so a view test that only
 * lists files needs no answers for downloads.
 */
export function documentRecord(members: Partial<FileRecord> & { id: string }): FileRecord {
  return fileRecord({
    name: `${members.id}.pdf`,
    mimeType: 'application/pdf',
    type: 'document',
    thumbnailUrl: null,
    ...members,
  });
}

/** The local URL a view gets for a download of the file's thumbnail or of its whole file. */
export function downloadedUrl(id: string, thumbnail: boolean): string {
  return `blob:${id}/${thumbnail ? 'thumbnail' : 'whole'}`;
}

export interface FakeDownload {
  id: string;
  /** Whether the service was asked for the thumbnail (`?thumbnail=true`). */
  thumbnail: boolean;
  /** Answers a held download with the image. */
  succeed(): void;
  /** Answers a held download with an error status. */
  fail(): void;
}

export interface FakeDownloads {
  /** Every download asked for, in order. */
  readonly requests: FakeDownload[];
  /** What was asked for, as `id/thumbnail` or `id/whole`, in order. */
  asked(): string[];
  /** The local URLs released so far, in order. */
  revoked(): string[];
}

/** The length of every downloaded image, for tests of the image caches' budgets. */
export const IMAGE_BYTES = 10;

const DOWNLOAD = /\/api\/files\/([^/?]+)\/download(\?thumbnail=true)?$/;

/**
 * Answers every file download from now on: at once with an image, or, when `held`, only once the
 * test settles it. The local URL of each answer is `downloadedUrl(id, thumbnail)`, and the image
 * is `IMAGE_BYTES` long.
 */
export function answerDownloads(host: FakeHost, { held = false } = {}): FakeDownloads {
  // The client makes the local URL from the answer's bytes and content type; the type carries
  // the file and the part, so the URL tells which download an image came from.
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const [, id = '', part = ''] = /file=([^;]+);part=(\w+)/.exec((blob as Blob).type) ?? [];
    return `blob:${id}/${part}`;
  });
  const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});

  const requests: FakeDownload[] = [];
  host.http.route(DOWNLOAD, (request) => {
    const [, rawId = '', query] = DOWNLOAD.exec(request.url) ?? [];
    const id = decodeURIComponent(rawId);
    const thumbnail = query !== undefined;
    const answer = deferred<FakeOutcome>();
    const image: FakeOutcome = {
      status: 200,
      headers: [['Content-Type', `image/png;file=${id};part=${thumbnail ? 'thumbnail' : 'whole'}`]],
      body: 'x'.repeat(IMAGE_BYTES),
    };
    requests.push({
      id,
      thumbnail,
      succeed: () => answer.resolve(image),
      fail: () => answer.resolve({ status: 500, body: '{"error":"Storage unavailable"}' }),
    });
    if (!held) answer.resolve(image);
    return answer.promise;
  });

  return {
    requests,
    asked: () => requests.map((r) => `${r.id}/${r.thumbnail ? 'thumbnail' : 'whole'}`),
    revoked: () => revoke.mock.calls.map(([url]) => url),
  };
}
