// Failures of the host itself. The host answers a failed call with plain text; where the
// interface decides by a failure, the host names its kind beside the text, from the list both
// sides share (failureKinds.json), and the interface decides by that kind alone.

import failureKinds from './failureKinds.json';

/**
 * The kinds of failure the interface decides by (which message a queue row shows, whether to
 * wait and try again). The host names the same kinds from the same list, failureKinds.json.
 */
export type FailureKind = keyof typeof failureKinds;

/**
 * A host failure whose kind the host named: its text, as the host says it, with the kind beside
 * it. Decisions are made by the kind alone, never by the text.
 */
export class KindedFailure {
  constructor(
    readonly text: string,
    readonly kind: FailureKind,
  ) {}

  toString(): string {
    return this.text;
  }
}

/**
 * A failure of the host itself: plain text, or text with the kind the host named. Never an
 * `Error`, so callers can tell it apart from a service error.
 */
export type HostFailure = string | KindedFailure;

export function isHostFailure(reason: unknown): reason is HostFailure {
  return typeof reason === 'string' || reason instanceof KindedFailure;
}

/** The kind the host named for a failure; null for any failure it named none for. */
export function failureKind(reason: unknown): FailureKind | null {
  return reason instanceof KindedFailure ? reason.kind : null;
}

/** A failure of the given kind in the host's own words for it, as the interface makes its own. */
export function kindedFailure(kind: FailureKind): KindedFailure {
  return new KindedFailure(failureKinds[kind].text ?? kind, kind);
}

/** The text to show for any failure: a host failure as it stands, an error by its message. */
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof KindedFailure) return reason.text;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * A failure as a console line shows it: a host failure as its text, with or without a kind, as
 * the console has always had it; anything else as it is.
 */
export function loggable(reason: unknown): unknown {
  return reason instanceof KindedFailure ? reason.text : reason;
}

/** The header beside a refusal's text that names its kind (host/src/channel/web_answer.h). */
export const FAILURE_KIND_HEADER = 'Vantrell-Failure-Kind';

/** The failure a refusal stands for: its text, with the kind the host named, if any. */
export function hostFailure(text: string, kind: string | null | undefined): HostFailure {
  return kind != null && Object.hasOwn(failureKinds, kind)
    ? new KindedFailure(text, kind as FailureKind)
    : text;
}
