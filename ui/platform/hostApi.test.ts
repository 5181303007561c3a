import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { CLOSE_REQUESTED_EVENT, HOST_CALLS } from './hostApi';
import { FAILURE_KIND_HEADER } from './hostFailure';

// The host's sources, read as text: the two sides are built apart, so only this notices when
// one renames what the other still calls.
const hostSource = (path: string) =>
  readFileSync(resolve(__dirname, '../../host/src', path), 'utf8');

describe('the interface and the host', () => {
  it('name the same calls', () => {
    const hostNames = [
      ...hostSource('lib/commands.h').matchAll(/std::string_view k\w+ = "(\w+)";/g),
    ].map((match) => match[1]);
    expect(new Set(Object.values(HOST_CALLS))).toEqual(new Set(hostNames));
  });

  it('name the kind of a refusal in the same header', () => {
    expect(hostSource('channel/web_answer.h')).toContain(
      `kFailureKindHeader = "${FAILURE_KIND_HEADER}";`,
    );
  });

  it('name the same event when the window is closed', () => {
    expect(hostSource('shell/gtk/close_question.h')).toContain(
      `kCloseRequestedEvent = "${CLOSE_REQUESTED_EVENT}";`,
    );
  });
});
