import { fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { dragOnto, dropFiles, fileOf, fileTransfer, renderWithApp } from '../testing';
import { PatientDropArea } from './PatientDropArea';

// The intake itself (folders, unreadable drops, drops elsewhere) is the shared hook's, tested with
// the Upload tab's zone; these tests hold the strip's own words and its wiring to that intake.

function showStrip({ disabled = false } = {}) {
  const onFilesDropped = vi.fn<(files: File[]) => void>();
  renderWithApp(<PatientDropArea onFilesDropped={onFilesDropped} disabled={disabled} />);
  const input = screen.getByTestId<HTMLInputElement>('patient-file-input');
  const dialogOpenings = vi.fn();
  input.addEventListener('click', dialogOpenings);
  return {
    user: userEvent.setup({ applyAccept: false }),
    onFilesDropped,
    strip: screen.getByRole('button'),
    input,
    dialogOpenings,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const names = (calls: File[][][]) => calls.map(([files]) => files!.map((file) => file.name));

describe('the patient drop strip', () => {
  it('invites a drop or a click, and says "Drop files here..." while files are over it', () => {
    const { strip } = showStrip();
    expect(strip.textContent).toBe('Drop files or click to upload');
    const transfer = fileTransfer([fileOf('a.png', 'image/png')]);
    dragOnto(strip, transfer);
    expect(strip.getAttribute('data-state')).toBe('drag-active');
    expect(strip.textContent).toBe('Drop files here...');
    fireEvent.dragLeave(strip, { dataTransfer: transfer });
    expect(strip.textContent).toBe('Drop files or click to upload');
  });

  it('hands on what the intake rule accepts, from a drop and from the dialog', async () => {
    const { user, strip, input, dialogOpenings, onFilesDropped } = showStrip();
    dropFiles(strip, [fileOf('a.pdf', 'application/pdf'), fileOf('b.txt', 'text/plain')]);
    await settle();

    await user.tab();
    await user.keyboard('{Enter}');
    expect(dialogOpenings).toHaveBeenCalledTimes(1);
    await user.upload(input, [fileOf('scan.dcm'), fileOf('big.png', 'image/png', 26_214_401)]);

    expect(names(onFilesDropped.mock.calls)).toEqual([['a.pdf'], ['scan.dcm']]);
    expect([input.multiple, input.tabIndex]).toEqual([true, -1]);
  });

  it('while disabled, is no keyboard stop and takes no click or drop', async () => {
    const { user, strip, dialogOpenings, onFilesDropped } = showStrip({ disabled: true });
    expect(strip.getAttribute('aria-disabled')).toBe('true');
    await user.tab();
    expect(document.activeElement).not.toBe(strip);
    await user.click(strip);
    dropFiles(strip, [fileOf('a.pdf', 'application/pdf')]);
    await settle();
    expect(strip.textContent).toBe('Drop files or click to upload');
    expect(dialogOpenings).not.toHaveBeenCalled();
    expect(onFilesDropped).not.toHaveBeenCalled();
  });
});
