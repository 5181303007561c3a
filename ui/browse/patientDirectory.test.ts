import { describe, expect, it } from 'vitest';

import { createFakeApp, json, quietConsole, TEST_BASE_URL } from '../testing';
import type { PatientPageRequest } from './patientDirectory';

describe('fetchPatientsPage', () => {
  // Each request alone, over an empty cache: the key its page is stored under and the request
  // that is sent.
  it.each<{ name: string; request: PatientPageRequest; key: string; query: string }>([
    {
      name: 'nothing given: the first page of 20, no search',
      request: {},
      key: 'p:1:20:',
      query: 'page=1&limit=20',
    },
    {
      name: 'null members take their defaults',
      request: { page: null, limit: null, search: null },
      key: 'p:1:20:',
      query: 'page=1&limit=20',
    },
    {
      name: 'a page, a limit and a search',
      request: { page: 3, limit: 50, search: 'Rodir' },
      key: 'p:3:50:Rodir',
      query: 'page=3&limit=50&search=Rodir',
    },
    {
      name: 'the search text is not case-folded',
      request: { search: 'smith' },
      key: 'p:1:20:smith',
      query: 'page=1&limit=20&search=smith',
    },
    {
      name: 'nor trimmed: a trailing blank is a search of its own',
      request: { search: 'smith ' },
      key: 'p:1:20:smith ',
      query: 'page=1&limit=20&search=smith+',
    },
    {
      name: 'a colon in the search stays a colon in the key',
      request: { search: 'a:b' },
      key: 'p:1:20:a:b',
      query: 'page=1&limit=20&search=a%3Ab',
    },
  ])('$name', async (c) => {
    const app = createFakeApp();
    quietConsole();
    app.host.http.route(/\/api\/patients\/list/, json({ data: [], pagination: { totalPages: 0 } }));

    await app.patientDirectory.fetchPatientsPage(c.request);

    expect(app.host.http.requests.map((r) => r.url)).toEqual([
      `${TEST_BASE_URL}/api/patients/list?${c.query}`,
    ]);
    expect(Object.keys(app.host.stores.contents('patient-cache.json') ?? {})).toEqual([c.key]);
  });
});
