// Reads a multipart/form-data body as it streams in. The file goes straight to a temporary file
// and its bytes are counted on the way, so a 25 MiB upload never sits in memory and an oversized
// one is refused without a partial file being kept.
import { randomUUID } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import busboy from 'busboy';

// Browsers write a quote and line breaks in a form's file name as %22, %0D and %0A (and leave
// every other byte as it is); the parser hands the name over still encoded.
function formFileName(name) {
  if (name === undefined) return undefined;
  return name.replace(/%22|%0D|%0A/gi, (code) => decodeURIComponent(code));
}

export class MultipartError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

/**
 * Parses the body of `incoming`. The one file part named `fileField` is written to a new file in
 * `tmpDir` when `tmpDir` is given (otherwise its bytes are only counted). Resolves to
 * `{ fields, file, parts }`: text fields by name, the file (`path`, `filename`, `mimeType`,
 * `size`) or null, and every part in order: `{ name, filename, contentType, size }` for a file,
 * `{ name, value, size }` for a text field.
 * The caller owns `file.path`. Rejects with a MultipartError, leaving no file behind.
 */
export function readMultipart(incoming, { fileField, maxFileBytes, tmpDir = null }) {
  return new Promise((resolve, reject) => {
    let parser;
    try {
      parser = busboy({
        headers: incoming.headers,
        // File names arrive as raw UTF-8 in quoted parameters, as browsers send them.
        defParamCharset: 'utf8',
        // busboy calls a file cut off once it reaches the limit, so allow one byte more: only a
        // file longer than maxFileBytes sets off 'limit'.
        limits: {
          fileSize: maxFileBytes + 1,
          files: 4,
          fields: 20,
          fieldSize: 64 * 1024,
          parts: 24,
        },
      });
    } catch {
      reject(new MultipartError(400, 'Expected a multipart/form-data body'));
      return;
    }

    const fields = {};
    const parts = [];
    const writes = [];
    const fileStreams = [];
    let file = null;
    let refusal = null;
    let settled = false;

    const refuse = (status, message) => {
      refusal ??= new MultipartError(status, message);
    };
    const fail = async (error) => {
      if (settled) return;
      settled = true;
      incoming.unpipe(parser);
      // A file part that will never end (the client hung up) must not keep its write open.
      for (const stream of fileStreams) stream.destroy();
      await Promise.allSettled(writes);
      if (file?.path) await rm(file.path, { force: true });
      reject(error);
    };

    parser.on('file', (name, stream, info) => {
      const part = {
        name,
        filename: formFileName(info.filename),
        contentType: info.mimeType,
        size: 0,
      };
      parts.push(part);
      stream.on('data', (chunk) => {
        part.size += chunk.length;
      });
      stream.on('limit', () => refuse(413, 'File is larger than 25 MB'));
      if (name !== fileField || file) {
        if (name === fileField) refuse(400, 'Only one file can be uploaded at a time');
        stream.resume();
        return;
      }
      file = { path: null, filename: part.filename ?? '', mimeType: info.mimeType, part };
      if (!tmpDir) {
        stream.resume();
        return;
      }
      file.path = path.join(tmpDir, `upload-${randomUUID()}`);
      fileStreams.push(stream);
      writes.push(
        pipeline(stream, createWriteStream(file.path)).catch(() => {
          refuse(500, 'Could not store the file');
          stream.resume();
        }),
      );
    });
    parser.on('field', (name, value, info) => {
      parts.push({ name, value, size: Buffer.byteLength(value) });
      if (info.valueTruncated) refuse(400, `Field ${name} is too long`);
      fields[name] ??= value;
    });
    for (const limit of ['partsLimit', 'filesLimit', 'fieldsLimit']) {
      parser.on(limit, () => refuse(400, 'Too many parts in the form'));
    }
    parser.on('error', () => fail(new MultipartError(400, 'Malformed multipart/form-data body')));
    incoming.on('error', () => fail(new MultipartError(400, 'The upload was interrupted')));
    incoming.on('close', () => {
      if (!incoming.complete) fail(new MultipartError(400, 'The upload was interrupted'));
    });
    parser.on('close', async () => {
      await Promise.all(writes);
      if (settled) return;
      if (refusal) {
        await fail(refusal);
        return;
      }
      settled = true;
      resolve({
        fields,
        parts,
        file: file && {
          path: file.path,
          filename: file.filename,
          mimeType: file.mimeType,
          size: file.part.size,
        },
      });
    });
    incoming.pipe(parser);
  });
}
