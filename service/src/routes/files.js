import { randomUUID } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { rename, rm, stat } from 'node:fs/promises';
import { Readable } from 'node:stream';
import { Hono } from 'hono';
import { HttpError } from '../errors.js';
import { categoryOf, mediaTypeOf } from '../fileTypes.js';
import { readMultipart } from '../multipart.js';
import { pagination, readPaging } from '../paging.js';
import { makeThumbnail, THUMBNAIL_MEDIA_TYPE } from '../thumbnails.js';

export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024;
// Room for the multipart boundaries and part headers around a file of the largest size.
const MULTIPART_OVERHEAD = 1024 * 1024;

function contentDisposition(name) {
  const ascii = name.replace(/[^\x20-\x7e]|["\\]/g, '_');
  return `inline; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(name)}`;
}

async function sendFile(c, path, mediaType, name) {
  let info;
  try {
    info = await stat(path);
  } catch {
    throw new HttpError(404, 'File not found');
  }
  return new Response(Readable.toWeb(createReadStream(path)), {
    status: 200,
    headers: {
      'content-type': mediaType,
      'content-length': String(info.size),
      'content-disposition': contentDisposition(name),
      'cache-control': 'private, max-age=3600',
      // The media type is what the uploader claimed; never let a browser guess a riskier one.
      'x-content-type-options': 'nosniff',
    },
  });
}

export function fileRoutes({ records, storage }) {
  const routes = new Hono();

  routes.get('/', (c) => {
    const query = c.req.query();
    const paging = readPaging(query);
    const { total, rows } = records.listFiles(c.get('organizationId'), {
      ...paging,
      patientId: query.patientId,
      type: query.type,
    });
    return c.json({ data: rows, pagination: pagination(paging, total) });
  });

  routes.post('/upload', async (c) => {
    const organizationId = c.get('organizationId');
    if (!(c.req.header('content-type') ?? '').toLowerCase().startsWith('multipart/form-data')) {
      throw new HttpError(400, 'Expected a multipart/form-data body');
    }
    // A body that announces itself far beyond the limit is refused before a byte is read.
    if (Number(c.req.header('content-length') ?? 0) > MAX_UPLOAD_BYTES + MULTIPART_OVERHEAD) {
      throw new HttpError(413, 'File is larger than 25 MB');
    }
    const form = await readMultipart(c.env.incoming, {
      fileField: 'file',
      maxFileBytes: MAX_UPLOAD_BYTES,
      tmpDir: storage.tmpDir,
    }).catch((error) => {
      throw error.status ? new HttpError(error.status, error.message) : error;
    });
    const log = c.get('requestLog');
    if (log) log.multipart = form.parts;

    const id = randomUUID();
    const stored = storage.filePath(id);
    const thumbnail = storage.thumbnailPath(id);
    try {
      if (!form.file) throw new HttpError(400, 'No file in the upload');
      const patientId = form.fields.patientId?.trim();
      if (!patientId) throw new HttpError(400, 'patientId is required');
      if (!records.findPatient(organizationId, patientId)) {
        throw new HttpError(404, 'Patient not found');
      }

      const name = form.file.filename || 'upload';
      const mimeType = mediaTypeOf(name, form.file.mimeType);
      const type = categoryOf(name, mimeType);
      await rename(form.file.path, stored);
      const hasThumbnail = type === 'image' && (await makeThumbnail(stored, thumbnail));
      const record = records.addFile({
        id,
        organizationId,
        patientId,
        name,
        size: form.file.size,
        mimeType,
        type,
        hasThumbnail,
        createdAt: new Date().toISOString(),
      });
      return c.json(record, 201);
    } catch (error) {
      await Promise.all(
        [form.file?.path, stored, thumbnail].map((p) => p && rm(p, { force: true })),
      );
      throw error;
    }
  });

  // With ?thumbnail=true the reduced image; a file without one answers 404 rather than the
  // whole file, since the program asks for a thumbnail only when the record announces one.
  routes.get('/:id/download', async (c) => {
    const found = records.findFile(c.get('organizationId'), c.req.param('id'));
    if (!found) throw new HttpError(404, 'File not found');
    const { record, row } = found;
    if (c.req.query('thumbnail') === 'true') {
      if (!row.hasThumbnail) throw new HttpError(404, 'This file has no thumbnail');
      const thumbName = `${record.name.replace(/\.[^.]*$/, '')}-thumbnail.jpg`;
      return sendFile(c, storage.thumbnailPath(row.id), THUMBNAIL_MEDIA_TYPE, thumbName);
    }
    return sendFile(c, storage.filePath(row.id), record.mimeType, record.name);
  });

  return routes;
}
