import { describe, expect, it } from 'vitest';

import { createHandedFiles, HandedFile, handedIdOf } from './handedFiles';
import type { HandedFileInfo } from './handedFiles';
import { KindedFailure } from './hostFailure';

const scan: HandedFileInfo = {
  id: 7,
  name: 'scan.PDF',
  size: 5,
  lastModified: 1_700_000_000_000,
  type: null,
};
const noPlatformType = () => Promise.resolve(null);

describe('files dropped from the desktop', () => {
  it('stands for the file on disk until its bytes are read, then is a whole file', async () => {
    const reads: number[] = [];
    const files = createHandedFiles(
      () => Promise.resolve([scan]),
      (id) => {
        reads.push(id);
        return Promise.resolve([new Uint8Array([104, 101]), 'llo']);
      },
      noPlatformType,
    );
    const [dropped] = await files.takeDrop();
    expect(dropped).toBeInstanceOf(HandedFile);
    expect([dropped?.name, dropped?.size, dropped?.type, dropped?.lastModified]).toEqual([
      'scan.PDF',
      5,
      'application/pdf',
      scan.lastModified,
    ]);
    expect(reads).toEqual([]);

    const readable = await files.readable(dropped!);
    expect(reads).toEqual([7]);
    expect(readable).not.toBeInstanceOf(HandedFile);
    expect([readable.name, readable.type, readable.lastModified]).toEqual([
      'scan.PDF',
      'application/pdf',
      scan.lastModified,
    ]);
    expect(await readable.text()).toBe('hello');
  });

  it("gives a picked file without a type the platform's type, keeping what the host finds it by", async () => {
    const asked: unknown[] = [];
    const answers = [
      () => Promise.resolve('image/jpeg'),
      () => Promise.resolve(null),
      () => Promise.reject('the host is gone'),
    ];
    const files = createHandedFiles(
      () => Promise.reject('unused'),
      () => Promise.reject('unused'),
      (file) => {
        asked.push(file);
        return answers.shift()!();
      },
    );
    const scanned = new File(['jpeg'], 'scan', { lastModified: 1_700_000_000_000 });
    const typed = await files.typed(scanned);
    expect([typed.name, typed.type, typed.size, typed.lastModified]).toEqual([
      'scan',
      'image/jpeg',
      4,
      1_700_000_000_000,
    ]);
    expect(await typed.text()).toBe('jpeg');
    expect(asked).toEqual([{ name: 'scan', size: 4, lastModified: 1_700_000_000_000 }]);
    // No type from the host, or no answer at all: the file stays as the web view gave it.
    expect(await files.typed(scanned)).toBe(scanned);
    expect(await files.typed(scanned)).toBe(scanned);
    // A file that has a type is not asked about.
    const pdf = new File(['%PDF'], 'a.pdf', { type: 'application/pdf' });
    expect(await files.typed(pdf)).toBe(pdf);
    expect(asked).toHaveLength(3);
  });

  it('hands any other file on as it is', async () => {
    const files = createHandedFiles(
      () => Promise.reject('unused'),
      () => Promise.reject('unused'),
      noPlatformType,
    );
    const picked = new File(['x'], 'a.png');
    expect(await files.readable(picked)).toBe(picked);
  });

  it('fails a read the host refuses with the kind it named, or else as unreadable', async () => {
    const changed = new KindedFailure(
      'the file changed on disk since it was chosen',
      'file_changed',
    );
    const refusals: [unknown, unknown][] = [
      [changed, changed],
      ['not a file handed to the program', { name: 'NotReadableError' }],
      [new TypeError('Load failed'), { message: 'the file could not be read' }],
    ];
    for (const [refusal, failure] of refusals) {
      const files = createHandedFiles(
        () => Promise.resolve([scan]),
        () => Promise.reject(refusal),
        noPlatformType,
      );
      const [dropped] = await files.takeDrop();
      await expect(files.readable(dropped!)).rejects.toMatchObject(failure as object);
    }
  });

  it('is known by its claim ticket also after a form copied it, and no other file is', async () => {
    const reads: number[] = [];
    const files = createHandedFiles(
      () => Promise.resolve([scan]),
      (id) => {
        reads.push(id);
        return Promise.resolve(['hello']);
      },
      noPlatformType,
    );
    const [dropped] = await files.takeDrop();
    const form = new FormData();
    form.append('file', dropped!, dropped!.name);
    const copy = form.get('file') as File;
    expect(await handedIdOf(copy)).toBe(7);
    expect(await (await files.readable(copy)).text()).toBe('hello');
    expect(reads).toEqual([7]);

    for (const other of [new File(['vantrell-handed-file:x:7'], 'a'), new File([], 'b')]) {
      expect(await handedIdOf(other)).toBeNull();
    }
  });
});
