// Generated forms read back by busboy, the parser the reference service uses, with the service's
// settings. These live apart from the examples in multipart.test.ts because they bring their own
// parser and generators, and because they state the whole mapping from a form to what a server
// reads rather than single cases.

import busboy from 'busboy';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';

import { encodeMultipart } from './multipart';

type Entry =
  | { kind: 'field'; name: string; value: string }
  | { kind: 'file'; name: string; filename: string; type: string; bytes: Uint8Array };

type Seen =
  | { name: string | undefined; value: string }
  | { name: string | undefined; filename: string | undefined; type: string; base64: string };

// Bytes are compared as text: comparing large arrays element by element is slow.
const base64 = (bytes: Uint8Array) =>
  Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');

// What a server reads from a browser's form, stated apart from the encoder. FormData holds names
// and values as well-formed Unicode, so a lone surrogate is U+FFFD. Names and text values have
// every line break (CR, LF or CRLF) written as CRLF. Names and file names then have `"`, CR and LF
// written as %22, %0D and %0A and nothing else changed, so a parser that does not undo these (busboy
// does not) reads the name "a%22b" for the name a"b, and "a%0D%0Ab" for a name holding a lone CR
// or LF. A file name's line breaks are not normalised: a lone CR is %0D alone.
const wellFormed = (s: string) =>
  s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
const crlf = (s: string) => s.replace(/\r\n|\r|\n/g, '\r\n');
const percentEscaped = (s: string) =>
  s.replaceAll('"', '%22').replaceAll('\r', '%0D').replaceAll('\n', '%0A');
const wireName = (name: string) => percentEscaped(crlf(wellFormed(name)));
const wireFileName = (filename: string) => percentEscaped(wellFormed(filename));

// busboy reports an empty name as no name at all.
function seenByServer(entry: Entry): Seen {
  const name = wireName(entry.name) || undefined;
  if (entry.kind === 'field') return { name, value: crlf(wellFormed(entry.value)) };
  return {
    name,
    filename: wireFileName(entry.filename),
    type: entry.type || 'application/octet-stream',
    base64: base64(entry.bytes),
  };
}

// The service's settings (UTF-8 in quoted parameters), except that the file name is kept whole:
// the service takes its last path segment, which is the server's business and not the wire's.
function parseWithBusboy(body: Uint8Array, contentType: string): Promise<Seen[]> {
  return new Promise((resolve, reject) => {
    const parser = busboy({
      headers: { 'content-type': contentType },
      defParamCharset: 'utf8',
      preservePath: true,
    });
    const entries: Promise<Seen>[] = [];
    parser.on('field', (name, value) => entries.push(Promise.resolve({ name, value })));
    parser.on('file', (name, stream, info) => {
      const chunks: Buffer[] = [];
      stream.on('data', (chunk: Buffer) => chunks.push(chunk));
      entries.push(
        new Promise((done) =>
          stream.on('end', () =>
            done({
              name,
              filename: info.filename,
              type: info.mimeType,
              base64: Buffer.concat(chunks).toString('base64'),
            }),
          ),
        ),
      );
    });
    parser.on('error', reject);
    parser.on('close', () => resolve(Promise.all(entries)));
    parser.end(Buffer.from(body.buffer, body.byteOffset, body.byteLength));
  });
}

const utf8 = (s: string) => new TextEncoder().encode(s);
// One character per byte, so that bytes compare as text whatever they hold.
const byteText = (bytes: Uint8Array) => new TextDecoder('latin1').decode(bytes);

// Text that a careless encoder or parser would take for structure, and text beyond ASCII.
const tricky = [
  ...['"', '\r', '\n', '\r\n', '%', '%22', '%0A', ';', '=', ' ', '\t', "'", '*', '/'],
  ...['; filename="x.txt"', 'name="y"', '\r\n--', '------VantrellFormBoundary'],
  ...['é', 'ß', 'Zoë', '中文', '😀', '👩‍⚕️', '\u00a0', '\uFEFF', '\uD83D', '\uDE00'],
];
const anyCodePoint = fc.string({ unit: 'binary', minLength: 1, maxLength: 1 });
// busboy reads a quoted parameter as an HTTP quoted-string: it drops a backslash that stands before
// another backslash, a trailing one escapes the closing quote and loses the part, and a control
// character other than tab makes the whole body malformed. Browsers write both unchanged, and so
// does the encoder; the round trip leaves them out and the header property below covers them.
const quotedStringSafe = anyCodePoint.filter((c) => {
  const code = c.codePointAt(0) ?? 0;
  const control = (code < 0x20 && c !== '\t' && c !== '\r' && c !== '\n') || code === 0x7f;
  return c !== '\\' && !control;
});
const text = (unit: fc.Arbitrary<string>, minLength = 0) =>
  fc.string({ unit: fc.oneof(fc.constantFrom(...tricky), unit), minLength, maxLength: 12 });

