import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { KindedFailure } from '../platform';
import { ServiceAnswerError } from '../service';
import type { Organization } from '../service';
import {
  ada,
  answerAuth,
  bea,
  clinic,
  createFakeApp,
  deferred,
  json,
  quietConsole,
} from '../testing';
import type { Deferred, FakeAnswer, FakeAppOptions, FakeReply } from '../testing';
import type { AuthState } from './authStore';
import { createSession, loginFailureMessage, RESTORE_GUARD_MS } from './session';
import type { Session, SignedInAccount } from './session';

/** A short, comparable name for a session state. */
function label(state: AuthState): string {
  if (state.isLoading) return 'restoring';
  if (!state.token) return 'signed out';
  const who = state.user ? state.user.name || state.user.email : 'nobody';
  return `${state.token}: ${who}`;
}

// The program's own pieces over a fake host, with a trace of every session state they go through.
function rig(options: FakeAppOptions = {}) {
  const { host, authStore: auth, service, session, vault, settings } = createFakeApp(options);

  const failStore = (command: 'store_open' | 'store_set' | 'store_delete', failure: string) =>
    host.handle(command, () => {
      throw failure;
    });

  const trace: string[] = [];
  auth.subscribe(() => trace.push(label(auth.getState())));

  const { warn, error } = quietConsole();

  const requested = (pattern: RegExp) => host.http.requests.filter((r) => pattern.test(r.url));
  const commands = (name: string) => host.calls.filter((c) => c.command === name);

  return {
    host,
    auth,
    service,
    session,
    vault,
    settings,
    failStore,
    trace,
    warn,
    error,
    requested,
    commands,
  };
}

type Rig = ReturnType<typeof rig>;

describe('autoLogin', () => {
  const cases: {
    name: string;
    options: FakeAppOptions;
    session?: FakeReply;
    organization?: FakeReply;
    storeOpen?: string;
    trace: string[];
    organizationHeld: Organization | null;
    warnings: unknown[][];
  }[] = [
    {
      name: 'first start, no remembered e-mail: signed out without a word',
      options: {},
      trace: ['signed out'],
      organizationHeld: null,
      warnings: [],
    },
    {
      name: 'an empty remembered e-mail counts as none',
      options: { email: '', vault: { '': 'tok-0' } },
      trace: ['signed out'],
      organizationHeld: null,
      warnings: [],
    },
    {
      name: 'a remembered e-mail without a vault entry: signed out without a word',
      options: { email: 'ada@clinic.example' },
      trace: ['signed out'],
      organizationHeld: null,
      warnings: [],
    },
    {
      name: 'an empty stored token counts as none',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': '' } },
      trace: ['signed out'],
      organizationHeld: null,
      warnings: [],
    },
    {
      name: 'a stored token that the service accepts: the e-mail first, then the real user',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      session: json({ user: ada, session: {} }),
      organization: json(clinic),
      trace: ['tok-1: ada@clinic.example', 'tok-1: Ada Lovelace', 'tok-1: Ada Lovelace'],
      organizationHeld: clinic,
      warnings: [],
    },
    {
      name: 'a failed organization request leaves the user signed in without a name in the header',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      session: json({ user: ada }),
      organization: json({ error: 'Forbidden' }, 403),
      trace: ['tok-1: ada@clinic.example', 'tok-1: Ada Lovelace'],
      organizationHeld: null,
      warnings: [],
    },
    {
      name: 'a stored token that the service rejects: signed in for a moment, then signed out',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-old' } },
      session: json(null),
      trace: ['tok-old: ada@clinic.example', 'signed out'],
      organizationHeld: null,
      warnings: [['Auto-login failed:', expect.any(Error)]],
    },
    {
      name: 'a failed session request signs out',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      session: json({ error: 'Internal' }, 500),
      trace: ['tok-1: ada@clinic.example', 'signed out'],
      organizationHeld: null,
      warnings: [['Auto-login failed:', new ServiceAnswerError('Internal', 500)]],
    },
    {
      name: 'the service cannot be reached: the bridge text is logged',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      session: { reject: 'could not connect to server' },
      trace: ['tok-1: ada@clinic.example', 'signed out'],
      organizationHeld: null,
      warnings: [['Auto-login failed:', 'could not connect to server']],
    },
    {
      name: 'no answer from the service: the bridge text is logged without its kind',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      session: { reject: new KindedFailure("Couldn't connect to server", 'no_answer') },
      trace: ['tok-1: ada@clinic.example', 'signed out'],
      organizationHeld: null,
      warnings: [['Auto-login failed:', "Couldn't connect to server"]],
    },
    {
      name: 'settings that cannot be opened: signed out with a warning',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      storeOpen: 'store refused',
      trace: ['signed out'],
      organizationHeld: null,
      warnings: [['Auto-login failed:', 'store refused']],
    },
  ];

  it.each(cases)('$name', async (c) => {
    const r = rig(c.options);
    if (c.storeOpen) r.failStore('store_open', c.storeOpen);
    answerAuth(r.host, { session: c.session, organization: c.organization });

    await r.session.autoLogin().done;

    expect(r.trace).toEqual(c.trace);
    expect(r.auth.getState().organization).toEqual(c.organizationHeld);
    expect(r.warn.mock.calls).toEqual(c.warnings);
    expect(r.error).not.toHaveBeenCalled();
  });

  it('looks the token up under the remembered e-mail and sends it with the session request', async () => {
    const r = rig({ email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } });
    answerAuth(r.host, { session: json({ user: ada }), organization: json(clinic) });

    await r.session.autoLogin().done;

    expect(r.commands('get_credentials').map((c) => c.args)).toEqual([
      { email: 'ada@clinic.example' },
    ]);
    expect(r.requested(/get-session$/)[0]?.header('authorization')).toBe('Bearer tok-1');
  });

  it('a vault read that fails signs out with a warning', async () => {
    const r = rig({ email: 'ada@clinic.example' });
    r.host.handle('get_credentials', () => {
      throw 'Couldn\u2019t access platform secure storage';
    });

    await r.session.autoLogin().done;

    expect(r.trace).toEqual(['signed out']);
    expect(r.warn.mock.calls).toEqual([
      ['Auto-login failed:', 'Couldn\u2019t access platform secure storage'],
    ]);
  });
});

