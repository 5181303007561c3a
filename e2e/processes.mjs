// The processes a program run is made of (its X display, the WebKitWebDriver it is driven through,
// the program itself), started, found and described from /proc, so that a start that goes wrong
// can say which process stopped at which step.
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';

// Keeps what the child writes, so a failure can show it.
export function started(child, name) {
  const output = [];
  child.stdout?.on('data', (d) => output.push(d));
  child.stderr?.on('data', (d) => output.push(d));
  child.output = () => `${name}: ${Buffer.concat(output).toString()}`;
  return child;
}

export function hasExited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Ends a child and, when it leads a process group of its own, everything it started.
export async function stop(child, { group = false } = {}) {
  if (!child || hasExited(child)) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  const signal = (name) => {
    try {
      process.kill(group ? -child.pid : child.pid, name);
    } catch {
      child.kill(name);
    }
  };
  signal('SIGTERM');
  const timer = setTimeout(() => signal('SIGKILL'), 3000);
  await gone;
  clearTimeout(timer);
}

// An X display of our own, so tests never touch a real desktop and can run side by side. Xvfb
// chooses a display number no other server holds and writes it to the pipe once it accepts
// clients: a number picked here could be one another run's server is still starting or stopping
// on, and a server that has not yet failed is not yet one that works.
export async function startDisplay({ timeoutMs = 20000 } = {}) {
  const xvfb = started(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    }),
    'Xvfb',
  );
  let timer;
  try {
    const number = await Promise.race([
      new Promise((resolve) => {
        let text = '';
        xvfb.stdio[3].on('data', (data) => {
          text += data;
          if (text.includes('\n')) resolve(text.trim());
        });
      }),
      new Promise((_, reject) => {
        xvfb.once('exit', (code, signal) =>
          reject(
            new Error(`Xvfb ended (${signal ?? `exit status ${code}`}) before it took clients`),
          ),
        );
      }),
      new Promise((_, reject) => {
        timer = setTimeout(
          () => reject(new Error(`Xvfb took no clients within ${timeoutMs / 1000} s`)),
          timeoutMs,
        );
      }),
    ]);
    return { display: `:${number}`, stop: () => stop(xvfb) };
  } catch (error) {
    await stop(xvfb);
    throw new Error(`${error.message}\n${xvfb.output()}`, { cause: error });
  } finally {
    clearTimeout(timer);
  }
}

// The processes of the executable named `name` started for the run whose home is `home` (several
// runs may be alive at once).
export function pidsOf(name, home) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (path.basename(readlinkSync(`/proc/${entry}/exe`)) !== name) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // A process that ended meanwhile, or one of another user's.
    }
  }
  return found;
}

// The local TCP ports that listen, each with the inode of its socket.
function listeningSockets() {
  const sockets = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines;
    try {
      lines = readFileSync(table, 'utf8').trim().split('\n').slice(1);
    } catch {
      continue;
    }
    for (const line of lines) {
      const fields = line.trim().split(/\s+/);
      // State 0A is LISTEN.
      if (fields[3] !== '0A') continue;
      sockets.push({ port: parseInt(fields[1].split(':').pop(), 16), inode: fields[9] });
    }
  }
  return sockets;
}

function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (match) inodes.add(match[1]);
    } catch {
      // closed meanwhile
    }
  }
  return inodes;
}

/** The TCP ports the process listens on; empty when it has ended. */
export function listeningPorts(pid) {
  try {
    const own = socketInodes(pid);
    return listeningSockets()
      .filter((socket) => own.has(socket.inode))
      .map((socket) => socket.port);
  } catch {
    return [];
  }
}

// The process that listens on a local TCP port, as "name (pid)"; null when none does.
function listenerOf(port) {
  const inodes = new Set(
    listeningSockets()
      .filter((s) => s.port === port)
      .map((s) => s.inode),
  );
  if (inodes.size === 0) return null;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      for (const inode of socketInodes(entry)) {
        if (inodes.has(inode))
          return `${readFileSync(`/proc/${entry}/comm`, 'utf8').trim()} (${entry})`;
      }
    } catch {
      // ended meanwhile, or another user's
    }
  }
  return 'a process not visible here';
}

// System calls a blocked thread is most often found in, by their x86-64 numbers.
const SYSCALLS = { 0: 'read', 7: 'poll', 202: 'futex', 232: 'epoll_wait', 271: 'ppoll' };

/**
 * What a process of a run is doing, in one line: alive or not, its state, what its main thread
 * waits in, and, for a program started by WebKitWebDriver, whether its automation server
 * (WEBKIT_INSPECTOR_SERVER) listens and who holds that port.
 */
export function describeProcess(pid) {
  let status;
  try {
    status = readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return `pid ${pid} has ended`;
  }
  const field = (name) => new RegExp(`^${name}:\\s+(.*)$`, 'm').exec(status)?.[1] ?? '?';
  const parts = [`pid ${pid}`, `state ${field('State')}`, `${field('Threads')} threads`];
  try {
    const call = readFileSync(`/proc/${pid}/syscall`, 'utf8').trim().split(' ')[0];
    parts.push(
      `main thread in ${SYSCALLS[call] ?? (call === 'running' ? 'user code' : `system call ${call}`)}`,
    );
  } catch {
    // not readable for this process
  }
  try {
    const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    const address = environ.find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='));
    if (address) {
      const port = Number(address.split(':').pop());
      const holder = listeningPorts(pid).includes(port) ? 'listening' : listenerOf(port);
      parts.push(
        `automation server ${address.slice(address.indexOf('=') + 1)} ` +
          (holder === 'listening' ? holder : holder ? `held by ${holder}` : 'not listening'),
      );
    }
  } catch {
    // ended meanwhile
  }
  return parts.join(', ');
}

// The main thread's stack of `pid`, as gdb shows it, for the message of a start that hangs: where
// the program waits says why it never answered. Nothing when gdb is not there or cannot attach.
export function mainThreadStack(pid) {
  try {
    const output = execFileSync('gdb', ['-batch', '-nx', '-p', String(pid), '-ex', 'bt 40'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: 60000,
    });
    const frames = output.split('\n').filter((line) => line.startsWith('#'));
    return frames.length > 0 ? `the main thread's stack:\n${frames.join('\n')}` : '';
  } catch {
    return '';
  }
}
