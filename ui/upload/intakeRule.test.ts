import { describe, expect, it } from 'vitest';

import {
  acceptFiles,
  FILE_INPUT_ACCEPT,
  fileMediaType,
  isAcceptedFile,
  refusalMessage,
  sortFiles,
} from './intakeRule';

const LIMIT = 26_214_400;
const file = (name: string, type = '', size = 1) => ({ name, type, size });

describe('the intake rule', () => {
  it.each([
    [file('photo.jpg', 'image/jpeg'), true, 'a listed extension and type'],
    [file('PHOTO.JPG', 'image/jpeg'), true, 'case does not matter in the name'],
    [file('Scan.Stl', ''), true, 'mixed case, no type'],
    [file('scan.dcm', ''), true, 'no type from the platform: the extension is enough'],
    [file('scan.STL', 'text/plain'), true, 'the name alone is enough, whatever the type'],
    [file('photo.tif', 'image/tiff'), true, '.tif is not listed, its type is'],
    [file('photo.tif', ''), true, 'no type: the standard table gives image/tiff for tif'],
    [file('picture.bmp', 'image/bmp'), true, 'any type of the image family'],
    [file('raw.heic', ''), true, 'the table gives heic an image type'],
    [file('photo', 'IMAGE/PNG'), true, 'the type is compared lower-cased'],
    [file('blob', 'application/octet-stream'), true, 'this generic type passes whatever the name'],
    [file('report', 'application/pdf'), true, 'a type without an extension'],
    [file('letter.docx', ''), true, 'Word by name'],
    [file('archive', 'APPLICATION/ZIP'), true, 'a listed type in capitals'],
    [file('empty.png', 'image/png', 0), true, 'an empty file'],
    [file('big.png', 'image/png', LIMIT), true, 'exactly the limit'],
    [file('big.png', 'image/png', LIMIT + 1), false, 'one byte over the limit'],
    [file('notes.txt', 'text/plain'), false, 'a type and a name that are not listed'],
    [file('setup.exe', 'application/x-ms-dos-executable'), false, 'a program, by its own type'],
    [file('visit-notes', 'text/plain'), false, 'text without an extension'],
    [file('notes.txt', ''), false, 'the table gives text/plain, not listed'],
    [file('README', ''), false, 'no type and no extension'],
    [file('data.xyz', ''), false, 'an extension the table does not know'],
    [file('png', ''), false, 'a name without a dot has no extension'],
    [file('trailing.', ''), false, 'an empty extension is none'],
    [file('imagepng', 'image'), false, 'a type without a slash has no family'],
    [file('photo.jpg.txt', 'text/plain'), false, 'only the last extension counts'],
  ])('%o → %s (%s)', (candidate, accepted) => {
    expect(isAcceptedFile(candidate)).toBe(accepted);
  });

  it('keeps the accepted files in their order and drops the others', () => {
    const a = file('a.pdf', 'application/pdf');
    const b = file('b.txt', 'text/plain');
    const c = file('c.png', 'image/png');
    const d = file('d.zip', 'application/zip', LIMIT + 1);
    expect(acceptFiles([a, b, c, d])).toEqual([a, c]);
    expect(acceptFiles([b, d])).toEqual([]);
  });

  it('says why each refused file is refused, in the order dropped', () => {
    const good = file('a.pdf', 'application/pdf');
    const big = file('scan.pdf', 'application/pdf', LIMIT + 1);
    const program = file('setup.exe', 'application/x-ms-dos-executable');
    const bigProgram = file('huge.exe', 'application/x-ms-dos-executable', LIMIT + 1);
    expect(sortFiles([big, good, program, bigProgram])).toEqual({
      accepted: [good],
      refused: [
        { file: big, reason: 'too-large' },
        { file: program, reason: 'unsupported-type' },
        // Never taken at any size: its type is what the user must hear of.
        { file: bigProgram, reason: 'unsupported-type' },
      ],
    });
  });

  it.each([
    [[['scan.pdf', 'too-large']], '1 file will not be uploaded: scan.pdf is larger than 25 MB'],
    [
      [
        ['scan.pdf', 'too-large'],
        ['setup.exe', 'unsupported-type'],
      ],
      '2 files will not be uploaded: scan.pdf is larger than 25 MB; setup.exe is not a supported file type',
    ],
    [
      ['1.exe', '2.exe', '3.exe', '4.exe', '5.exe'].map((name) => [name, 'unsupported-type']),
      '5 files will not be uploaded: 1.exe is not a supported file type; 2.exe is not a supported ' +
        'file type; 3.exe is not a supported file type; 4.exe is not a supported file type; 5.exe ' +
        'is not a supported file type',
    ],
    [
      ['1.exe', '2.exe', '3.exe', '4.exe', '5.exe', '6.exe', '7.exe'].map((name) => [
        name,
        'unsupported-type',
      ]),
      '7 files will not be uploaded: 1.exe is not a supported file type; 2.exe is not a supported ' +
        'file type; 3.exe is not a supported file type; 4.exe is not a supported file type; 5.exe ' +
        'is not a supported file type; and 2 more',
    ],
  ] as [string[][], string][])('names the refused files: %j', (refused, expected) => {
    const message = refusalMessage(
      refused.map(([name, reason]) => ({
        file: file(name!),
        reason: reason as 'too-large' | 'unsupported-type',
      })),
    );
    expect(message).toBe(expected);
  });

  it.each([
    [file('x.tif', 'image/x-custom'), 'image/x-custom', "the platform's type comes first"],
    [file('x.TIF', ''), 'image/tiff', 'else the standard table, by the lower-cased extension'],
    [file('model.stl', ''), 'model/stl', 'STL'],
    [file('x.unknown', ''), null, 'else none'],
    [file('noextension', ''), null, 'no extension, no type'],
  ])('the media type of %o is %s (%s)', (candidate, type: string | null, _reason: string) => {
    expect(fileMediaType(candidate)).toBe(type);
  });

  it('offers the file dialog every accepted type, each followed by its extensions', () => {
    expect(FILE_INPUT_ACCEPT.split(',')).toEqual([
      'image/*',
      '.jpg',
      '.jpeg',
      '.png',
      '.webp',
      '.gif',
      '.tiff',
      'application/pdf',
      '.pdf',
      'application/msword',
      '.doc',
      'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      '.docx',
      'model/stl',
      '.stl',
      'application/octet-stream',
      'application/zip',
      '.zip',
      'application/dicom',
      '.dcm',
    ]);
  });
});