describe('the e-mail offered to the sign-in form', () => {
  it.each([
    {
      name: 'none before a restore has run',
      options: {},
      restore: false,
      offered: '',
    },
    { name: 'none when nothing is remembered', options: {}, restore: true, offered: '' },
    {
      name: 'the remembered e-mail when no token is stored for it',
      options: { email: 'ada@clinic.example' },
      restore: true,
      offered: 'ada@clinic.example',
    },
    {
      name: 'the remembered e-mail when the service no longer takes its token',
      options: { email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } },
      session: json({ error: 'Unauthorized' }, 401),
      restore: true,
      offered: 'ada@clinic.example',
    },
  ])('is $name', async (c) => {
    const r = rig(c.options);
    answerAuth(r.host, { session: c.session ?? json(null), organization: json(clinic) });
    if (c.restore) await r.session.autoLogin().done;
    expect(r.session.rememberedEmail()).toBe(c.offered);
  });

  it('is none after a sign-out, even one whose clean-up failed', async () => {
    const r = rig({ email: 'ada@clinic.example' });
    await r.session.autoLogin().done;
    r.auth.setAuth('tok-1', ada);
    r.host.handle('delete_credentials', () => {
      throw 'keyring locked';
    });
    await r.session.signOut();
    // The e-mail is still on disk, but the next person at the computer is not offered it.
    expect(r.settings()).toEqual({ email: 'ada@clinic.example' });
    expect(r.session.rememberedEmail()).toBe('');
  });
});

