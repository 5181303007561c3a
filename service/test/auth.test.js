import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, APP_ORIGIN, DEMO, launchService, signIn } from './helpers.js';

let service;
before(async () => {
  service = await launchService();
});
after(() => service?.stop());

describe('sign-in', () => {
  test('from the app origin answers the token and user and sets the session cookie', async () => {
    const { response, body } = await signIn(service);
    assert.equal(response.status, 200);
    assert.equal(body.user.email, DEMO.email);
    assert.equal(body.user.name, 'Dana Demo');
    assert.ok(body.token);
    const cookie = response.headers.get('set-cookie');
    assert.match(cookie, /(^|[ ,])better-auth\.session_token=[^;]+/);
  });

  test('from an untrusted origin is refused with 403 and an error member', async () => {
    const { response, body } = await signIn(service, DEMO, { origin: 'https://evil.example' });
    assert.equal(response.status, 403);
    assert.equal(typeof body.error, 'string');
    assert.equal(body.token, undefined);
    assert.equal(response.headers.get('set-cookie'), null);
  });

  test('a session cookie in the jar does not let a sign-in skip the origin check', async () => {
    const { token } = await signIn(service);
    const { response } = await signIn(service, DEMO, {
      origin: 'https://evil.example',
      cookie: `better-auth.session_token=${token}`,
    });
    assert.equal(response.status, 403);
  });

  test('with a wrong password or unknown e-mail is refused with 401', async () => {
    for (const credentials of [
      { email: DEMO.email, password: 'not-the-password' },
      { email: 'nobody@vantrell.test', password: DEMO.password },
    ]) {
      const { response, body } = await signIn(service, credentials);
      assert.equal(response.status, 401, credentials.email);
      assert.equal(typeof body.error, 'string');
      assert.equal(typeof body.message, 'string');
    }
  });

  test('accounts cannot be made through the service', async () => {
    const { token } = await signIn(service);
    const newcomer = { email: 'new@vantrell.test', password: 'password-123' };
    for (const authorization of [null, `Bearer ${token}`]) {
      const response = await fetch(`${service.url}/api/auth/sign-up/email`, {
        method: 'POST',
        headers: {
          'content-type': 'application/json',
          origin: APP_ORIGIN,
          ...(authorization ? { authorization } : {}),
        },
        body: JSON.stringify({ ...newcomer, name: 'New' }),
      });
      assert.ok(response.status >= 400, `sign-up answered ${response.status}`);
    }
    assert.equal((await signIn(service, newcomer)).response.status, 401);
  });
});

describe('bearer sessions', () => {
  test('the token of the session cookie, decoded, works as a bearer token', async () => {
    const { response } = await signIn(service);
    const match = /better-auth\.session_token=([^;]+)/.exec(response.headers.get('set-cookie'));
    const cookieToken = decodeURIComponent(match[1]);
    const session = await api(service, cookieToken, '/api/auth/get-session');
    assert.equal(session.status, 200);
    assert.equal(session.json.user.email, DEMO.email);
    const patients = await api(service, cookieToken, '/api/patients/list');
    assert.equal(patients.status, 200);
  });

  test('the body token answers the session, and the organization without choosing one', async () => {
    const { token } = await signIn(service);
    const session = await api(service, token, '/api/auth/get-session', {
      headers: { 'content-type': 'application/json' },
    });
    assert.equal(session.status, 200);
    assert.equal(session.json.user.email, DEMO.email);
    assert.ok(session.json.session.activeOrganizationId);

    const organization = await api(service, token, '/api/auth/organization/get-full-organization');
    assert.equal(organization.status, 200);
    assert.equal(organization.json.name, 'Bright Smile Dental');
    assert.equal(organization.json.id, session.json.session.activeOrganizationId);
  });

  test('every request but sign-in needs a live bearer session', async () => {
    const { token } = await signIn(service);
    const cases = [
      ['GET', '/api/auth/get-session'],
      ['GET', '/api/auth/organization/get-full-organization'],
      ['GET', '/api/patients/list'],
      ['GET', '/api/files'],
      ['POST', '/api/files/upload'],
      ['GET', '/api/files/bsd-file-01/download'],
    ];
    const credentials = [
      ['no header', {}],
      ['an unknown token', { authorization: 'Bearer not-a-session' }],
      ['a forged signature', { authorization: `Bearer ${token}.AAAA` }],
      ['another scheme', { authorization: `Basic ${token}` }],
      // The session cookie alone is not a bearer session.
      ['only the cookie', { cookie: `better-auth.session_token=${token}` }],
    ];
    for (const [method, path] of cases) {
      for (const [label, headers] of credentials) {
        const result = await api(service, null, path, { method, headers });
        assert.equal(result.status, 401, `${method} ${path} with ${label}`);
        assert.equal(typeof result.json?.error, 'string', `${method} ${path} with ${label}`);
      }
    }
  });

  test('a signed-out session no longer works', async () => {
    const { token } = await signIn(service);
    const out = await api(service, token, '/api/auth/sign-out', {
      method: 'POST',
      headers: { origin: APP_ORIGIN, 'content-type': 'application/json' },
      body: '{}',
    });
    assert.equal(out.status, 200);
    const after = await api(service, token, '/api/patients/list');
    assert.equal(after.status, 401);
  });
});

describe('settings', () => {
  let configured;
  before(async () => {
    configured = await launchService({
      env: {
        VANTRELL_SERVICE_TEST_CONTROLS: '',
        VANTRELL_TRUSTED_ORIGINS: 'https://portal.example',
        VANTRELL_DEMO_PASSWORD: 'another-password-2',
      },
    });
  });
  after(() => configured?.stop());

  test('the demo password and the trusted origins come from the environment', async () => {
    const wrong = await signIn(configured, DEMO, { origin: 'https://portal.example' });
    assert.equal(wrong.response.status, 401);
    const right = { email: DEMO.email, password: 'another-password-2' };
    assert.equal(
      (await signIn(configured, right, { origin: 'https://portal.example' })).response.status,
      200,
    );
    assert.equal((await signIn(configured, right, { origin: APP_ORIGIN })).response.status, 403);
  });

  test('the readiness check needs no session', async () => {
    const response = await fetch(`${configured.url}/healthz`);
    assert.equal(response.status, 200);
  });

  test('without the test setting there are no test controls', async () => {
    for (const [method, path] of [
      ['POST', '/__test/reset'],
      ['GET', '/__test/last-request'],
      ['POST', '/__test/fail-next'],
    ]) {
      const response = await fetch(`${configured.url}${path}`, { method });
      assert.equal(response.status, 404, path);
    }
  });
});
