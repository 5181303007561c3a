import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { api, launchService, signIn, storedFiles, upload } from './helpers.js';

let service;
before(async () => {
  service = await launchService();
});
after(() => service?.stop());

test('fail-next answers the next matching request with the given status and body, once', async () => {
  const { token } = await signIn(service);
  await service.control('POST', '/__test/fail-next', {
    status: 503,
    body: { error: 'Down for maintenance' },
    path: '/api/patients',
  });
  // A request elsewhere is not the one that fails.
  assert.equal((await api(service, token, '/api/files')).status, 200);
  const failed = await api(service, token, '/api/patients/list');
  assert.equal(failed.status, 503);
  assert.deepEqual(failed.json, { error: 'Down for maintenance' });
  assert.equal((await api(service, token, '/api/patients/list')).status, 200);

  await service.control('POST', '/__test/fail-next', { status: 500, body: 'plain words' });
  const plain = await api(service, token, '/api/files');
  assert.equal(plain.status, 500);
  assert.equal(plain.text, 'plain words');

  // The answer of a session request for a token that better-auth no longer knows.
  await service.control('POST', '/__test/fail-next', { status: 200, body: null });
  const nothing = await api(service, token, '/api/auth/get-session');
  assert.equal(nothing.status, 200);
  assert.equal(nothing.text, 'null');
});

test('fail-next can let a number of matching requests through first', async () => {
  const { token } = await signIn(service);
  await service.control('POST', '/__test/fail-next', {
    status: 422,
    body: { error: 'Second one refused' },
    path: '/api/patients',
    after: 1,
  });
  assert.equal(
    (await api(service, token, '/api/files')).status,
    200,
    'another path is not counted',
  );
  assert.equal((await api(service, token, '/api/patients/list')).status, 200);
  const failed = await api(service, token, '/api/patients/list');
  assert.equal(failed.status, 422);
  assert.deepEqual(failed.json, { error: 'Second one refused' });
  assert.equal((await api(service, token, '/api/patients/list')).status, 200);
});

test('last-request reports the headers, query and multipart fields in order', async () => {
  const { token } = await signIn(service);
  const signInSeen = await service.control('GET', '/__test/last-request');
  assert.equal(signInSeen.path, '/api/auth/sign-in/email');
  assert.deepEqual(JSON.parse(signInSeen.bodyText), {
    email: 'demo@vantrell.test',
    password: 'demo-password-1',
  });

  await api(service, token, '/api/patients/list?page=2&limit=5&search=an+n', {
    headers: { 'content-type': 'application/json' },
  });
  const list = await service.control('GET', '/__test/last-request');
  assert.equal(list.method, 'GET');
  assert.equal(list.path, '/api/patients/list');
  assert.deepEqual(list.query, { page: '2', limit: '5', search: 'an n' });
  assert.equal(list.headers.authorization, `Bearer ${token}`);
  assert.equal(list.headers['content-type'], 'application/json');

  await upload(service, token, {
    bytes: Buffer.from('hello'),
    name: 'hello.pdf',
    type: 'application/pdf',
    patientId: 'bsd-patient-01',
  });
  const sent = await service.control('GET', '/__test/last-request');
  assert.equal(sent.status, 201);
  assert.deepEqual(sent.multipart, [
    { name: 'file', filename: 'hello.pdf', contentType: 'application/pdf', size: 5 },
    { name: 'patientId', value: 'bsd-patient-01', size: 14 },
  ]);
});

test('an upload refused by fail-next is still reported with its fields, and not stored', async () => {
  const { token } = await signIn(service);
  const before = await storedFiles(service);
  await service.control('POST', '/__test/fail-next', {
    status: 500,
    body: { error: 'Storage is full' },
    path: '/api/files/upload',
  });
  const result = await upload(service, token, {
    bytes: Buffer.from('abc'),
    name: 'x.png',
    type: 'image/png',
    patientId: 'bsd-patient-02',
  });
  assert.equal(result.status, 500);
  assert.equal(result.json.error, 'Storage is full');
  const seen = await service.control('GET', '/__test/last-request');
  assert.deepEqual(
    seen.multipart.map((part) => part.name),
    ['file', 'patientId'],
  );
  assert.deepEqual(await storedFiles(service), before);
});

test('reset puts the seed back: uploads are gone and old sessions end', async () => {
  const { token } = await signIn(service);
  // Earlier tests uploaded files too; the seed's own have fixed ids.
  const seeded = (await api(service, token, '/api/files?limit=100')).json.data
    .map((f) => f.id)
    .filter((id) => id.startsWith('bsd-'));
  const added = await upload(service, token, {
    bytes: Buffer.from('%PDF-1.4'),
    name: 'added.pdf',
    patientId: 'bsd-patient-01',
  });
  assert.equal(added.status, 201);
  await service.control('POST', '/__test/fail-next', { status: 500, path: '/api/files' });

  await service.control('POST', '/__test/reset');

  assert.equal((await api(service, token, '/api/files')).status, 401);
  const fresh = (await signIn(service)).token;
  const files = await api(service, fresh, '/api/files?limit=100');
  // The pending failure went with the reset.
  assert.equal(files.status, 200);
  assert.deepEqual(files.json.data.map((f) => f.id).sort(), [...seeded].sort());
  assert.equal((await api(service, fresh, '/api/patients/list')).json.pagination.total, 46);
  assert.ok(!(await storedFiles(service)).some((name) => name.includes(added.json.id)));
});

test('delay holds requests back without changing their answers', async () => {
  const { token } = await signIn(service);
  await service.control('POST', '/__test/delay', { ms: 300, path: '/api/patients' });
  // While the delayed request waits, an undelayed one is answered first.
  const order = [];
  await Promise.all([
    api(service, token, '/api/patients/list').then((r) => order.push(['patients', r.status])),
    api(service, token, '/api/files').then((r) => order.push(['files', r.status])),
  ]);
  assert.deepEqual(order, [
    ['files', 200],
    ['patients', 200],
  ]);
  await service.control('POST', '/__test/delay', { ms: 0 });
});

test('timings count the answered requests of each path and the time taken over them', async () => {
  const { token } = await signIn(service);
  const before = (await service.control('GET', '/__test/timings'))['/api/files/upload'] ?? {
    count: 0,
    ms: 0,
  };
  for (const name of ['a.pdf', 'b.pdf']) {
    const stored = await upload(service, token, {
      bytes: Buffer.from('%PDF-1.4'),
      name,
      patientId: 'bsd-patient-01',
    });
    assert.equal(stored.status, 201);
  }
  // A refusal made up by fail-next is no time of the service's own.
  await service.control('POST', '/__test/fail-next', { status: 500, path: '/api/files/upload' });
  await upload(service, token, { bytes: Buffer.from('x'), name: 'c.pdf', patientId: 'x' });
  const after = (await service.control('GET', '/__test/timings'))['/api/files/upload'];
  assert.equal(after.count, before.count + 2);
  assert.ok(after.ms > before.ms);
});