describe('autoLogin with a vault read that hangs', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function hangingVault() {
    const r = rig({ email: 'ada@clinic.example' });
    const read = deferred<string | null>();
    r.host.handle('get_credentials', () => read.promise);
    answerAuth(r.host, { session: json({ user: ada }), organization: json(clinic) });
    return { r, read };
  }

  it('keeps the spinner for the guard time, then shows the sign-in screen', async () => {
    const { r } = hangingVault();
    r.session.autoLogin();

    await vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS - 1);
    expect(r.auth.getState().isLoading).toBe(true);
    expect(r.warn).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(1);
    expect(r.trace).toEqual(['signed out']);
    expect(r.warn.mock.calls).toEqual([['Auto-login timed out']]);
  });

  it.each([
    {
      late: 'a token',
      outcome: (read: Deferred<string | null>) => read.resolve('tok-1'),
      trace: [
        'signed out',
        'tok-1: ada@clinic.example',
        'tok-1: Ada Lovelace',
        'tok-1: Ada Lovelace',
      ],
      warnings: [['Auto-login timed out']],
    },
    {
      late: 'nothing',
      outcome: (read: Deferred<string | null>) => read.resolve(null),
      trace: ['signed out', 'signed out'],
      warnings: [['Auto-login timed out']],
    },
    {
      late: 'a failure',
      outcome: (read: Deferred<string | null>) => read.reject('keyring locked'),
      trace: ['signed out', 'signed out'],
      warnings: [['Auto-login timed out'], ['Auto-login failed:', 'keyring locked']],
    },
  ])('still applies its outcome when it yields $late after the guard', async (c) => {
    const { r, read } = hangingVault();
    const run = r.session.autoLogin();
    await vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS);

    c.outcome(read);
    await run.done;

    expect(r.trace).toEqual(c.trace);
    expect(r.warn.mock.calls).toEqual(c.warnings);
  });

  it('does nothing when the guard fires after the restore settled', async () => {
    const r = rig({ email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-1' } });
    answerAuth(r.host, { session: json({ user: ada }), organization: json(clinic) });
    await r.session.autoLogin().done;
    const seen = r.trace.length;

    await vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS * 2);
    expect(r.trace).toHaveLength(seen);
    expect(r.warn).not.toHaveBeenCalled();
  });

  it('a cancelled run clears its guard and applies no token', async () => {
    const { r, read } = hangingVault();
    const run = r.session.autoLogin();
    run.cancel();

    await vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS * 2);
    expect(r.warn).not.toHaveBeenCalled();

    read.resolve('tok-1');
    await run.done;
    expect(r.trace).toEqual(['signed out']);
    expect(r.requested(/get-session$/)).toHaveLength(0);
  });
});

describe('a late restore against a change made by hand', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // The restore waits at one of its two slow steps until the guard has fired and the user has
  // acted; then that step completes with the given outcome.
  const cases: {
    name: string;
    waitsAt: 'vault' | 'session';
    late: FakeAnswer | { reject: string } | string;
  }[] = [
    { name: 'the vault yields the old token', waitsAt: 'vault', late: 'tok-old' },
    {
      name: 'the session answer accepts the old token',
      waitsAt: 'session',
      late: json({ user: ada }),
    },
    { name: 'the session answer rejects the old token', waitsAt: 'session', late: json(null) },
    { name: 'the session request fails', waitsAt: 'session', late: { reject: 'timed out' } },
  ];

  function lateRestore(waitsAt: 'vault' | 'session') {
    const r = rig({ email: 'ada@clinic.example', vault: { 'ada@clinic.example': 'tok-old' } });
    const vaultRead = deferred<string | null>();
    const sessionAnswer = deferred<FakeAnswer | { reject: string }>();
    if (waitsAt === 'vault') r.host.handle('get_credentials', () => vaultRead.promise);
    answerAuth(r.host, {
      session: waitsAt === 'vault' ? json({ user: ada }) : () => sessionAnswer.promise,
      organization: json(clinic),
      signIn: json({ token: 'tok-new', user: bea }),
    });
    return { r, vaultRead, sessionAnswer };
  }

  it.each(cases)('a sign-in through the form wins when $name', async (c) => {
    const { r, vaultRead, sessionAnswer } = lateRestore(c.waitsAt);
    const run = r.session.autoLogin();
    await vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS);
    if (c.waitsAt === 'session') expect(r.auth.getState().token).toBe('tok-old');

    await expect(r.session.login('bea@clinic.example', 'secret')).resolves.toEqual({ ok: true });
    const settled = r.trace.length;
    const sessionRequests = r.requested(/get-session$/).length;

    if (typeof c.late === 'string') vaultRead.resolve(c.late);
    else sessionAnswer.resolve(c.late);
    await run.done;

    // Nothing after the sign-in: no old token, no sign-out, not even a further request.
    expect(r.trace.slice(settled)).toEqual([]);
    expect(r.auth.getState()).toMatchObject({ token: 'tok-new', user: bea, organization: clinic });
    expect(r.requested(/get-session$/)).toHaveLength(sessionRequests);
  });

  it('a sign-out of the provisional session is not undone by the late session answer', async () => {
    const { r, sessionAnswer } = lateRestore('session');
    const run = r.session.autoLogin();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.trace).toEqual(['tok-old: ada@clinic.example']);

    await r.session.signOut();
    sessionAnswer.resolve(json({ user: ada }));
    await run.done;

    expect(r.trace).toEqual(['tok-old: ada@clinic.example', 'signed out']);
  });

  it('a failed sign-in through the form leaves the late restore to finish', async () => {
    const { r, vaultRead } = lateRestore('vault');
    r.host.http.reply(json({ message: 'Invalid email or password' }, 401));
    const run = r.session.autoLogin();
    await vi.advanceTimersByTimeAsync(RESTORE_GUARD_MS);

    await r.session.login('bea@clinic.example', 'wrong');
    vaultRead.resolve('tok-old');
    await run.done;

    expect(r.auth.getState()).toMatchObject({ token: 'tok-old', user: ada, organization: clinic });
  });
});

