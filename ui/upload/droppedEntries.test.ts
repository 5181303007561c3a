import { describe, expect, it } from 'vitest';

import { deferred, entryOf, fileOf, fileTransfer, folder, unreadableFile } from '../testing';
import { entriesOfDrop, filesFromEntries } from './droppedEntries';
import type { DroppedEntry } from './droppedEntries';

const names = (files: readonly File[]) => files.map((file) => file.name);
const walk = (...fixtures: Parameters<typeof entryOf>[0][]) =>
  filesFromEntries(fixtures.map(entryOf));

describe('walking dropped entries', () => {
  it('puts the files of nested folders in place of each folder, in listing order', async () => {
    const files = await walk(
      fileOf('first.png'),
      folder('visit', [
        fileOf('x.png'),
        folder('scans', [fileOf('y.pdf'), folder('empty', []), fileOf('z.dcm')]),
        fileOf('w.stl'),
      ]),
      fileOf('last.zip'),
    );
    expect(names(files)).toEqual(['first.png', 'x.png', 'y.pdf', 'z.dcm', 'w.stl', 'last.zip']);
  });

  it('reads a folder whose reader answers in several batches to the end', async () => {
    const many = Array.from({ length: 7 }, (_, i) => fileOf(`f${i}.png`));
    const files = await walk(folder('many', many, { batchSize: 3 }));
    expect(names(files)).toEqual(names(many));
  });

  it('keeps the listing order when later files are read sooner', async () => {
    const slow = deferred<void>();
    const held: DroppedEntry & { file: (onFile: (file: File) => void) => void } = {
      name: 'slow.png',
      isFile: true,
      isDirectory: false,
      file: (onFile) => void slow.promise.then(() => onFile(fileOf('slow.png'))),
    };
    const walking = filesFromEntries([held, entryOf(fileOf('quick.png'))]);
    await Promise.resolve();
    slow.resolve();
    expect(names(await walking)).toEqual(['slow.png', 'quick.png']);
  });

  it.each([
    ['a file that cannot be read', [fileOf('a.png'), unreadableFile('gone.png')]],
    [
      'a folder that cannot be listed',
      [fileOf('a.png'), folder('locked', [], { unreadable: true })],
    ],
    ['a file deep in a folder', [folder('outer', [folder('inner', [unreadableFile('gone.pdf')])])]],
  ])('fails as a whole on %s', async (_, fixtures) => {
    await expect(walk(...fixtures)).rejects.toBeDefined();
  });

  it('fails on an entry that is neither a file nor a folder', async () => {
    const odd = { name: 'socket', isFile: false, isDirectory: false };
    await expect(filesFromEntries([odd])).rejects.toBeDefined();
  });
});

describe('the entries of a drop', () => {
  it('takes the file items in order and passes over the others', async () => {
    const transfer = fileTransfer([fileOf('a.png'), folder('b', [fileOf('c.pdf')])]);
    const link = { kind: 'string', getAsFile: () => null };
    const entries = entriesOfDrop({ ...transfer, items: [link, ...transfer.items] });
    expect(entries?.map((entry) => entry.name)).toEqual(['a.png', 'b']);
    expect(names(await filesFromEntries(entries ?? []))).toEqual(['a.png', 'c.pdf']);
  });

  it('takes a dropped file as handed over, though its entry cannot read it back', async () => {
    const pathless = entryOf(unreadableFile('made.png'));
    const item = {
      kind: 'file',
      webkitGetAsEntry: () => pathless,
      getAsFile: () => fileOf('made.png'),
    };
    const entries = entriesOfDrop({ types: ['Files'], items: [item] });
    expect(names(await filesFromEntries(entries ?? []))).toEqual(['made.png']);
  });

  it('opens a dropped folder through its entry, not the file the web view gives for it', async () => {
    const visit = folder('visit', [fileOf('x.png')]);
    const item = {
      kind: 'file',
      webkitGetAsEntry: () => entryOf(visit),
      getAsFile: () => fileOf('visit'),
    };
    const entries = entriesOfDrop({ types: ['Files'], items: [item] });
    expect(names(await filesFromEntries(entries ?? []))).toEqual(['x.png']);
  });

  it('falls back to the item’s file where the web view gives no entry', async () => {
    const item = { kind: 'file', getAsFile: () => fileOf('plain.png') };
    const entries = entriesOfDrop({ types: ['Files'], items: [item] });
    expect(names(await filesFromEntries(entries ?? []))).toEqual(['plain.png']);
  });

  it('falls back to the drop’s file list where there are no items', async () => {
    const entries = entriesOfDrop({ types: ['Files'], files: [fileOf('a.png'), fileOf('b.pdf')] });
    expect(names(await filesFromEntries(entries ?? []))).toEqual(['a.png', 'b.pdf']);
  });

  it('is unreadable when a file item gives neither an entry nor a file', () => {
    const item = { kind: 'file', webkitGetAsEntry: () => null, getAsFile: () => null };
    expect(entriesOfDrop({ types: ['Files'], items: [item] })).toBeNull();
  });
});
