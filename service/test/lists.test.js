import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, launchService, signIn } from './helpers.js';

let service;
let token;
before(async () => {
  service = await launchService();
  ({ token } = await signIn(service));
});
after(() => service?.stop());

const patients = (query = '') => api(service, token, `/api/patients/list?${query}`);
const files = (query = '') => api(service, token, `/api/files?${query}`);

function assertNewestFirst(rows) {
  const times = rows.map((row) => Date.parse(row.createdAt));
  assert.ok(
    times.every((t) => !Number.isNaN(t)),
    'createdAt parses as a date',
  );
  assert.deepEqual(
    times,
    [...times].sort((a, b) => b - a),
  );
}

describe('patients', () => {
  test('come 20 at a time by default, newest first, with the paging block', async () => {
    const { status, json } = await patients();
    assert.equal(status, 200);
    assert.equal(json.data.length, 20);
    assert.deepEqual(json.pagination, { page: 1, limit: 20, total: 46, totalPages: 3 });
    assertNewestFirst(json.data);
  });

  test('pages follow each other without gaps or repeats', async () => {
    const seen = [];
    for (let page = 1; page <= 5; page += 1) {
      const { json } = await patients(`page=${page}&limit=10`);
      assert.equal(json.pagination.totalPages, 5);
      seen.push(...json.data.map((p) => p.id));
    }
    assert.equal(seen.length, 46);
    assert.equal(new Set(seen).size, 46);
    const beyond = await patients('page=6&limit=10');
    assert.equal(beyond.status, 200);
    assert.deepEqual(beyond.json.data, []);
    assert.equal(beyond.json.pagination.total, 46);
  });

  test('a record has every member, in order, and the clinic is the organization', async () => {
    const { json } = await patients('search=BSD-1005');
    assert.equal(json.data.length, 1);
    const [patient] = json.data;
    assert.deepEqual(Object.keys(patient), [
      'id',
      'firstName',
      'lastName',
      'fullName',
      'dateOfBirth',
      'phone',
      'email',
      'externalId',
      'clinicId',
      'clinicName',
      'orderCount',
      'createdAt',
    ]);
    assert.equal(patient.fullName, 'Emma van der Berg');
    assert.equal(patient.clinicName, 'Bright Smile Dental');
    assert.equal(Number.isInteger(patient.orderCount), true);
    const organization = await api(service, token, '/api/auth/organization/get-full-organization');
    assert.equal(patient.clinicId, organization.json.id);
  });

  test('some patients have an external id and some have none', async () => {
    const { json } = await patients('limit=100');
    assert.ok(json.data.some((p) => p.externalId === null));
    assert.ok(json.data.some((p) => typeof p.externalId === 'string' && p.externalId !== ''));
  });

  test('two patients share a name, born on different days, one with an external id', async () => {
    const { json } = await patients('search=Nora%20Lindgren');
    assert.equal(json.data.length, 2);
    const [a, b] = json.data;
    assert.equal(a.fullName, b.fullName);
    assert.notEqual(a.id, b.id);
    assert.match(a.dateOfBirth, /^\d{4}-\d{2}-\d{2}$/);
    assert.match(b.dateOfBirth, /^\d{4}-\d{2}-\d{2}$/);
    assert.notEqual(a.dateOfBirth, b.dateOfBirth);
    assert.deepEqual(json.data.map((p) => p.externalId === null).sort(), [false, true]);
  });

  test('search matches first name, last name and external id without regard to case', async () => {
    const cases = [
      ['first name', 'olivia', ['Olivia Bennett']],
      ['last name, upper case', 'BENNETT', ['Olivia Bennett']],
      ['part of a last name with a blank', 'DER berg', ['Emma van der Berg']],
      ['first name with a blank', 'mary ann', ['Mary Ann Whitfield']],
      ['first and last name together', 'Liam Carter', ['Liam Carter']],
      ['external id, lower case', 'bsd-1002', ['Liam Carter']],
      ['letters beyond ASCII, other case', 'SØRENSEN', ['Zoë Sørensen']],
      ['surrounding blanks ignored', '  carter ', ['Liam Carter']],
      ['a LIKE wildcard is a plain character', '%', []],
      ['nothing matches', 'zzzz', []],
    ];
    for (const [reason, search, expected] of cases) {
      const { status, json } = await patients(`search=${encodeURIComponent(search)}`);
      assert.equal(status, 200, reason);
      assert.deepEqual(json.data.map((p) => p.fullName).sort(), expected, reason);
      assert.equal(json.pagination.total, expected.length, reason);
    }
  });

  test('a search shared by several patients pages over the matches only', async () => {
    const { json } = await patients('search=an&limit=5');
    assert.ok(json.pagination.total > 5);
    assert.equal(json.pagination.totalPages, Math.ceil(json.pagination.total / 5));
    for (const p of json.data) {
      const haystack = `${p.firstName} ${p.lastName} ${p.externalId ?? ''}`.toLowerCase();
      assert.ok(haystack.includes('an'), p.fullName);
    }
  });

  test('bad paging values are a 400 with a JSON error', async () => {
    const cases = [
      'page=0',
      'page=-1',
      'page=abc',
      'page=1.5',
      'limit=0',
      'limit=x',
      'limit=101',
      'page=',
    ];
    for (const query of cases) {
      for (const list of [patients, files]) {
        const { status, json } = await list(query);
        assert.equal(status, 400, query);
        assert.equal(typeof json.error, 'string', query);
      }
    }
  });
});

describe('files', () => {
  test('come newest first with the record members and the paging block', async () => {
    const { status, json } = await files('limit=100');
    assert.equal(status, 200);
    assert.ok(json.data.length >= 5);
    assert.equal(json.pagination.total, json.data.length);
    assertNewestFirst(json.data);
    const days = new Set(json.data.map((f) => f.createdAt.slice(0, 10)));
    assert.ok(days.size >= 3, 'spread over several days');
    for (const file of json.data) {
      assert.equal(typeof file.id, 'string');
      assert.equal(typeof file.name, 'string');
      assert.equal(Number.isInteger(file.size), true);
      assert.match(file.mimeType, /^[a-z]+\/[a-z0-9.+-]+$/i);
      assert.match(file.type, /^(image|document|model|dicom|archive|other)$/);
      assert.equal(typeof file.patientId, 'string');
      // A file without a patient has both patient members empty; any other has both.
      if (file.patientId === '') assert.equal(file.patientName, '', file.id);
      else assert.match(file.patientName, /\S \S/, file.id);
    }
    const pdf = json.data.find((f) => f.mimeType === 'application/pdf');
    assert.equal('thumbnailUrl' in pdf, false);
    const png = json.data.find((f) => f.mimeType === 'image/png');
    assert.equal(typeof png.thumbnailUrl, 'string');
  });

  test('filter by patient and by type', async () => {
    const all = (await files('limit=100')).json.data;
    const patientId = all[0].patientId;
    const ofPatient = await files(`patientId=${patientId}`);
    assert.deepEqual(
      ofPatient.json.data.map((f) => f.id),
      all.filter((f) => f.patientId === patientId).map((f) => f.id),
    );
    const documents = await files('type=document');
    assert.ok(documents.json.data.length > 0);
    assert.ok(documents.json.data.every((f) => f.type === 'document'));
    const both = await files(`patientId=${patientId}&type=image`);
    assert.ok(both.json.data.every((f) => f.patientId === patientId && f.type === 'image'));
    const unknown = await files('patientId=no-such-patient');
    assert.deepEqual(unknown.json, {
      data: [],
      pagination: { page: 1, limit: 20, total: 0, totalPages: 0 },
    });
  });
});