describe('login', () => {
  it('stores the token under the typed e-mail, signs in, then loads the organization', async () => {
    const r = rig();
    answerAuth(r.host, { signIn: json({ token: 'tok-1', user: ada }), organization: json(clinic) });

    await expect(r.session.login('ada@clinic.example', 'pw')).resolves.toEqual({ ok: true });

    expect(r.commands('store_credentials').map((c) => c.args)).toEqual([
      { email: 'ada@clinic.example', token: 'tok-1' },
    ]);
    expect(r.trace).toEqual(['tok-1: Ada Lovelace', 'tok-1: Ada Lovelace']);
    expect(r.auth.getState().organization).toEqual(clinic);
    expect(r.warn).not.toHaveBeenCalled();
    expect(r.error).not.toHaveBeenCalled();
  });

  it('signs in even when the vault refuses the token, with a warning', async () => {
    const r = rig();
    answerAuth(r.host, { signIn: json({ token: 'tok-1', user: ada }), organization: json(clinic) });
    r.host.handle('store_credentials', () => {
      throw 'Couldn\u2019t access platform secure storage';
    });

    await expect(r.session.login('ada@clinic.example', 'pw')).resolves.toEqual({ ok: true });

    expect(r.auth.getState()).toMatchObject({ token: 'tok-1', user: ada, organization: clinic });
    expect(r.warn.mock.calls).toEqual([
      ['Failed to store in keychain:', 'Couldn\u2019t access platform secure storage'],
    ]);
    expect(r.vault.size).toBe(0);
  });

  it('stays signed in without an organization when that request fails', async () => {
    const r = rig();
    answerAuth(r.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      organization: { reject: 'connection reset' },
    });

    await expect(r.session.login('ada@clinic.example', 'pw')).resolves.toEqual({ ok: true });
    expect(r.auth.getState()).toMatchObject({ token: 'tok-1', organization: null });
    expect(r.warn).not.toHaveBeenCalled();
    expect(r.error).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: "the service's own message",
      answer: json({ message: 'Invalid email or password' }, 401),
      message: 'Invalid email or password',
    },
    {
      name: 'the bridge text when the service cannot be reached',
      answer: { reject: 'Could not resolve host: api.vantrell.test' },
      message: 'Could not resolve host: api.vantrell.test',
    },
    {
      name: 'the client text when no token came back',
      answer: json({ user: ada }),
      message: 'No session token found. Check console for details.',
    },
  ])('a failed sign-in gives $name and stays signed out', async (c) => {
    const r = rig();
    answerAuth(r.host, { signIn: c.answer });

    await expect(r.session.login('ada@clinic.example', 'pw')).resolves.toEqual({
      ok: false,
      message: c.message,
    });
    expect(r.trace).toEqual([]);
    expect(r.commands('store_credentials')).toEqual([]);
    expect(r.error.mock.calls.filter((call) => call[0] === 'Login error:')).toHaveLength(1);
  });

  it('keeps the typed e-mail for the vault and the service one for settings and the next start', async () => {
    const first = rig();
    answerAuth(first.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      organization: json(clinic),
    });

    await first.session.login('Ada@Clinic.Example', 'pw');
    await first.session.rememberEmail();

    expect(first.commands('store_credentials').map((c) => c.args)).toEqual([
      { email: 'Ada@Clinic.Example', token: 'tok-1' },
    ]);
    expect(first.settings().email).toBe('ada@clinic.example');

    // The next start: the same vault and files, a fresh interface.
    first.host.stores.writeAll();
    const next = rig({ vault: Object.fromEntries(first.vault), files: first.host.stores.files });
    answerAuth(next.host, { session: json({ user: ada }), organization: json(clinic) });
    await next.session.autoLogin().done;

    expect(next.commands('get_credentials').map((c) => c.args)).toEqual([
      { email: 'ada@clinic.example' },
    ]);
    expect(next.auth.getState()).toMatchObject({ token: 'tok-1', user: ada });
  });

  it('signs in with no user when the answer carries none', async () => {
    const r = rig();
    answerAuth(r.host, {
      signIn: { status: 200, body: '{"token":"tok-1"}' },
      organization: json(null),
    });

    await expect(r.session.login('ada@clinic.example', 'pw')).resolves.toEqual({ ok: true });
    expect(r.auth.getState()).toMatchObject({ token: 'tok-1', user: null, isLoading: false });
  });
});

