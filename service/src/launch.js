// Starts the service as its own process, the way `npm start` does, for the service's tests and
// the end-to-end tests: a fresh data folder unless one is given, any port unless one is given,
// test controls on.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MAIN = fileURLToPath(new URL('./main.js', import.meta.url));
const READY = /listening on (http:\/\/\S+)/;

export async function launchService({
  port = 0,
  dataDir = null,
  env = {},
  timeoutMs = 30000,
} = {}) {
  const ownDataDir = dataDir ? null : await mkdtemp(path.join(tmpdir(), 'vantrell-service-'));
  const child = spawn(process.execPath, [MAIN], {
    env: {
      ...process.env,
      PORT: String(port),
      HOST: '127.0.0.1',
      VANTRELL_DATA_DIR: dataDir ?? ownDataDir,
      VANTRELL_SERVICE_TEST_CONTROLS: '1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = [];
  child.stdout.on('data', (chunk) => output.push(chunk));
  child.stderr.on('data', (chunk) => output.push(chunk));
  const text = () => Buffer.concat(output).toString();

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(timer);
    }
    if (ownDataDir) await rm(ownDataDir, { recursive: true, force: true });
  };

  let url;
  try {
    url = await new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error('the service did not start in time')),
        timeoutMs,
      );
      child.stdout.on('data', () => {
        const match = READY.exec(text());
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`the service exited with status ${code}`));
      });
    });
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n${text()}`, { cause: error });
  }

  return {
    url,
    pid: child.pid,
    dataDir: dataDir ?? ownDataDir,
    output: text,
    stop,
    /** Calls a test control, e.g. control('POST', '/__test/reset'). */
    async control(method, controlPath, body) {
      const response = await fetch(`${url}${controlPath}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`${controlPath}: HTTP ${response.status}`);
      return response.json();
    },
  };
}
