// What the benchmarks that drive the real program measure around it: its processes and their
// resident memory, from the kernel, and curl sending the same uploads as the yardstick.
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

export const MIB = 1024 * 1024;
// A resident size counts as settled once it moves less than this in one interval.
const SETTLE_STEP_BYTES = MIB;
const SETTLE_INTERVAL_MS = 2000;
const SETTLE_LIMIT_MS = 30000;

// Hands the program named by the first argument to the end-to-end harness, which reads it when it
// is imported; the port of the reference service it was built for must be set as well. `usage`
// follows "node bench/".
export function takeProgramArgument(usage) {
  if (!process.argv[2] || !process.env.VANTRELL_E2E_SERVICE_PORT) {
    console.error(`usage: VANTRELL_E2E_SERVICE_PORT=PORT node bench/${usage}`);
    process.exit(1);
  }
  process.env.VANTRELL_PROGRAM = path.resolve(process.argv[2]);
  if (!existsSync(process.env.VANTRELL_PROGRAM)) {
    throw new Error(`${process.env.VANTRELL_PROGRAM} does not exist`);
  }
}

// The program `program`, its web process and its network process, found by the home of this run,
// as other runs may be alive.
export function programProcesses(home, program) {
  const all = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (!environ.includes(`HOME=${home}`)) continue;
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      all.push({
        pid: Number(entry),
        ppid: Number(/^PPid:\s+(\d+)$/m.exec(status)[1]),
        exe: path.basename(readlinkSync(`/proc/${entry}/exe`)),
      });
    } catch {
      // A process that ended meanwhile, or one of another user's.
    }
  }
  const host = all.find((p) => p.exe === path.basename(program));
  const childrenNamed = (exe) => all.filter((p) => p.exe === exe && p.ppid === host?.pid);
  const web = childrenNamed('WebKitWebProcess');
  const network = childrenNamed('WebKitNetworkProcess');
  if (!host || web.length !== 1) throw new Error('the program or its web process was not found');
  // The network process is started once the page first loads anything over the network.
  return { host: host.pid, web: web[0].pid, network: network.length === 1 ? network[0].pid : null };
}

// Gives each side of a benchmark a core of its own: this process, and so everything it starts
// from now on (the display, the program and its web processes, curl), to one, and the service
// `servicePid` with all its threads to the other. The service's image work then does not compete
// with the window's drawing, and the program and curl meet the same service. Answers how the
// cores were shared, for the report.
export function pinSides(servicePid) {
  const cores = cpus().length;
  if (cores < 2) return 'one core, shared by the service and the program';
  execFileSync('taskset', ['-a', '-p', '-c', '1', String(process.pid)], { stdio: 'ignore' });
  execFileSync('taskset', ['-a', '-p', '-c', '0', String(servicePid)], { stdio: 'ignore' });
  return 'the service on core 0; the program, its display and curl on core 1';
}

export function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm').exec(status)[1]) * 1024;
  return { resident: field('VmRSS'), peak: field('VmHWM') };
}

// Sets the kernel's peak resident size of `pid` back to the present size.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// Waits until the resident size of `pid` holds still; answers the last reading.
export async function settledResident(pid) {
  let last = memory(pid).resident;
  for (let waited = 0; waited < SETTLE_LIMIT_MS; waited += SETTLE_INTERVAL_MS) {
    await sleep(SETTLE_INTERVAL_MS);
    const now = memory(pid).resident;
    if (Math.abs(now - last) < SETTLE_STEP_BYTES) return now;
    last = now;
  }
  return last;
}

// The uploads of `files` (paths) with curl, one after another in one process over one connection,
// each as the fields file then patientId, the file with the media type `mediaTypeOf(path)`. Answers
// each upload's time as curl counts it, so its start-up is not counted.
export async function uploadWithCurl({ url, headerFile, files, patientId, mediaTypeOf }) {
  const args = ['-s'];
  files.forEach((file, i) => {
    if (i > 0) args.push('--next');
    args.push('-o', '/dev/null', '-w', '%{http_code} %{time_total}\\n');
    // curl would otherwise hold each body back for up to a second, waiting for 100 Continue.
    args.push('-H', 'Expect:');
    // The token comes from a file: a command line is readable by every local user.
    args.push('-H', `@${headerFile}`);
    args.push('-F', `file=@${file};type=${mediaTypeOf(file)}`, '-F', `patientId=${patientId}`, url);
  });
  // Asynchronously: a server answering curl may run in this very process.
  const { stdout } = await promisify(execFile)('curl', args, { maxBuffer: 4 * MIB });
  const results = stdout.trim().split('\n');
  const refused = results.find((r) => !r.startsWith('201 '));
  if (refused || results.length !== files.length) throw new Error(`curl: ${refused ?? stdout}`);
  return results.map((r) => Number(r.split(' ')[1]) * 1000);
}