// Media types as a platform reports them: lower case, or empty when it does not know the type.
const token = fc.string({
  unit: fc.constantFrom(...'abcdefghijklmnopqrstuvwxyz0123456789!#$&^_.+-'),
  minLength: 1,
  maxLength: 12,
});
const mediaType = fc.oneof(
  fc.constantFrom('', 'image/png', 'application/pdf', 'application/octet-stream', 'text/plain'),
  fc.tuple(token, token).map(([type, subtype]) => `${type}/${subtype}`),
);

const boundaryLike = ['\r\n', '--', '\r\n--', '--\r\n', '\r\n------VantrellFormBoundary0f'].map(
  utf8,
);
// Small files are made byte by byte; large ones (past the parser's and the streams' chunk sizes)
// from a seed, since generating each of their bytes would be slow.
const fileBytes = fc.oneof(
  { weight: 4, arbitrary: fc.uint8Array({ maxLength: 64 }) },
  {
    weight: 2,
    arbitrary: fc
      .array(fc.oneof(fc.uint8Array({ maxLength: 8 }), fc.constantFrom(...boundaryLike)), {
        maxLength: 12,
      })
      .map((chunks) => new Uint8Array(chunks.flatMap((chunk) => [...chunk]))),
  },
  {
    weight: 1,
    arbitrary: fc
      .record({ size: fc.integer({ min: 0, max: 300_000 }), seed: fc.integer() })
      .map(({ size, seed }) => {
        const bytes = new Uint8Array(size);
        let state = seed | 1;
        for (let i = 0; i < size; i++) {
          state ^= state << 13;
          state ^= state >>> 17;
          state ^= state << 5;
          bytes[i] = state & 0xff;
        }
        return bytes;
      }),
  },
);

function formOf(entries: readonly Entry[]): FormData {
  const form = new FormData();
  for (const entry of entries) {
    if (entry.kind === 'field') form.append(entry.name, entry.value);
    else {
      const file = new File([new Uint8Array(entry.bytes)], entry.filename, { type: entry.type });
      form.append(entry.name, file);
    }
  }
  return form;
}

function entries(unit: fc.Arbitrary<string>): fc.Arbitrary<Entry[]> {
  const field = fc.record({
    kind: fc.constant('field' as const),
    name: text(unit),
    value: text(unit),
  });
  // A file always has a name: an empty one would make busboy read the part as a text field.
  const file = fc.record({
    kind: fc.constant('file' as const),
    name: text(unit),
    filename: text(unit, 1),
    type: mediaType,
    bytes: fileBytes,
  });
  return fc.array(fc.oneof(field, file), { maxLength: 6 });
}

describe('encodeMultipart, read back by a real parser', () => {
  it('gives every entry back in order: names, file names, types, text and exact bytes', async () => {
    await fc.assert(
      fc.asyncProperty(entries(quotedStringSafe), async (form) => {
        const { body, contentType } = await encodeMultipart(formOf(form));
        expect(await parseWithBusboy(body, contentType)).toEqual(form.map(seenByServer));
      }),
    );
  });

  // Checked on the wire for any text at all, control characters and backslashes included: a name
  // can never close its quoted string or its header line early and so forge another parameter,
  // header or part. Splitting on the delimiter also finds that the boundary, 128 random bits, occurs
  // nowhere but between parts; contents cannot aim at it, so that is not sought out further.
  it('writes each part head as exactly its header lines, whatever the names hold', async () => {
    await fc.assert(
      fc.asyncProperty(entries(anyCodePoint), async (form) => {
        const { body, contentType } = await encodeMultipart(formOf(form));
        const boundary = contentType.replace('multipart/form-data; boundary=', '');
        const written = byteText(body);
        expect(written.startsWith(`--${boundary}`)).toBe(true);
        expect(written.endsWith(`--${boundary}--\r\n`)).toBe(true);

        const parts = written.slice(0, -`--${boundary}--\r\n`.length).split(`--${boundary}\r\n`);
        expect(parts.shift()).toBe('');
        expect(parts).toHaveLength(form.length);
        parts.forEach((part, i) => {
          const entry = form[i]!;
          const head = part.slice(0, part.indexOf('\r\n\r\n'));
          const quoted = (s: string) => byteText(utf8(`"${s}"`));
          expect(head.split('\r\n')).toEqual(
            entry.kind === 'field'
              ? [`Content-Disposition: form-data; name=${quoted(wireName(entry.name))}`]
              : [
                  `Content-Disposition: form-data; name=${quoted(wireName(entry.name))}; ` +
                    `filename=${quoted(wireFileName(entry.filename))}`,
                  `Content-Type: ${entry.type || 'application/octet-stream'}`,
                ],
          );
        });
      }),
    );
  });
});
