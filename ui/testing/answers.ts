// Scripted answers of the service, as the fake host's HTTP bridge hands them out.

import type { HeaderPair } from '../platform';
import type { FakeAnswer, FakeHost, FakeReply } from './fakeHost';

/** A JSON answer, 200 unless told otherwise; `headers` come after the content type. */
export function json(body: unknown, status = 200, headers: HeaderPair[] = []): FakeAnswer {
  return {
    status,
    headers: [['Content-Type', 'application/json'], ...headers],
    body: JSON.stringify(body),
  };
}

export interface AuthAnswers {
  signIn?: FakeReply;
  session?: FakeReply;
  organization?: FakeReply;
}

/** Answers every sign-in, session and organization request from now on with the reply given. */
export function answerAuth(host: FakeHost, answers: AuthAnswers): void {
  const { signIn, session, organization } = answers;
  if (signIn !== undefined) host.http.route(/\/api\/auth\/sign-in\/email$/, signIn);
  if (session !== undefined) host.http.route(/\/api\/auth\/get-session$/, session);
  if (organization !== undefined) {
    host.http.route(/\/api\/auth\/organization\/get-full-organization$/, organization);
  }
}
