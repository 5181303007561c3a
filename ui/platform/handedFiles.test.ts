import { describe, expect, it } from 'vitest';

import { createHandedFiles, HandedFile, handedIdOf } from './handedFiles';
import type { HandedFileInfo } from './handedFiles';

const scan: HandedFileInfo = { id: 7, name: 'scan.PDF', size: 5, lastModified: 1_700_000_000_000 };

describe('files dropped from the desktop', () => {
  it('stands for the file on disk until its bytes are read, then is a whole file', async () => {
    const reads: number[] = [];
    const files = createHandedFiles(
      () => Promise.resolve([scan]),
      (id) => {
        reads.push(id);
        return Promise.resolve([new Uint8Array([104, 101]), 'llo']);
      },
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

  it('hands any other file on as it is', async () => {
    const files = createHandedFiles(
      () => Promise.reject('unused'),
      () => Promise.reject('unused'),
    );
    const picked = new File(['x'], 'a.png');
    expect(await files.readable(picked)).toBe(picked);
  });

  it('fails a read the host refuses as a file that cannot be read', async () => {
    const files = createHandedFiles(
      () => Promise.resolve([scan]),
      () => Promise.reject('the file changed on disk since it was chosen'),
    );
    const [dropped] = await files.takeDrop();
    await expect(files.readable(dropped!)).rejects.toMatchObject({
      name: 'NotReadableError',
      message: 'the file changed on disk since it was chosen',
    });
  });

  it('is known by its claim ticket also after a form copied it, and no other file is', async () => {
    const reads: number[] = [];
    const files = createHandedFiles(
      () => Promise.resolve([scan]),
      (id) => {
        reads.push(id);
        return Promise.resolve(['hello']);
      },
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
