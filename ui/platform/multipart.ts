// Writes form data as an RFC 7578 multipart body. The web view cannot do this itself here: its own
// serialiser fails on a form that holds a file, and a Blob or FormData handed to the host as a
// request body crashes the web view. So the parts are written by hand and leave as plain bytes.

export interface MultipartBody {
  body: Uint8Array<ArrayBuffer>;
  contentType: string;
}

// Browsers escape these in names and file names rather than quoting them.
function escapeHeaderValue(value: string): string {
  return value.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
}

// Names and text values have their line breaks normalised to CRLF before they are written.
function normaliseLineBreaks(value: string): string {
  return value.replace(/\r\n|\r|\n/g, '\r\n');
}

function randomBoundary(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `----VantrellFormBoundary${hex}`;
}

/** Turns the entries of `form`, in their order, into a multipart body and its content type. */
export async function encodeMultipart(form: FormData): Promise<MultipartBody> {
  const boundary = randomBoundary();
  const parts: BlobPart[] = [];
  for (const [name, value] of form.entries()) {
    const escapedName = escapeHeaderValue(normaliseLineBreaks(name));
    if (typeof value === 'string') {
      parts.push(
        `--${boundary}\r\nContent-Disposition: form-data; name="${escapedName}"\r\n\r\n`,
        normaliseLineBreaks(value),
        '\r\n',
      );
    } else {
      const type = value.type || 'application/octet-stream';
      parts.push(
        `--${boundary}\r\nContent-Disposition: form-data; name="${escapedName}"; ` +
          `filename="${escapeHeaderValue(value.name)}"\r\nContent-Type: ${type}\r\n\r\n`,
        value,
        '\r\n',
      );
    }
  }
  parts.push(`--${boundary}--\r\n`);
  // A Blob of the parts reads back fine, unlike the web view's own form-data serialiser.
  const bytes = await new Blob(parts).arrayBuffer();
  return { body: new Uint8Array(bytes), contentType: `multipart/form-data; boundary=${boundary}` };
}
