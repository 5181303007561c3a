import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import sharp from 'sharp';
import { api, download, launchService, LIMIT, signIn, storedFiles, upload } from './helpers.js';

let service;
let token;
const patientId = 'bsd-patient-03';
before(async () => {
  service = await launchService();
  ({ token } = await signIn(service));
});
after(() => service?.stop());

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const png = (width, height) =>
  sharp({
    create: { width, height, channels: 4, background: { r: 200, g: 40, b: 90, alpha: 0.5 } },
  })
    .png()
    .toBuffer();

describe('the 25 MiB limit', () => {
  test('a file of exactly 26,214,400 bytes is stored whole', async () => {
    const bytes = randomBytes(LIMIT);
    const result = await upload(service, token, { bytes, name: 'scan.dcm', patientId });
    assert.equal(result.status, 201, result.text);
    assert.equal(result.json.size, LIMIT);
    assert.equal(result.json.type, 'dicom');
    const back = await download(service, token, result.json.id);
    assert.equal(back.status, 200);
    assert.equal(back.bytes.length, LIMIT);
    assert.equal(sha(back.bytes), sha(bytes));
  });

  test('one byte more is refused with 413 and leaves no file behind', async () => {
    const before = await storedFiles(service);
    const listed = (await api(service, token, '/api/files?limit=100')).json.pagination.total;
    const result = await upload(service, token, {
      bytes: randomBytes(LIMIT + 1),
      name: 'big.zip',
      type: 'application/zip',
      patientId,
    });
    assert.equal(result.status, 413);
    assert.equal(typeof result.json.error, 'string');
    assert.deepEqual(await storedFiles(service), before);
    assert.equal((await api(service, token, '/api/files?limit=100')).json.pagination.total, listed);
  });
});

describe('thumbnails', () => {
  test('a PNG gets a JPEG thumbnail of at most 256 px; the file itself comes back unchanged', async () => {
    const bytes = await png(1200, 600);
    const result = await upload(service, token, {
      bytes,
      name: 'x-ray.png',
      type: 'image/png',
      patientId,
    });
    assert.equal(result.status, 201, result.text);
    assert.equal(result.json.type, 'image');
    assert.equal(result.json.mimeType, 'image/png');
    assert.equal(typeof result.json.thumbnailUrl, 'string');

    const thumbnail = await download(service, token, result.json.id, { thumbnail: true });
    assert.equal(thumbnail.status, 200);
    assert.equal(thumbnail.headers.get('content-type'), 'image/jpeg');
    const meta = await sharp(thumbnail.bytes).metadata();
    assert.equal(meta.format, 'jpeg');
    assert.deepEqual([meta.width, meta.height], [256, 128]);

    const whole = await download(service, token, result.json.id);
    assert.equal(whole.headers.get('content-type'), 'image/png');
    assert.equal(sha(whole.bytes), sha(bytes));
  });

  test('a PDF gets none: no thumbnailUrl, and asking for its thumbnail is a 404', async () => {
    const bytes = Buffer.from('%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n');
    const result = await upload(service, token, {
      bytes,
      name: 'plan.pdf',
      type: 'application/pdf',
      patientId,
    });
    assert.equal(result.status, 201, result.text);
    assert.equal('thumbnailUrl' in result.json, false);
    assert.equal(result.json.type, 'document');
    const thumbnail = await download(service, token, result.json.id, { thumbnail: true });
    assert.equal(thumbnail.status, 404);
    const whole = await download(service, token, result.json.id);
    assert.equal(whole.headers.get('content-type'), 'application/pdf');
    assert.equal(sha(whole.bytes), sha(bytes));
  });

  test('an image that cannot be read is stored without a thumbnail', async () => {
    const result = await upload(service, token, {
      bytes: Buffer.from('these bytes are no PNG'),
      name: 'broken.png',
      type: 'image/png',
      patientId,
    });
    assert.equal(result.status, 201, result.text);
    assert.equal(result.json.type, 'image');
    assert.equal('thumbnailUrl' in result.json, false);
  });
});

