// A front for the upload benchmarks, on the port the program was built to reach: it answers the
// upload endpoint itself and passes every other request (sign-in, patients, file lists) to the
// reference service as it came. Each body is parsed with the service's own multipart parser and
// refused as the service would refuse it, but nothing is stored: the answer is a file record like
// the service's, made up on the spot.
import { randomUUID } from 'node:crypto';
import { createServer, request } from 'node:http';
import { categoryOf, mediaTypeOf } from '../service/src/fileTypes.js';
import { readMultipart } from '../service/src/multipart.js';
import { MAX_UPLOAD_BYTES } from '../service/src/routes/files.js';

export const UPLOAD_PATH = '/api/files/upload';

/**
 * Starts the front on `port` of 127.0.0.1 over the reference service at `serviceUrl`. Answers
 * `received` (what each upload carried, in order: name, size, part names, patientId) and `stop`.
 */
export async function startFront(port, serviceUrl) {
  const upstream = new URL(serviceUrl);
  const received = [];
  const answer = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };

  const upload = async (req, res) => {
    // It stores nothing, but takes only what the service would: a bearer token and the form.
    if (!/^Bearer \S/.test(req.headers.authorization ?? '')) {
      answer(res, 401, { error: 'Unauthorized' });
      return;
    }
    let form;
    try {
      form = await readMultipart(req, { fileField: 'file', maxFileBytes: MAX_UPLOAD_BYTES });
    } catch (error) {
      answer(res, error.status ?? 400, { error: error.message });
      return;
    }
    const patientId = form.fields.patientId?.trim();
    if (!form.file || !patientId) {
      answer(res, 400, { error: 'file and patientId are required' });
      return;
    }
    const name = form.file.filename || 'upload';
    received.push({ name, size: form.file.size, parts: form.parts.map((p) => p.name), patientId });
    const mimeType = mediaTypeOf(name, form.file.mimeType);
    answer(res, 201, {
      id: randomUUID(),
      name,
      size: form.file.size,
      mimeType,
      type: categoryOf(name, mimeType),
      createdAt: new Date().toISOString(),
      patientId,
      patientName: '',
    });
  };

  const pass = (req, res) => {
    const forward = request(
      {
        host: upstream.hostname,
        port: upstream.port,
        method: req.method,
        path: req.url,
        headers: req.headers,
      },
      (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      },
    );
    forward.on('error', () => {
      if (!res.headersSent) res.writeHead(502);
      res.end();
    });
    req.pipe(forward);
  };

  const server = createServer((req, res) => {
    const isUpload = new URL(req.url, 'http://front').pathname === UPLOAD_PATH;
    if (req.method === 'POST' && isUpload) void upload(req, res);
    else pass(req, res);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    received,
    stop: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
