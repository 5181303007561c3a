import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import Database from 'better-sqlite3';
import sharp from 'sharp';
import { api, download, launchService, OTHER, signIn, upload } from './helpers.js';

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** Whether the bytes are a PDF whose cross-reference table points at its objects. */
function checkPdf(bytes) {
  const text = bytes.toString('latin1');
  assert.ok(text.startsWith('%PDF-1.'), 'PDF header');
  assert.match(text, /%%EOF\n?$/);
  const xref = Number(/startxref\n(\d+)\n%%EOF/.exec(text)[1]);
  assert.equal(text.slice(xref, xref + 4), 'xref');
  const entries = [...text.slice(xref).matchAll(/^(\d{10}) 00000 n $/gm)];
  assert.ok(entries.length >= 4, 'objects listed in the cross-reference table');
  entries.forEach(([, offset], i) => {
    assert.equal(text.slice(Number(offset)).split('\n')[0], `${i + 1} 0 obj`);
  });
}

function checkStl(bytes) {
  const head = bytes.subarray(0, 6).toString('latin1');
  if (head === 'solid ') {
    const text = bytes.toString('latin1');
    assert.match(text, /endsolid \S+\n$/);
    assert.ok(text.includes('facet normal'));
  } else {
    const facets = bytes.readUInt32LE(80);
    assert.ok(facets > 0);
    assert.equal(bytes.length, 84 + 50 * facets, 'binary STL length');
  }
}

describe("the demo clinic's files", () => {
  let service;
  let token;
  let all;
  before(async () => {
    service = await launchService();
    ({ token } = await signIn(service));
    all = (await api(service, token, '/api/files?limit=100')).json;
  });
  after(() => service?.stop());

  const byId = (id) => all.data.find((f) => f.id === id);

  test('are at least 75, over at least 20 days, three History pages of 30', async () => {
    assert.ok(all.pagination.total >= 75, `${all.pagination.total} files`);
    assert.equal(all.data.length, all.pagination.total);
    const days = new Set(all.data.map((f) => f.createdAt.slice(0, 10)));
    assert.ok(days.size >= 20, `${days.size} days`);

    const paged = [];
    for (const page of [1, 2, 3]) {
      const { status, json } = await api(service, token, `/api/files?page=${page}&limit=30`);
      assert.equal(status, 200);
      assert.equal(json.pagination.totalPages, 3);
      assert.ok(json.data.length > 0, `page ${page} has rows`);
      paged.push(...json.data.map((f) => f.id));
    }
    assert.deepEqual(
      paged,
      all.data.map((f) => f.id),
    );
    const beyond = await api(service, token, '/api/files?page=4&limit=30');
    assert.deepEqual(beyond.json.data, []);
  });

  test('download whole, at their listed size and media type, as valid files of their kind', async () => {
    const kinds = new Set();
    for (const file of all.data) {
      const { status, headers, bytes } = await download(service, token, file.id);
      assert.equal(status, 200, file.id);
      assert.equal(headers.get('content-type'), file.mimeType, file.id);
      assert.equal(bytes.length, file.size, file.id);
      const mediaType = file.mimeType.toLowerCase();
      kinds.add(mediaType);
      if (mediaType === 'application/pdf') checkPdf(bytes);
      else if (mediaType === 'model/stl') checkStl(bytes);
      else {
        const meta = await sharp(bytes).metadata();
        assert.equal(`image/${meta.format}`, mediaType, file.id);
      }
    }
    assert.deepEqual([...kinds].sort(), [
      'application/pdf',
      'image/jpeg',
      'image/png',
      'model/stl',
    ]);
  });

  test('include large and small images, whose thumbnails are real and differ on each page', async () => {
    const sizes = [];
    for (const file of all.data.filter((f) => f.type === 'image')) {
      const { width, height } = await sharp(
        (await download(service, token, file.id)).bytes,
      ).metadata();
      sizes.push([width, height]);
    }
    assert.ok(
      sizes.some(([w, h]) => w * h >= 2400 * 1600),
      'an image of at least 2400 × 1600 pixels',
    );
    assert.ok(sizes.filter(([w, h]) => Math.max(w, h) <= 320).length >= 3, 'small images');

    for (const page of [1, 2, 3]) {
      const rows = (await api(service, token, `/api/files?page=${page}&limit=30`)).json.data;
      const seen = new Map();
      for (const file of rows.filter((f) => f.thumbnailUrl)) {
        const thumbnail = await download(service, token, file.id, { thumbnail: true });
        assert.equal(thumbnail.status, 200, file.id);
        const image = sharp(thumbnail.bytes);
        const { format, width, height } = await image.metadata();
        assert.equal(format, 'jpeg', file.id);
        assert.ok(Math.max(width, height) <= 256, file.id);
        const { channels } = await image.stats();
        assert.ok(
          channels.some((c) => c.stdev > 10),
          `${file.id}: a picture, not a flat colour`,
        );
        const hash = sha(thumbnail.bytes);
        assert.equal(seen.get(hash), undefined, `${file.id} repeats ${seen.get(hash)}`);
        seen.set(hash, file.id);
      }
    }
  });

  test('include a PNG without a thumbnail: 404 for the thumbnail, the whole file for the download', async () => {
    const png = byId('bsd-file-09');
    assert.equal(png.mimeType, 'image/png');
    assert.equal(png.type, 'image');
    assert.equal('thumbnailUrl' in png, false);
    const thumbnail = await download(service, token, png.id, { thumbnail: true });
    assert.equal(thumbnail.status, 404);
    assert.equal(typeof JSON.parse(thumbnail.bytes).error, 'string');
    const whole = await download(service, token, png.id);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('content-type'), 'image/png');
    assert.equal((await sharp(whole.bytes).metadata()).format, 'png');
  });

  test('include a file whose patient was removed, with empty patient members', async () => {
    const orphan = byId('bsd-file-10');
    assert.equal(orphan.patientId, '');
    assert.equal(orphan.patientName, '');
    // It is still the clinic's own file, and only the clinic's.
    assert.equal((await download(service, token, orphan.id)).status, 200);
    const images = (await api(service, token, '/api/files?type=image&limit=100')).json.data;
    assert.ok(images.some((f) => f.id === orphan.id));
    const removed = await api(service, token, '/api/files?patientId=bsd-patient-removed');
    assert.deepEqual(removed.json.data, []);

    const other = (await signIn(service, OTHER)).token;
    const theirs = (await api(service, other, '/api/files?limit=100')).json.data;
    assert.ok(!theirs.some((f) => f.id === orphan.id));
    assert.ok(theirs.every((f) => f.patientId && f.patientName));
    assert.equal((await download(service, other, orphan.id)).status, 404);
  });

  test('include a media type in mixed case, kept as stored', async () => {
    const file = byId('bsd-file-11');
    assert.equal(file.mimeType, 'image/JPEG');
    assert.equal(file.type, 'image');
    const whole = await download(service, token, file.id);
    assert.equal(whole.headers.get('content-type'), 'image/JPEG');
  });
});