describe('the upload answer', () => {
  test('is the new record itself, and the record is first in the lists', async () => {
    const result = await upload(service, token, {
      bytes: await png(40, 40),
      name: 'Zoë left side.png',
      type: 'image/png',
      patientId,
    });
    assert.equal(result.status, 201);
    const record = result.json;
    assert.equal(record.name, 'Zoë left side.png');
    assert.equal(record.patientId, patientId);
    assert.equal(record.patientName, 'Mary Ann Whitfield');
    assert.ok(!Number.isNaN(Date.parse(record.createdAt)));
    const latest = await api(service, token, '/api/files?limit=1');
    assert.deepEqual(latest.json.data[0], record);
    const ofPatient = await api(service, token, `/api/files?patientId=${patientId}&limit=1`);
    assert.deepEqual(ofPatient.json.data[0], record);
  });

  test('gives each kind of file its media type and category', async () => {
    const cases = [
      // [name, media type sent, expected mimeType, expected type]
      ['photo.JPG', 'image/jpeg', 'image/jpeg', 'image'],
      ['photo.jpeg', '', 'image/jpeg', 'image'],
      ['scan.tif', 'image/tiff', 'image/tiff', 'image'],
      ['scan.bmp', 'image/bmp', 'image/bmp', 'image'],
      [
        'plan.docx',
        '',
        'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
        'document',
      ],
      ['letter.doc', 'application/msword', 'application/msword', 'document'],
      ['crown.stl', 'application/octet-stream', 'model/stl', 'model'],
      ['crown.stl', 'model/stl', 'model/stl', 'model'],
      ['ct.dcm', '', 'application/dicom', 'dicom'],
      ['bundle.zip', 'application/zip', 'application/zip', 'archive'],
      ['notes.txt', 'text/plain', 'text/plain', 'other'],
      ['blob', '', 'application/octet-stream', 'other'],
    ];
    for (const [name, type, mimeType, category] of cases) {
      const result = await upload(service, token, {
        bytes: Buffer.from('x'),
        name,
        type,
        patientId,
      });
      assert.equal(result.status, 201, `${name}: ${result.text}`);
      assert.equal(result.json.mimeType, mimeType, name);
      assert.equal(result.json.type, category, name);
    }
  });

  test('an empty file is accepted', async () => {
    const result = await upload(service, token, {
      bytes: Buffer.alloc(0),
      name: 'empty.pdf',
      patientId,
    });
    assert.equal(result.status, 201, result.text);
    assert.equal(result.json.size, 0);
  });
});

describe('refused uploads', () => {
  test('answer a JSON error and keep nothing', async () => {
    const before = await storedFiles(service);
    const file = { bytes: Buffer.from('x'), name: 'a.pdf' };
    const cases = [
      ['no patientId', { ...file }, 400],
      ['an empty patientId', { ...file, patientId: '' }, 400],
      ['an unknown patient', { ...file, patientId: 'no-such-patient' }, 404],
      ['no file', { patientId }, 400],
    ];
    for (const [reason, input, status] of cases) {
      const result = await upload(service, token, input);
      assert.equal(result.status, status, reason);
      assert.equal(typeof result.json.error, 'string', reason);
    }
    const notMultipart = await api(service, token, '/api/files/upload', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ patientId }),
    });
    assert.equal(notMultipart.status, 400);
    assert.equal(typeof notMultipart.json.error, 'string');
    assert.deepEqual(await storedFiles(service), before);
  });
});

describe('downloads', () => {
  test('of a missing id answer 404 with a JSON error, as file and as thumbnail', async () => {
    for (const thumbnail of [false, true]) {
      const result = await download(service, token, 'no-such-file', { thumbnail });
      assert.equal(result.status, 404);
      assert.equal(typeof JSON.parse(result.bytes).error, 'string');
    }
  });

  test('of a seeded image with a thumbnail serve it', async () => {
    const seeded = (await api(service, token, '/api/files?type=image&limit=100')).json.data.filter(
      (f) => f.id.startsWith('bsd-') && f.thumbnailUrl,
    );
    assert.ok(seeded.length >= 2);
    for (const file of seeded) {
      const thumbnail = await download(service, token, file.id, { thumbnail: true });
      assert.equal(thumbnail.status, 200, file.name);
      assert.equal((await sharp(thumbnail.bytes).metadata()).format, 'jpeg');
    }
  });
});

describe('an upload cut off by the client', () => {
  test('leaves no temporary file behind', async () => {
    const { request } = await import('node:http');
    const { setTimeout: sleep } = await import('node:timers/promises');
    const before = await storedFiles(service);
    const boundary = 'cut-off-boundary';
    const head = Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="half.png"\r\n` +
        'Content-Type: image/png\r\n\r\n',
    );
    const req = request(`${service.url}/api/files/upload`, {
      method: 'POST',
      headers: {
        authorization: `Bearer ${token}`,
        'content-type': `multipart/form-data; boundary=${boundary}`,
        'content-length': String(head.length + 4 * 1024 * 1024),
      },
    });
    req.on('error', () => {});
    req.write(head);
    req.write(randomBytes(1024 * 1024));
    // Let the service start writing the temporary file, then hang up halfway.
    let started = false;
    for (let i = 0; i < 100 && !started; i += 1) {
      await sleep(20);
      started = (await storedFiles(service)).some((name) => name.startsWith('tmp/'));
    }
    assert.ok(started, 'the upload reached a temporary file');
    req.destroy();
    let after = await storedFiles(service);
    for (let i = 0; i < 100 && after.length !== before.length; i += 1) {
      await sleep(20);
      after = await storedFiles(service);
    }
    assert.deepEqual(after, before);
  });
});

describe('file names', () => {
  // A form writes a quote in a file name as %22; the name is stored as the user gave it.
  test('quotes, letters beyond ASCII and emoji arrive as they were', async () => {
    const name = 'bite "front" é😀.pdf';
    const result = await upload(service, token, {
      bytes: Buffer.from('%PDF-1.4\n'),
      name,
      type: 'application/pdf',
      patientId,
    });
    assert.equal(result.status, 201, result.text);
    assert.equal(result.json.name, name);
  });
});
