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

/** A form written out as the text between its files and the files themselves, in order. */
export interface MultipartPieces {
  pieces: (string | File)[];
  contentType: string;
}

/** Makes a file's bytes readable: a file the host holds for the page is fetched from it. */
export type ReadFile = (file: File) => Promise<Blob>;

/** The entries of `form`, in their order, as multipart text around its files. */
export function multipartPieces(form: FormData): MultipartPieces {
  const boundary = randomBoundary();
  const pieces: (string | File)[] = [];
  // Text next to text is joined, so a form with one file is three pieces.
  const text = (value: string) => {
    const last = pieces.length - 1;
    if (typeof pieces[last] === 'string') pieces[last] += value;
    else pieces.push(value);
  };
  for (const [name, value] of form.entries()) {
    const escapedName = escapeHeaderValue(normaliseLineBreaks(name));
    if (typeof value === 'string') {
      text(
        `--${boundary}\r\nContent-Disposition: form-data; name="${escapedName}"\r\n\r\n` +
          `${normaliseLineBreaks(value)}\r\n`,
      );
    } else {
      const type = value.type || 'application/octet-stream';
      text(
        `--${boundary}\r\nContent-Disposition: form-data; name="${escapedName}"; ` +
          `filename="${escapeHeaderValue(value.name)}"\r\nContent-Type: ${type}\r\n\r\n`,
      );
      pieces.push(value);
      text('\r\n');
    }
  }
  text(`--${boundary}--\r\n`);
  return { pieces, contentType: `multipart/form-data; boundary=${boundary}` };
}

/** The pieces as one body of bytes. */
export async function piecesToBytes(
  pieces: readonly (string | File)[],
  readFile: ReadFile = (file) => Promise.resolve(file),
): Promise<Uint8Array<ArrayBuffer>> {
  const parts = await Promise.all(
    pieces.map((piece) => (typeof piece === 'string' ? Promise.resolve(piece) : readFile(piece))),
  );
  // A Blob of the parts reads back fine, unlike the web view's own form-data serialiser.
  return new Uint8Array(await new Blob(parts).arrayBuffer());
}

/** Turns the entries of `form`, in their order, into a multipart body and its content type. */
export async function encodeMultipart(form: FormData, readFile?: ReadFile): Promise<MultipartBody> {
  const { pieces, contentType } = multipartPieces(form);
  return { body: await piecesToBytes(pieces, readFile), contentType };
}
