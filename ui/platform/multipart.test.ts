import { describe, expect, it } from 'vitest';

import { encodeMultipart } from './multipart';

const pixels = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x00, 0xff]);

// Reads the body back with the platform's own multipart parser.
async function parse(form: FormData) {
  const { body, contentType } = await encodeMultipart(form);
  const parsed = await new Response(body, { headers: { 'Content-Type': contentType } }).formData();
  return Promise.all(
    [...parsed.entries()].map(async ([name, value]) =>
      typeof value === 'string'
        ? { name, value }
        : {
            name,
            filename: value.name,
            type: value.type,
            bytes: new Uint8Array(await value.arrayBuffer()),
          },
    ),
  );
}

function text(bytes: Uint8Array): string {
  return new TextDecoder().decode(bytes);
}

describe('encodeMultipart', () => {
  it('writes files and fields in entry order, with file name, type and exact bytes', async () => {
    const form = new FormData();
    form.append('patientId', 'p-0');
    form.append('file', new File([pixels], 'scan.png', { type: 'image/png' }));
    form.append('patientId', 'p-1');

    expect(await parse(form)).toEqual([
      { name: 'patientId', value: 'p-0' },
      { name: 'file', filename: 'scan.png', type: 'image/png', bytes: pixels },
      { name: 'patientId', value: 'p-1' },
    ]);
  });

  it('gives a file without a type the generic binary type', async () => {
    const form = new FormData();
    form.append('file', new File([pixels], 'model.stl'));
    const { body } = await encodeMultipart(form);
    expect(text(body)).toContain(
      'Content-Disposition: form-data; name="file"; filename="model.stl"\r\n' +
        'Content-Type: application/octet-stream\r\n\r\n',
    );
  });

  it('escapes quotes and line breaks in names and file names as browsers do', async () => {
    const form = new FormData();
    form.append('a"b', 'x');
    form.append('file', new File(['z'], 'we"ird\r\nname.txt', { type: 'text/plain' }));
    const written = text((await encodeMultipart(form)).body);
    expect(written).toContain('name="a%22b"\r\n');
    expect(written).toContain('filename="we%22ird%0D%0Aname.txt"\r\n');
  });

  it('keeps UTF-8 text intact and writes line breaks in values as CRLF', async () => {
    const form = new FormData();
    form.append('note', 'Zoë\nline two');
    expect(await parse(form)).toEqual([{ name: 'note', value: 'Zoë\r\nline two' }]);
  });

  it('frames the body with a fresh boundary named in the content type', async () => {
    const form = new FormData();
    form.append('k', 'v');
    const first = await encodeMultipart(form);
    const second = await encodeMultipart(form);
    const boundary = /^multipart\/form-data; boundary=(\S+)$/.exec(first.contentType)?.[1];
    expect(boundary).toBeDefined();
    expect(text(first.body).startsWith(`--${boundary}\r\n`)).toBe(true);
    expect(text(first.body).endsWith(`\r\n--${boundary}--\r\n`)).toBe(true);
    expect(second.contentType).not.toBe(first.contentType);
  });

  it('writes an empty form as the closing boundary alone', async () => {
    const { body, contentType } = await encodeMultipart(new FormData());
    const boundary = contentType.split('boundary=')[1];
    expect(text(body)).toBe(`--${boundary}--\r\n`);
  });
});