describe('a data folder', () => {
  let dataDir;
  let service;
  before(async () => {
    dataDir = await mkdtemp(path.join(tmpdir(), 'vantrell-seed-test-'));
  });
  after(async () => {
    await service?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  async function start() {
    service = await launchService({ dataDir });
    const { token } = await signIn(service);
    const files = (await api(service, token, '/api/files?limit=100')).json;
    return { token, files };
  }

  test('keeps its uploads across restarts, and is seeded again once an older version made it', async () => {
    const first = await start();
    const seeded = first.files.pagination.total;
    const added = await upload(service, first.token, {
      bytes: Buffer.from('%PDF-1.4'),
      name: 'kept.pdf',
      patientId: 'bsd-patient-02',
    });
    assert.equal(added.status, 201);
    await service.stop();

    const again = await start();
    assert.equal(again.files.pagination.total, seeded + 1);
    await service.stop();

    // The first seed's tables: every file had a patient, and no seed version was recorded.
    const db = new Database(path.join(dataDir, 'vantrell.db'));
    db.exec(`
      DROP TABLE file;
      CREATE TABLE file (
        id TEXT PRIMARY KEY,
        organizationId TEXT NOT NULL REFERENCES organization(id) ON DELETE CASCADE,
        patientId TEXT NOT NULL REFERENCES patient(id) ON DELETE CASCADE,
        name TEXT NOT NULL, size INTEGER NOT NULL, mimeType TEXT NOT NULL, type TEXT NOT NULL,
        hasThumbnail INTEGER NOT NULL DEFAULT 0, createdAt TEXT NOT NULL);
      PRAGMA user_version = 0;`);
    db.close();

    const upgraded = await start();
    assert.match(service.output(), /seeded by an older version/);
    assert.equal(upgraded.files.pagination.total, seeded);
    assert.ok(!upgraded.files.data.some((f) => f.name === 'kept.pdf'));
    assert.equal(upgraded.files.data.find((f) => f.id === 'bsd-file-10').patientId, '');
  });
});
