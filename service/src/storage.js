// The data folder: the database, the stored files, their thumbnails and uploads in progress.
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';

export function openStorage(dataDir) {
  const storage = {
    dataDir,
    databaseFile: path.join(dataDir, 'vantrell.db'),
    filesDir: path.join(dataDir, 'files'),
    thumbnailsDir: path.join(dataDir, 'thumbnails'),
    tmpDir: path.join(dataDir, 'tmp'),
    filePath: (id) => path.join(storage.filesDir, id),
    thumbnailPath: (id) => path.join(storage.thumbnailsDir, `${id}.jpg`),
    /** Empties the file folders (the database is emptied separately). */
    clearFiles() {
      for (const dir of [storage.filesDir, storage.thumbnailsDir, storage.tmpDir]) {
        rmSync(dir, { recursive: true, force: true });
        mkdirSync(dir, { recursive: true });
      }
    },
  };
  mkdirSync(dataDir, { recursive: true });
  for (const dir of [storage.filesDir, storage.thumbnailsDir]) mkdirSync(dir, { recursive: true });
  // An upload cut short by a crash or a kill leaves its temporary file here; none is worth keeping.
  rmSync(storage.tmpDir, { recursive: true, force: true });
  mkdirSync(storage.tmpDir, { recursive: true });
  return storage;
}
