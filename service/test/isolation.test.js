import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { api, download, launchService, OTHER, signIn, storedFiles, upload } from './helpers.js';

let service;
let demo;
let other;
let otherPatient;
let otherFile;
before(async () => {
  service = await launchService();
  demo = (await signIn(service)).token;
  other = (await signIn(service, OTHER)).token;
  otherPatient = (await api(service, other, '/api/patients/list')).json.data[0];
  otherFile = (await api(service, other, '/api/files')).json.data[0];
});
after(() => service?.stop());

test('each user sees the organization of their own membership', async () => {
  const mine = await api(service, demo, '/api/auth/organization/get-full-organization');
  const theirs = await api(service, other, '/api/auth/organization/get-full-organization');
  assert.equal(mine.json.name, 'Bright Smile Dental');
  assert.equal(theirs.json.name, 'Harbor View Orthodontics');
  assert.ok(otherPatient && otherFile, 'the second organization has patients and files');
  assert.equal(otherPatient.clinicName, 'Harbor View Orthodontics');
});

test("another organization's patients and files never appear in lists", async () => {
  const patients = await api(service, demo, '/api/patients/list?limit=100');
  const files = await api(service, demo, '/api/files?limit=100');
  assert.ok(!patients.json.data.some((p) => p.id === otherPatient.id));
  assert.ok(!files.json.data.some((f) => f.id === otherFile.id));
  assert.ok(patients.json.data.every((p) => p.clinicName === 'Bright Smile Dental'));

  // Searching for the other clinic's patient by name or id finds nothing.
  for (const search of [otherPatient.lastName, otherPatient.id]) {
    const found = await api(
      service,
      demo,
      `/api/patients/list?search=${encodeURIComponent(search)}`,
    );
    assert.deepEqual(found.json.data, [], search);
  }
  const byPatient = await api(service, demo, `/api/files?patientId=${otherPatient.id}`);
  assert.equal(byPatient.status, 200);
  assert.deepEqual(byPatient.json.data, []);
});

test("another organization's file is not found, as file or thumbnail", async () => {
  assert.ok(otherFile.thumbnailUrl, 'the chosen file has a thumbnail');
  for (const thumbnail of [false, true]) {
    const result = await download(service, demo, otherFile.id, { thumbnail });
    assert.equal(result.status, 404);
    assert.match(result.headers.get('content-type'), /application\/json/);
    assert.equal(typeof JSON.parse(result.bytes).error, 'string');
  }
  const own = await download(service, other, otherFile.id);
  assert.equal(own.status, 200);
});

test("an upload for another organization's patient is refused and nothing is kept", async () => {
  const before = await storedFiles(service);
  const result = await upload(service, demo, {
    bytes: Buffer.from('%PDF-1.4 not much'),
    name: 'note.pdf',
    type: 'application/pdf',
    patientId: otherPatient.id,
  });
  assert.equal(result.status, 404);
  assert.equal(typeof result.json.error, 'string');
  assert.deepEqual(await storedFiles(service), before);
  const theirs = await api(service, other, `/api/files?patientId=${otherPatient.id}&limit=100`);
  assert.ok(!theirs.json.data.some((f) => f.name === 'note.pdf'));
});
