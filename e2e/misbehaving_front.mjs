// A front on the port the program was built to reach, over a reference service on another port: it
// passes every request on as it came, and misbehaves on command where the service itself cannot
// (answers cut off mid-body, redirects away from the allow-list, floods of Set-Cookie headers,
// huge bodies, early refusals of an upload, a port that refuses connections).
import { createServer, request } from 'node:http';

/**
 * What the front does to the next requests that match: `path` is a RegExp on the path with its
 * query, `method` optional; `after` how many matching requests it lets through first (default 0);
 * `times` how many requests it takes then (default 1, Infinity for all).
 *   { kind: 'slow', ms }                   the service's answer, `ms` later
 *   { kind: 'stall' }                      the request is read and never answered, until release()
 *   { kind: 'cut', bytes }                 head with the full Content-Length, `bytes` of the body,
 *                                          then the connection is dropped
 *   { kind: 'redirect', status, location } a redirect, the body never asked of the service
 *   { kind: 'cookies', count, pad }        the service's answer, with `count` Set-Cookie headers
 *   { kind: 'big', bytes, contentType }    an answer of `bytes` bytes, made up on the spot
 *   { kind: 'refuse', status, body }       an answer at once, before the request body was read,
 *                                          then the body read and dropped until the client closes
 *   { kind: 'lose' }                       the request goes to the service, which acts on it; its
 *                                          answer is dropped with the connection, as when a
 *                                          service stores an upload and dies before answering
 */
export async function startMisbehavingFront(port, serviceUrl) {
  const upstream = new URL(serviceUrl);
  let rules = [];
  const seen = [];
  const sockets = new Set();
  const stalled = new Set();

  const pass = (req, res, { extraCookies = null, loseAnswer = false } = {}) => {
    const forward = request(
      {
        host: upstream.hostname,
        port: upstream.port,
        method: req.method,
        path: req.url,
        headers: req.headers,
      },
      (reply) => {
        if (loseAnswer) {
          reply.resume();
          res.socket?.destroy();
          return;
        }
        const headers = { ...reply.headers };
        if (extraCookies)
          headers['set-cookie'] = [...(headers['set-cookie'] ?? []), ...extraCookies];
        res.writeHead(reply.statusCode, headers);
        reply.pipe(res);
      },
    );
    forward.on('error', () => {
      if (!res.headersSent) res.writeHead(502);
      res.end();
    });
    req.pipe(forward);
  };

  // Writes `total` bytes, waiting whenever the socket's buffer is full, so the front itself
  // holds little however large the answer.
  const stream = (res, total, onEnd) => {
    const piece = Buffer.alloc(1024 * 1024, 0x5a);
    let left = total;
    const more = () => {
      while (left > 0) {
        const size = Math.min(left, piece.length);
        left -= size;
        if (!res.write(size === piece.length ? piece : piece.subarray(0, size))) {
          res.once('drain', more);
          return;
        }
      }
      onEnd();
    };
    more();
  };

  const misbehave = (rule, req, res) => {
    switch (rule.kind) {
      case 'stall':
        stalled.add(res);
        req.resume();
        return;
      case 'slow':
        setTimeout(() => pass(req, res), rule.ms);
        return;
      case 'lose':
        pass(req, res, { loseAnswer: true });
        return;
      case 'cut': {
        const whole = Buffer.alloc(rule.total ?? 64 * 1024, 0x20);
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': whole.length });
        res.write(Buffer.concat([Buffer.from('{"data":['), whole]).subarray(0, rule.bytes));
        // Flushed first, so the program has a part of the body before the connection goes.
        setTimeout(() => res.socket?.destroy(), 50);
        req.resume();
        return;
      }
      case 'redirect':
        req.resume();
        res.writeHead(rule.status ?? 302, { location: rule.location, 'content-length': 0 });
        res.end();
        return;
      case 'cookies': {
        const pad = 'v'.repeat(rule.pad ?? 16);
        const cookies = Array.from(
          { length: rule.count },
          (_, i) => `flood${i}=${pad}; Path=/; HttpOnly`,
        );
        pass(req, res, { extraCookies: cookies });
        return;
      }
      case 'big':
        req.resume();
        res.writeHead(200, {
          'content-type': rule.contentType ?? 'application/octet-stream',
          'content-length': rule.bytes,
        });
        stream(res, rule.bytes, () => res.end());
        return;
      case 'refuse':
        // What the client still sends is read and dropped until it stops sending and closes (or
        // 30 s pass), as a proxy's lingering close does. Node destroys a socket as soon as an
        // answer that says "Connection: close" is written, so the answer does not say it: with
        // the body still coming, a reset could meet the client while it sends, before it has read
        // the answer.
        res.writeHead(rule.status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(rule.body));
        req.resume();
        res.on('finish', () => {
          const socket = req.socket;
          const limit = setTimeout(() => socket.destroy(), 30000);
          socket.once('close', () => clearTimeout(limit));
        });
        return;
      default:
        throw new Error(`unknown misbehaviour ${rule.kind}`);
    }
  };

  const server = createServer((req, res) => {
    const entry = { method: req.method, url: req.url, misbehaved: null, done: false };
    seen.push(entry);
    // Answered in full, or its connection gone.
    res.on('close', () => {
      entry.done = true;
    });
    let rule = null;
    for (const r of rules) {
      if (!r.path.test(req.url) || (r.method && r.method !== req.method) || r.times <= 0) continue;
      if (r.after > 0) r.after -= 1;
      else rule ??= r;
    }
    if (!rule) {
      pass(req, res);
      return;
    }
    rule.times -= 1;
    entry.misbehaved = rule.kind;
    misbehave(rule, req, res);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  const listen = () =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
  // Stops listening and drops every open connection: the port then refuses, as when the
  // service's machine is down.
  const down = () =>
    new Promise((resolve) => {
      server.close(() => resolve());
      for (const socket of sockets) socket.destroy();
    });

  await listen();
  return {
    /** Every request, in order: method, url, the misbehaviour it met, and whether it is over. */
    seen,
    /** Whether every request so far has been answered (or dropped). */
    idle: () => seen.every((entry) => entry.done),
    /** Adds a misbehaviour; see the list above. */
    on(rule) {
      rules.push({ times: 1, after: 0, ...rule });
    },
    clear() {
      rules = [];
    },
    /** Drops the connections of the stalled requests. */
    release() {
      for (const res of stalled) res.socket?.destroy();
      stalled.clear();
    },
    down,
    up: listen,
    stop: down,
  };
}
