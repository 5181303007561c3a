// Faults of the fake host's key-value stores, one store file and one command at a time: calls that
// fail with the host's plain text, and calls held up until the test lets them through. Every other
// call reaches the fake host's stores as usual.

import { vi } from 'vitest';

import { HOST_CALLS } from '../platform';
import type { HostCommand, HostCommands } from '../platform';
import { deferred } from './async';
import type { FakeHost, StoreCommand } from './fakeHost';

export interface FaultOptions {
  /** Only the next so many calls; all of them by default. */
  times?: number;
  /** Only the calls for this key. */
  key?: string;
}

export interface StoreFaults {
  /** Fails the calls of `command` on the store file `name` with `failure`, as the host would. */
  fail(name: string, command: StoreCommand, failure: string, options?: FaultOptions): void;
  /**
   * Holds up the next call of `command` on `name` until the test lets it through: before the
   * host has it, or (`after`) once the host has done it and its answer waits.
   */
  hold(name: string, command: StoreCommand, when?: 'before' | 'after'): HeldCall;
}

export interface HeldCall {
  /** Settles once the call has come and is being held. */
  reached: Promise<void>;
  release: () => void;
}

interface Rule {
  name: string;
  command: StoreCommand;
  key?: string;
  after?: boolean;
  /** How many more calls it applies to. */
  left: number;
  apply: () => Promise<void>;
}

/** Installs the faults on `host`; call once per host. */
export function storeFaults(host: FakeHost): StoreFaults {
  const names = new Map<number, string>();
  const rules: Rule[] = [];
  const invoke = host.invoke.bind(host);

  async function faulty<C extends HostCommand>(
    command: C,
    args: HostCommands[C]['args'],
  ): Promise<HostCommands[C]['result']> {
    const named = args as { name?: string; rid?: number; key?: string };
    const name = named.name ?? (named.rid === undefined ? undefined : names.get(named.rid));
    const rule = rules.find(
      (r) =>
        r.command === command &&
        r.name === name &&
        (r.key === undefined || r.key === named.key) &&
        r.left > 0,
    );
    if (rule) rule.left -= 1;
    if (rule && !rule.after) {
      try {
        await rule.apply();
      } catch (failure) {
        // A failed call was still made.
        host.calls.push({ command, args });
        throw failure;
      }
    }
    const result = await invoke(command, args);
    if (command === HOST_CALLS.storeOpen && name !== undefined) names.set(result as number, name);
    if (rule?.after) await rule.apply();
    return result;
  }
  vi.spyOn(host, 'invoke').mockImplementation(faulty);

  return {
    fail(name, command, failure, { times = Infinity, key } = {}) {
      rules.push({ name, command, key, left: times, apply: () => Promise.reject(failure) });
    },
    hold(name, command, when = 'before') {
      const arrival = deferred<void>();
      const held = deferred<void>();
      rules.push({
        name,
        command,
        after: when === 'after',
        left: 1,
        apply: () => {
          arrival.resolve();
          return held.promise;
        },
      });
      return { reached: arrival.promise, release: () => held.resolve() };
    },
  };
}
