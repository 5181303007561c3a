import { fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import {
  desktopTransfer,
  dragOnto,
  dropFiles,
  fileOf,
  fileTransfer,
  folder,
  renderWithApp,
  textTransfer,
  unreadableFile,
} from '../testing';
import { HOST_CALLS } from '../platform';
import type { FilesDroppedHandler } from './useFileIntake';
import { UploadDropArea } from './UploadDropArea';

const IDLE = 'Drag & drop files here';
const HINT = 'or click to browse. Images, PDFs, STL, DICOM, ZIP (max 25MB)';
const ACTIVE = 'Drop files here...';

function showZone({ disabled = false } = {}) {
  const onFilesDropped = vi.fn<FilesDroppedHandler>();
  const view = renderWithApp(
    <div>
      <p>Elsewhere in the window</p>
      <UploadDropArea onFilesDropped={onFilesDropped} disabled={disabled} />
    </div>,
  );
  const zone = screen.getByRole('button', { name: /drag & drop/i });
  const input = screen.getByTestId<HTMLInputElement>('upload-file-input');
  // The web view opens the system's file dialog when the input is clicked.
  const dialogOpenings = vi.fn();
  input.addEventListener('click', dialogOpenings);
  return {
    user: userEvent.setup({ applyAccept: false }),
    onFilesDropped,
    zone,
    input,
    dialogOpenings,
    elsewhere: screen.getByText('Elsewhere in the window'),
    desktop: view.app.host.desktop,
    host: view.app.host,
    rerender: (props: { disabled: boolean }) =>
      view.rerender(
        <div>
          <p>Elsewhere in the window</p>
          <UploadDropArea onFilesDropped={onFilesDropped} {...props} />
        </div>,
      ),
  };
}

const status = () => screen.getByRole('status');

/** Lets the reading of a drop run to its end. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const handedOn = (onFilesDropped: ReturnType<typeof showZone>['onFilesDropped']) =>
  onFilesDropped.mock.calls.map(([files]) => files.map((file) => file.name));

describe('the upload drop zone', () => {
  it('invites a drop or a click, and is a keyboard stop', async () => {
    const { user, zone } = showZone();
    expect(zone.textContent).toBe(IDLE + HINT);
    expect(zone.getAttribute('aria-disabled')).toBe('false');
    await user.tab();
    expect(document.activeElement).toBe(zone);
  });

  it('looks drag-active over the whole zone while files are dragged across its content', () => {
    const { zone } = showZone();
    const transfer = fileTransfer([fileOf('a.png')]);
    dragOnto(zone, transfer);
    expect(zone.textContent).toBe(ACTIVE);

    // Into the line of text: the child is entered before the zone is left.
    const line = screen.getByText(ACTIVE);
    fireEvent.dragEnter(line, { dataTransfer: transfer });
    fireEvent.dragLeave(zone, { dataTransfer: transfer });
    expect(zone.textContent).toBe(ACTIVE);
    // Back onto the zone's own area, then out of it.
    fireEvent.dragEnter(zone, { dataTransfer: transfer });
    fireEvent.dragLeave(line, { dataTransfer: transfer });
    expect(zone.textContent).toBe(ACTIVE);
    fireEvent.dragLeave(zone, { dataTransfer: transfer });
    expect(zone.textContent).toBe(IDLE + HINT);
  });

  it('stops looking drag-active when the drag is seen elsewhere though no leave came', () => {
    const { zone, elsewhere } = showZone();
    const transfer = fileTransfer([fileOf('a.png')]);
    dragOnto(zone, transfer);
    fireEvent.dragOver(elsewhere, { dataTransfer: transfer });
    expect(zone.textContent).toBe(IDLE + HINT);
  });

  it('hands on the accepted files of a drop, in order, with the refused ones for the owner to name', async () => {
    const { zone, onFilesDropped } = showZone();
    const taken = dropFiles(zone, [
      fileOf('a.pdf', 'application/pdf'),
      fileOf('b.txt', 'text/plain'),
      fileOf('c.png', 'image/png'),
    ]);
    expect(taken).toBe(true);
    expect(zone.textContent).toBe(IDLE + HINT);
    await settle();
    expect(handedOn(onFilesDropped)).toEqual([['a.pdf', 'c.png']]);
    const refused = onFilesDropped.mock.calls[0]![1];
    expect(refused.map(({ file, reason }) => [file.name, reason])).toEqual([
      ['b.txt', 'unsupported-type'],
    ]);
    // The owner says it (in its picker); the zone does not say it again.
    expect(status().textContent).toBe('');
  });

  it('hands on every file of a dropped folder, at any depth', async () => {
    const { zone, onFilesDropped } = showZone();
    dropFiles(zone, [folder('visit', [fileOf('x.png'), folder('docs', [fileOf('y.pdf')])])]);
    await settle();
    expect(handedOn(onFilesDropped)).toEqual([['x.png', 'y.pdf']]);
  });

  it.each([
    [
      'only refused files',
      [fileOf('notes.txt', 'text/plain'), fileOf('scan.pdf', 'application/pdf', 26_214_401)],
      '2 files will not be uploaded: notes.txt is not a supported file type; ' +
        'scan.pdf is larger than 25 MB',
    ],
    [
      'an item that cannot be read',
      [fileOf('a.png', 'image/png'), unreadableFile('gone.png')],
      'The dropped items could not be read.',
    ],
  ])('hands on nothing for a drop of %s, and says why at the zone', async (_, fixtures, said) => {
    const { zone, onFilesDropped } = showZone();
    expect(dropFiles(zone, fixtures)).toBe(true);
    await settle();
    // In the live region, which is there before the text comes so that it is read out.
    await waitFor(() => expect(status().textContent).toBe(said));
    expect(onFilesDropped).not.toHaveBeenCalled();
  });

  it('keeps its notice until it is dismissed or the next drop', async () => {
    const { user, zone, input } = showZone();
    dropFiles(zone, [fileOf('setup.exe', 'application/x-ms-dos-executable')]);
    const notice = '1 file will not be uploaded: setup.exe is not a supported file type';
    await waitFor(() => expect(status().textContent).toBe(notice));
    await user.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(status().textContent).toBe('');
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();

    dropFiles(zone, [fileOf('setup.exe', 'application/x-ms-dos-executable')]);
    await waitFor(() => expect(status().textContent).toBe(notice));
    // The next pick, of good files, takes it away.
    await user.upload(input, [fileOf('a.pdf', 'application/pdf')]);
    expect(status().textContent).toBe('');
  });

  it('says it when the host cannot read a desktop drop', async () => {
    const { zone, host } = showZone();
    host.handle(HOST_CALLS.handedFiles, () => {
      throw 'Permission denied';
    });
    fireEvent.drop(zone, { dataTransfer: desktopTransfer() });
    await waitFor(() => expect(status().textContent).toBe('The dropped items could not be read.'));
  });

  it('does nothing for a drag of text, nor for a drop of web links', async () => {
    const { zone, onFilesDropped } = showZone();
    const text = textTransfer('hello');
    dragOnto(zone, text);
    expect(zone.textContent).toBe(IDLE + HINT);
    fireEvent.drop(zone, { dataTransfer: text });
    // Links cannot be told from dropped files until they are dropped.
    const link = textTransfer('https://x.test/a.png', 'text/uri-list');
    dragOnto(zone, link);
    expect(zone.textContent).toBe(ACTIVE);
    fireEvent.drop(zone, { dataTransfer: link });
    expect(zone.textContent).toBe(IDLE + HINT);
    await settle();
    expect(onFilesDropped).not.toHaveBeenCalled();
  });

  it('takes files dropped from the desktop, which the web view does not hand over', async () => {
    const { zone, onFilesDropped, desktop } = showZone();
    desktop.drop([fileOf('scan one.pdf', '', 2048), fileOf('slice.dcm'), fileOf('notes.txt')]);
    const transfer = desktopTransfer();
    dragOnto(zone, transfer);
    expect(zone.textContent).toBe(ACTIVE);
    expect(fireEvent.drop(zone, { dataTransfer: transfer })).toBe(false);
    await settle();
    expect(handedOn(onFilesDropped)).toEqual([['scan one.pdf', 'slice.dcm']]);
    // The file stands for the one on disk: its size, and a type from its name.
    const [[pdf]] = onFilesDropped.mock.calls[0]!;
    expect([pdf?.size, pdf?.type]).toEqual([2048, 'application/pdf']);
  });

  it('does not ask the host for a desktop drop beside the zone or on a disabled zone', async () => {
    const { zone, onFilesDropped, desktop, elsewhere, rerender } = showZone();
    desktop.drop([fileOf('a.png')]);
    expect(fireEvent.drop(elsewhere, { dataTransfer: desktopTransfer() })).toBe(false);
    rerender({ disabled: true });
    expect(fireEvent.drop(zone, { dataTransfer: desktopTransfer() })).toBe(false);
    await settle();
    expect(onFilesDropped).not.toHaveBeenCalled();
  });

  it('refuses files dropped elsewhere in the window, but not text', async () => {
    const { onFilesDropped, elsewhere } = showZone();
    const transfer = fileTransfer([fileOf('a.png', 'image/png')]);
    expect(fireEvent.dragOver(elsewhere, { dataTransfer: transfer })).toBe(false);
    expect(transfer.dropEffect).toBe('none');
    expect(dropFiles(elsewhere, [fileOf('a.png', 'image/png')])).toBe(true);
    // A text field elsewhere still takes dragged text.
    expect(fireEvent.dragOver(elsewhere, { dataTransfer: textTransfer('hello') })).toBe(true);
    await settle();
    expect(onFilesDropped).not.toHaveBeenCalled();
  });

  it('takes part in a drag of files from its first event, on the zone and beside it', () => {
    const { zone, elsewhere } = showZone();
    const transfer = fileTransfer([fileOf('a.png', 'image/png')]);
    expect(fireEvent.dragEnter(zone, { dataTransfer: transfer })).toBe(false);
    transfer.dropEffect = 'copy';
    expect(fireEvent.dragEnter(elsewhere, { dataTransfer: transfer })).toBe(false);
    expect(transfer.dropEffect).toBe('none');
    expect(fireEvent.dragEnter(elsewhere, { dataTransfer: textTransfer('hello') })).toBe(true);
  });

  it('opens the file dialog on a click, Enter or Space, and keeps what is chosen there', async () => {
    const { user, zone, input, dialogOpenings, onFilesDropped } = showZone();
    await user.tab();
    await user.keyboard('{Enter}');
    expect(dialogOpenings).toHaveBeenCalledTimes(1);
    await user.keyboard(' ');
    expect(dialogOpenings).toHaveBeenCalledTimes(2);
    await user.click(zone);
    expect(dialogOpenings).toHaveBeenCalledTimes(3);
    // Cancelling the dialog chooses nothing.
    fireEvent(input, new Event('cancel'));
    expect(onFilesDropped).not.toHaveBeenCalled();

    await user.upload(input, [
      fileOf('scan.dcm'),
      fileOf('notes.txt', 'text/plain'),
      fileOf('model.STL'),
    ]);
    expect(handedOn(onFilesDropped)).toEqual([['scan.dcm', 'model.STL']]);
  });

  it('offers the dialog several files of the accepted types through a real, hidden input', () => {
    const { input } = showZone();
    expect(input.type).toBe('file');
    expect(input.multiple).toBe(true);
    expect(input.accept).toBe(
      'image/*,.jpg,.jpeg,.png,.webp,.gif,.tiff,application/pdf,.pdf,application/msword,.doc,' +
        'application/vnd.openxmlformats-officedocument.wordprocessingml.document,.docx,' +
        'model/stl,.stl,application/octet-stream,application/zip,.zip,application/dicom,.dcm',
    );
    expect(input.className).toBe('sr-only');
    expect(input.tabIndex).toBe(-1);
  });

  it('while disabled, takes no click, key or drop, and still refuses the drop', async () => {
    const { user, zone, input, dialogOpenings, onFilesDropped } = showZone({ disabled: true });
    expect(zone.getAttribute('aria-disabled')).toBe('true');
    await user.tab();
    expect(document.activeElement).not.toBe(zone);

    await user.click(zone);
    zone.focus();
    fireEvent.keyDown(zone, { key: 'Enter' });
    fireEvent.keyDown(zone, { key: ' ' });
    expect(dialogOpenings).not.toHaveBeenCalled();

    const transfer = fileTransfer([fileOf('a.png', 'image/png')]);
    dragOnto(zone, transfer);
    expect(zone.textContent).toBe(IDLE + HINT);
    // Cancelled all the same, so the web view does not open the file itself.
    expect(fireEvent.drop(zone, { dataTransfer: transfer })).toBe(false);
    await user.upload(input, [fileOf('b.png', 'image/png')]);
    await settle();
    expect(onFilesDropped).not.toHaveBeenCalled();
  });

  it('drops the drag-active look when it becomes disabled during a drag', () => {
    const { zone, rerender } = showZone();
    dragOnto(zone, fileTransfer([fileOf('a.png')]));
    rerender({ disabled: true });
    expect(zone.textContent).toBe(IDLE + HINT);
  });
});
