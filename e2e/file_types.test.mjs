// What kind of file a patient file is, as the platform's type database says, in the real program:
// the host looks at each file handed to it on disk (the shared MIME database), so a program
// dropped or picked among patient files never reaches the service, whatever the table of
// extensions would have called it, while the patient files beside it are uploaded with the type
// the platform gave them.
import assert from 'node:assert/strict';
import { mkdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  choosePatient,
  DEMO,
  dropOn,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

// The first bytes of files of each kind, enough for the database's rules.
const PROGRAM_BYTES = Buffer.concat([
  Buffer.from([0x4d, 0x5a, 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xff, 0xff, 0, 0]),
  Buffer.alloc(48),
]);
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, ...Buffer.from('JFIF'), 0, 1, 1, 0]);
const FILES = {
  'setup.exe': PROGRAM_BYTES,
  'firmware.bin': Buffer.from([0, 1, 2, 3, 0xfe, 0xfd, 0xfc, 0xfb, 0x10, 0x20, 0, 0, 0x7f, 0x80]),
  'slice.dcm': Buffer.concat([Buffer.alloc(128), Buffer.from('DICM'), Buffer.from([2, 0, 0, 0])]),
  'crown.stl': Buffer.from('solid crown\nfacet normal 0 0 1\nendfacet\nendsolid crown\n'),
  'photo.heic': Buffer.concat([
    Buffer.from([0, 0, 0, 0x18]),
    Buffer.from('ftypheic\0\0\0\0mif1heic'),
  ]),
  'letter.docx': Buffer.from([0x50, 0x4b, 3, 4, 0x14, 0, 0, 0, 8, 0]),
  // A JPEG photo named as a PNG one.
  'xray.png': JPEG,
  'visit-notes': Buffer.from('Notes about the visit.\n'),
  // A photo and a program, neither with an extension: their bytes tell what they are.
  scan: JPEG,
  setup: PROGRAM_BYTES,
};
// What the service must get of a drop of every file above: the patient files, each with the
// platform's type.
const UPLOADED = [
  ['firmware.bin', 'application/octet-stream'],
  ['slice.dcm', 'application/dicom'],
  ['crown.stl', 'model/stl'],
  ['photo.heic', 'image/heif'],
  ['letter.docx', DOCX],
  ['xray.png', 'image/png'],
  ['scan', 'image/jpeg'],
];

// Picked in the dialog: every file whose name has an extension, and text without one. (A file
// without an extension takes the type the host finds for it only when the host saw the pick.)
const PICKED = [
  'setup.exe',
  'firmware.bin',
  'slice.dcm',
  'crown.stl',
  'photo.heic',
  'letter.docx',
  'xray.png',
  'visit-notes',
];

describe("the platform's media type of a handed file", () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const uploads = async () =>
    (await context.service.control('GET', '/__test/requests')).filter(
      (r) => r.path === '/api/files/upload',
    );
  const sent = (requests) =>
    requests.map((r) => [r.multipart[0].filename, r.multipart[0].contentType]);

  async function desktopFiles(folder) {
    const desktop = path.join(context.run.root, folder);
    await mkdir(desktop, { recursive: true });
    const paths = [];
    for (const [name, bytes] of Object.entries(FILES)) {
      paths.push(path.join(desktop, name));
      await writeFile(paths.at(-1), bytes);
    }
    return paths;
  }

  async function clearCompleted() {
    const clear = await browser().$('button=Clear completed');
    if (await clear.isExisting()) await clear.click();
  }

  test('a program dropped among patient files never reaches the service; the others do', async () => {
    await context.service.control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$('.upload-drop-area')).waitForDisplayed({ timeout: 15000 });

    const paths = await desktopFiles('dropped');
    const listed = await dropOn(context.run, '.upload-drop-area', paths);
    assert.deepEqual(
      listed,
      paths.map((file) => path.basename(file)),
    );
    await choosePatient(browser(), 'Olivia', 'Olivia Bennett');
    await queueSettled(browser(), UPLOADED.length);
    assert.deepEqual(sent(await uploads()), UPLOADED);
  });

  test('the host tells the page the type of a file it was handed, and of no other', async () => {
    const typeOf = async (file) => {
      const { size, mtimeNs } = await stat(file, { bigint: true });
      return browser().executeAsync(
        (args, done) =>
          window.__vantrell.host
            .invoke('handed_file_type', args)
            .then(done, (refusal) => done({ refusal: String(refusal) })),
        {
          name: path.basename(file),
          size: Number(size),
          lastModified: Number(mtimeNs / 1_000_000n),
        },
      );
    };
    const dropped = path.join(context.run.root, 'dropped');
    assert.equal(await typeOf(path.join(dropped, 'scan')), 'image/jpeg');
    assert.equal(await typeOf(path.join(dropped, 'setup')), 'application/x-ms-dos-executable');
    const elsewhere = path.join(context.run.root, 'never-handed.exe');
    await writeFile(elsewhere, PROGRAM_BYTES);
    assert.equal(await typeOf(elsewhere), null);
  });

  test('a program picked among patient files never reaches the service; the others do', async () => {
    await clearCompleted();
    const before = (await uploads()).length;
    // The automation hands the page its files without the open-file dialog, so the host is not
    // told of these picks: the web view's type of each decides, then the table of extensions.
    const picked = (await desktopFiles('picked')).filter((file) =>
      PICKED.includes(path.basename(file)),
    );
    await (await browser().$('input[data-testid="upload-file-input"]')).addValue(picked.join('\n'));
    await choosePatient(browser(), 'Liam', 'Liam Carter');
    const expected = PICKED.filter((name) => !['setup.exe', 'visit-notes'].includes(name));
    await queueSettled(browser(), expected.length);
    const names = sent((await uploads()).slice(before)).map(([name]) => name);
    assert.deepEqual(names, expected);
  });
});
