// The real program: its interface comes from the compiled-in table, and the page reaches a
// loopback server through the host's HTTP bridge.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { bridgeFetch, launch, PROGRAM } from './harness.mjs';

function startEchoServer() {
  const seen = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url.startsWith('/big')) {
        // A body larger than the host's buffering, so it streams in many pieces.
        const size = 12 * 1024 * 1024;
        res.writeHead(200, { 'content-type': 'application/octet-stream' });
        const piece = Buffer.alloc(64 * 1024);
        let sent = 0;
        const more = () => {
          while (sent < size) {
            for (let i = 0; i < piece.length; i += 1) piece[i] = (sent + i) % 251;
            sent += piece.length;
            if (!res.write(piece)) return res.once('drain', more);
          }
          res.end();
        };
        return more();
      }
      res.setHeader('Set-Cookie', ['a=1; Path=/', 'b=2; Path=/']);
      res.writeHead(201, 'Made It', { 'content-type': 'application/json' });
      res.end(JSON.stringify({ got: body.toString('utf8') }));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, port: server.address().port })),
  );
}

describe('the host', () => {
  let run;
  let echo;
  before(async () => {
    echo = await startEchoServer();
    run = await launch();
  });
  after(async () => {
    await run?.close();
    echo?.server.close();
  });

  test('serves its interface from the compiled-in table in a 900 x 700 window', async () => {
    const page = await run.browser.execute(() => ({
      href: location.href,
      scripts: [...document.scripts].map((s) => s.src),
      // Linked sheets only: a library may add rules of its own from the script at run time.
      sheets: [...document.styleSheets].filter((s) => s.href !== null).map((s) => s.href),
      size: [window.innerWidth, window.innerHeight],
      hooks: typeof window.__vantrell,
    }));
    assert.equal(page.href, 'vantrell://localhost/index.html');
    assert.deepEqual(page.scripts, ['vantrell://localhost/assets/index.js']);
    assert.deepEqual(page.sheets, ['vantrell://localhost/assets/index.css']);
    assert.deepEqual(page.size, [900, 700]);
    assert.equal(page.hooks, 'object');
    await run.screenshot('host-start');
  });

  test('the window starts centred and never gets smaller than 600 x 500', async () => {
    // The harness's screen is 1280 x 900.
    assert.deepEqual(await run.browser.getWindowRect(), {
      x: 190,
      y: 100,
      width: 900,
      height: 700,
    });
    const sizeAfter = async (width, height) => {
      await run.browser.setWindowRect(null, null, width, height);
      return run.browser.execute(() => [window.innerWidth, window.innerHeight]);
    };
    assert.deepEqual(await sizeAfter(300, 200), [600, 500]);
    assert.deepEqual(await sizeAfter(1100, 800), [1100, 800]);
    await sizeAfter(900, 700);
  });

  test('an unknown path yields the interface document', async () => {
    await run.browser.url('vantrell://localhost/patients');
    const scripts = await run.browser.execute(() => [...document.scripts].map((s) => s.src));
    assert.deepEqual(scripts, ['vantrell://localhost/assets/index.js']);
  });

  test('navigation away from the own origin is refused', async () => {
    await run.browser.execute(() => {
      location.href = 'https://example.com/';
    });
    await new Promise((r) => setTimeout(r, 300));
    const href = await run.browser.execute(() => location.href);
    assert.match(href, /^vantrell:\/\/localhost\//);
  });

  test('a request goes through the bridge with its body, and set-cookie pairs come back', async () => {
    const seenBefore = echo.seen.length;
    const answer = await bridgeFetch(run.browser, `http://localhost:${echo.port}/echo?x=1`, {
      method: 'POST',
      headers: [
        ['Content-Type', 'text/plain'],
        ['Origin', 'https://evil.example'],
      ],
      body: 'hello bridge',
    });
    assert.equal(answer.rejected, undefined, answer.rejected);
    assert.equal(answer.status, 201);
    assert.deepEqual(JSON.parse(answer.text), { got: 'hello bridge' });
    const cookies = answer.headers.filter(([name]) => name.toLowerCase() === 'set-cookie');
    assert.deepEqual(
      cookies.map(([, value]) => value),
      ['a=1; Path=/', 'b=2; Path=/'],
    );
    const request = echo.seen[seenBefore];
    assert.equal(request.method, 'POST');
    assert.equal(request.url, '/echo?x=1');
    assert.equal(request.headers.origin, 'vantrell://localhost');
    assert.match(request.headers['user-agent'], /^VantrellHttpBridge\/0\.1\.14/);
  });

  test('a large response body arrives whole', async () => {
    const result = await run.browser.executeAsync((url, done) => {
      window.__vantrell.host.http
        .fetch(url, { method: 'GET' })
        .then((response) => response.bytes())
        .then(
          (bytes) => {
            let wrong = -1;
            for (let i = 0; i < bytes.length; i += 1) {
              if (bytes[i] !== i % 251) {
                wrong = i;
                break;
              }
            }
            done({ length: bytes.length, wrong });
          },
          (error) => done({ rejected: String(error) }),
        );
    }, `http://localhost:${echo.port}/big`);
    assert.equal(result.rejected, undefined, result.rejected);
    assert.equal(result.length, 12 * 1024 * 1024);
    assert.equal(result.wrong, -1, 'every byte in its place');
  });

  // Every answer to a call and every served asset is a buffer handed to the web view; each must be
  // released once the web view is done with it, or the host grows with every call it answers.
  test("a long run of calls keeps the host's memory flat", async () => {
    const calls = (count) =>
      run.browser.executeAsync((count, done) => {
        const { host } = window.__vantrell;
        (async () => {
          const rid = await host.invoke('store_open', {
            name: 'memory-check.json',
            autosave: false,
          });
          if (count === 0)
            await host.invoke('store_set', { rid, key: 'big', value: 'x'.repeat(256 * 1024) });
          let total = 0;
          for (let i = 0; i < count; i += 1) {
            total += (await host.invoke('store_get', { rid, key: 'big' })).value.length;
          }
          return total;
        })().then(done, (error) => done(`failed: ${error}`));
      }, count);
    await calls(0);
    assert.equal(await calls(20), 20 * 256 * 1024, 'warm-up');
    const before = run.residentBytes();
    // 400 answers of 256 KiB: 100 MiB that a leak of the answers would keep.
    assert.equal(await calls(400), 400 * 256 * 1024);
    const grown = run.residentBytes() - before;
    assert.ok(grown < 32 * 1024 * 1024, `the host grew by ${(grown / 1048576).toFixed(1)} MiB`);
  });

  test('a URL outside the allow-list is refused without a connection', async () => {
    const answer = await bridgeFetch(run.browser, 'https://evil.example/x', { method: 'GET' });
    assert.equal(
      answer.rejected,
      'url not allowed on the configured scope: https://evil.example/x',
    );
  });
});

test('without a display the program fails with exit status 101 and one line', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(PROGRAM, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 101);
  const lines = stderr.trim().split('\n');
  assert.equal(lines.length, 1, stderr);
  assert.match(lines[0], /^error while running the application: /);
});