describe('loginFailureMessage', () => {
  it.each([
    [new Error('Invalid email or password'), 'Invalid email or password'],
    ['Connection refused', 'Connection refused'],
    [new KindedFailure("Couldn't connect to server", 'no_answer'), "Couldn't connect to server"],
    [{ code: 'E42' }, '{"code":"E42"}'],
    [new Error(''), 'Login failed. Please try again.'],
    ['', 'Login failed. Please try again.'],
    [undefined, 'Login failed. Please try again.'],
  ])('%o gives %j', (failure, message) => {
    expect(loginFailureMessage(failure)).toBe(message);
  });
});

describe('rememberEmail', () => {
  it.each([
    { name: 'the signed-in e-mail is written', state: ['t', ada] as const, stored: ada.email },
    { name: 'nothing without a token', state: null, stored: 'old@clinic.example' },
    {
      name: 'nothing for a user without an e-mail',
      state: ['t', { ...ada, email: '' }] as const,
      stored: 'old@clinic.example',
    },
  ])('$name', async (c) => {
    const r = rig({ email: 'old@clinic.example' });
    if (c.state) r.auth.setAuth(c.state[0], c.state[1]);
    await r.session.rememberEmail();
    expect(r.settings().email).toBe(c.stored);
  });

  it('writes a failure to the console alone and keeps the old e-mail', async () => {
    const r = rig({ email: 'old@clinic.example' });
    r.failStore('store_set', 'disk full');
    r.auth.setAuth('t', ada);

    await r.session.rememberEmail();

    expect(r.warn.mock.calls).toEqual([['disk full']]);
    expect(r.settings().email).toBe('old@clinic.example');
  });
});

describe('signOut', () => {
  const signedIn = () => {
    const r = rig({ email: ada.email, vault: { [ada.email]: 'tok-1' } });
    r.auth.setAuth('tok-1', ada);
    r.auth.setOrganization(clinic);
    r.trace.length = 0;
    return r;
  };

  it('removes the vault entry and the remembered e-mail, then signs out', async () => {
    const r = signedIn();
    await r.session.signOut();

    expect(r.commands('delete_credentials').map((c) => c.args)).toEqual([{ email: ada.email }]);
    expect(r.vault.size).toBe(0);
    expect(r.settings()).toEqual({});
    expect(r.auth.getState()).toMatchObject({ token: null, user: null, organization: null });
    expect(r.host.http.requests).toEqual([]);
    expect(r.warn).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'a vault failure skips the settings and still signs out',
      fail: (r: Rig) =>
        r.host.handle('delete_credentials', () => {
          throw 'keyring locked';
        }),
      failure: 'keyring locked',
      vaultKept: true,
      emailKept: true,
    },
    {
      name: 'a settings failure still signs out',
      fail: (r: Rig) => r.failStore('store_delete', 'store refused'),
      failure: 'store refused',
      vaultKept: false,
      emailKept: true,
    },
  ])('$name', async (c) => {
    const r = signedIn();
    c.fail(r);
    await r.session.signOut();

    expect(r.warn.mock.calls).toEqual([['Logout cleanup error:', c.failure]]);
    expect(r.vault.size > 0).toBe(c.vaultKept);
    expect('email' in r.settings()).toBe(c.emailKept);
    expect(r.trace).toEqual(['signed out']);
  });

  it('with a user record without an e-mail only signs out', async () => {
    const r = signedIn();
    r.auth.setAuth('tok-1', { ...ada, email: '' });
    await r.session.signOut();

    expect(r.host.calls).toEqual([]);
    expect(r.vault.size).toBe(1);
    expect(r.settings().email).toBe(ada.email);
    expect(r.auth.getState().token).toBeNull();
  });
});

