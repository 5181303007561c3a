import { fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { desktopTransfer, fileOf, renderWithApp } from '../testing';
import { UploadDropArea } from './UploadDropArea';

const DOCX = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

// Files on the user's disk, with the type the platform's database finds for each.
const DESKTOP: [name: string, platformType: string, accepted: boolean, why: string][] = [
  ['setup.exe', 'application/x-ms-dos-executable', false, 'a program is no patient file'],
  ['firmware.bin', 'application/octet-stream', true, 'bytes of no known kind pass'],
  ['slice.dcm', 'application/dicom', true, 'DICOM'],
  ['crown.stl', 'model/stl', true, 'an STL model'],
  ['photo.heic', 'image/heif', true, 'any image'],
  ['letter.docx', DOCX, true, 'a Word document'],
  ['xray.png', 'image/png', true, 'a JPEG named .png is an image either way'],
  ['visit-notes', 'text/plain', false, 'text without an extension'],
  ['scan', 'image/jpeg', true, 'a photo without an extension, known by its bytes'],
  ['setup', 'application/x-ms-dos-executable', false, 'a program without an extension'],
];
const ACCEPTED = DESKTOP.filter(([, , accepted]) => accepted).map(([name, type]) => [name, type]);

function showZone() {
  const onFilesDropped = vi.fn<(files: File[]) => void>();
  const view = renderWithApp(<UploadDropArea onFilesDropped={onFilesDropped} disabled={false} />);
  const { host } = view.app;
  return {
    onFilesDropped,
    host,
    zone: screen.getByRole('button'),
    input: screen.getByTestId<HTMLInputElement>('upload-file-input'),
    handedOn: () =>
      onFilesDropped.mock.calls.map(([files]) => files.map((file) => [file.name, file.type])),
    typeQuestions: () =>
      host.calls
        .filter(({ command }) => command === 'handed_file_type')
        .map(({ args }) => (args as { name: string }).name),
  };
}

/** Lets the intake's questions to the host run to their end. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the intake with the platform's media types", () => {
  it('judges files dropped from the desktop by the type the platform finds on disk', async () => {
    const { zone, host, handedOn } = showZone();
    host.desktop.drop(DESKTOP.map(([name, type]) => fileOf(name, type)));
    fireEvent.drop(zone, { dataTransfer: desktopTransfer() });
    await settle();
    expect(handedOn()).toEqual([ACCEPTED]);
  });

  it('asks the host the type of each picked file to which the web view gave none', async () => {
    const { input, host, handedOn, typeQuestions } = showZone();
    // The web view knows no type for these names, or reports none at all.
    const picked = DESKTOP.map(([name, type]) => {
      const file = fileOf(name);
      host.desktop.pick(file, type);
      return file;
    });
    await userEvent.setup({ applyAccept: false }).upload(input, picked);
    await settle();
    // The files handed on carry the platform's type, for the queue and the upload alike.
    expect(handedOn()).toEqual([ACCEPTED]);
    expect(typeQuestions()).toEqual(DESKTOP.map(([name]) => name));
  });

  it("leaves a typed pick as it is, and the table of extensions decides for a file the host doesn't know", async () => {
    const { input, handedOn, typeQuestions } = showZone();
    await userEvent
      .setup({ applyAccept: false })
      .upload(input, [
        fileOf('chart.pdf', 'application/pdf'),
        fileOf('old-slice.dcm'),
        fileOf('notes.xyz'),
      ]);
    await settle();
    expect(handedOn()).toEqual([
      [
        ['chart.pdf', 'application/pdf'],
        ['old-slice.dcm', ''],
      ],
    ]);
    expect(typeQuestions()).toEqual(['old-slice.dcm', 'notes.xyz']);
  });
});