describe('binding what is kept for an account', () => {
  // A session whose binding records what it was told and the session state it was told in.
  function bound(options: FakeAppOptions, binding: () => Promise<void> = () => Promise.resolve()) {
    const r = rig(options);
    const told: [SignedInAccount, string][] = [];
    const session = createSession({
      host: r.host,
      service: r.service,
      auth: r.auth,
      bindAccount: (account) => {
        told.push([account, label(r.auth.getState())]);
        return binding();
      },
    });
    answerAuth(r.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      session: json({ user: ada }),
      organization: json(clinic),
    });
    return { ...r, session, told };
  }

  const restorable = { email: ada.email, vault: { [ada.email]: 'tok-1' } };

  it.each([
    {
      name: 'a sign-in binds the user before showing it, then the organization',
      options: {},
      run: (session: Session) => session.login(ada.email, 'pw'),
      told: [
        // The store starts out restoring; no restore ran here.
        [{ email: ada.email, userId: ada.id }, 'restoring'],
        [{ email: ada.email, userId: ada.id, organizationId: clinic.id }, 'tok-1: Ada Lovelace'],
      ],
    },
    {
      name: 'a restore binds the remembered e-mail before the main screen, then the user, then the organization',
      options: restorable,
      run: (session: Session) => session.autoLogin().done,
      told: [
        [{ email: ada.email }, 'restoring'],
        [{ email: ada.email, userId: ada.id }, 'tok-1: ada@clinic.example'],
        [{ email: ada.email, userId: ada.id, organizationId: clinic.id }, 'tok-1: Ada Lovelace'],
      ],
    },
  ])('$name', async (c) => {
    const r = bound(c.options);
    await c.run(r.session);
    expect(r.told).toEqual(c.told);
  });

  it('signs in with a binding that fails, and the trace is the same as without one', async () => {
    const r = bound(restorable, () => Promise.reject(new Error('broken')));

    await r.session.autoLogin().done;

    expect(r.trace).toEqual([
      'tok-1: ada@clinic.example',
      'tok-1: Ada Lovelace',
      'tok-1: Ada Lovelace',
    ]);
    expect(r.warn).not.toHaveBeenCalled();
  });
});

describe('ending the account signed in', () => {
  // A session whose ending records the session state and how many host commands had been called
  // at the moment it ran.
  function ending(options: FakeAppOptions, endAccount: () => void = () => {}) {
    const r = rig(options);
    const ends: [string, number][] = [];
    const session = createSession({
      host: r.host,
      service: r.service,
      auth: r.auth,
      endAccount: () => {
        ends.push([label(r.auth.getState()), r.host.calls.length]);
        endAccount();
      },
    });
    return { ...r, session, ends };
  }

  const restorable = { email: ada.email, vault: { [ada.email]: 'tok-1' } };

  it('signOut ends it at once, before any command to the host and before signing out', async () => {
    const r = ending(restorable);
    r.auth.setAuth('tok-1', ada);

    const signingOut = r.session.signOut();
    // Before the first wait: the uploads stop while the token is still the account's own.
    expect(r.ends).toEqual([['tok-1: Ada Lovelace', 0]]);
    await signingOut;

    expect(r.ends).toHaveLength(1);
    expect(r.commands('delete_credentials')).toHaveLength(1);
    expect(r.auth.getState().token).toBeNull();
  });

  it('a restore whose token the service rejects ends it before signing out', async () => {
    const r = ending(restorable);
    answerAuth(r.host, { session: json(null) });

    await r.session.autoLogin().done;

    expect(r.ends.map(([state]) => state)).toEqual(['tok-1: ada@clinic.example']);
    expect(r.trace).toEqual(['tok-1: ada@clinic.example', 'signed out']);
  });

  it('is left alone by a restore and a sign-in that succeed', async () => {
    const r = ending(restorable);
    answerAuth(r.host, {
      signIn: json({ token: 'tok-1', user: ada }),
      session: json({ user: ada }),
      organization: json(clinic),
    });

    await r.session.autoLogin().done;
    await r.session.login(ada.email, 'secret');

    expect(r.ends).toEqual([]);
  });

  it('signs out all the same when the ending fails', async () => {
    const r = ending(restorable, () => {
      throw new Error('broken');
    });
    r.auth.setAuth('tok-1', ada);

    await r.session.signOut();

    expect(r.auth.getState().token).toBeNull();
    expect(r.vault.size).toBe(0);
    expect(r.warn.mock.calls).toEqual([['Logout cleanup error:', new Error('broken')]]);
  });
});
