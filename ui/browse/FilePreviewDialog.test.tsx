import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { UserEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { fileRecord, renderWithApp } from '../testing';
import { FilePreviewDialog, formatPreviewDate } from './FilePreviewDialog';

// The DOM here does no layout, so the zoom library's resize observer has nothing to tell.
beforeEach(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
});

function showPreview(members: Parameters<typeof fileRecord>[0] = { id: 'f1' }) {
  const onOpenChange = vi.fn();
  const file = fileRecord(members);
  renderWithApp(
    <FilePreviewDialog file={file} previewUrl="blob:f1/whole" open onOpenChange={onOpenChange} />,
  );
  return { user: userEvent.setup(), onOpenChange, file };
}

/** The scale the image is drawn at, as the zoom library last set it. */
function shownScale(): number {
  const content = screen.getByRole('img', { name: 'f1.png' }).parentElement as HTMLElement;
  const scale = /scale\(([^)]+)\)/.exec(content.style.transform)?.[1];
  return scale === undefined ? 1 : Number(scale);
}

/** The area the image is zoomed and panned in. */
function imageStage(): HTMLElement {
  return screen.getByRole('img', { name: 'f1.png' }).parentElement?.parentElement as HTMLElement;
}

describe('file preview dialog', () => {
  it('names itself after the file for assistive technology and shows the image', () => {
    showPreview();
    const dialog = screen.getByRole('dialog', { name: 'f1.png' });
    expect(dialog.getAttribute('aria-describedby')).not.toBeNull();
    expect(screen.getByText('Preview of f1.png')).toBeDefined();
    expect(screen.getByRole('img', { name: 'f1.png' }).getAttribute('src')).toBe('blob:f1/whole');
  });

  it('lists the name, size, media type as given and the day in the footer', () => {
    showPreview({
      id: 'f1',
      size: 1280,
      mimeType: 'image/JPEG',
      createdAt: '2026-03-05T23:30:00',
    });
    const footer = screen.getByText('f1.png', { selector: '.file-preview-footer *' }).parentElement;
    expect([...(footer?.children ?? [])].map((part) => part.textContent)).toEqual([
      'f1.png',
      '1.3 KB',
      'image/JPEG',
      '05 Mar 2026',
    ]);
  });

  it.each([
    { way: 'Escape', act: (user: UserEvent) => user.keyboard('{Escape}') },
    {
      way: 'the close button',
      act: (user: UserEvent) => user.click(screen.getByRole('button', { name: 'Close' })),
    },
    {
      way: 'a press outside it',
      act: (user: UserEvent) =>
        user.click(document.querySelector('[data-slot="dialog-overlay"]') as Element),
    },
  ])('asks to close on $way', async ({ act }) => {
    const { user, onOpenChange } = showPreview();
    await act(user);
    expect(onOpenChange.mock.calls).toEqual([[false]]);
  });

  it('starts at scale 1', () => {
    showPreview();
    expect(shownScale()).toBe(1);
  });

  // Each press is animated; the next one is made once the image has reached its new scale.
  it.each([
    {
      presses: ['Zoom in', 'Zoom in', 'Zoom in', 'Zoom in', 'Zoom in'],
      scales: [1.65, 2.72, 4.49, 5, 5],
    },
    { presses: ['Zoom out', 'Zoom out'], scales: [0.61, 0.5] },
    { presses: ['Zoom in', 'Zoom in', 'Reset zoom'], scales: [1.65, 2.72, 1] },
  ])(
    '$presses.length presses of the buttons give the scales $scales',
    async ({ presses, scales }) => {
      const { user } = showPreview();
      const reached: number[] = [];
      for (const [index, press] of presses.entries()) {
        await user.click(screen.getByRole('button', { name: press }));
        await waitFor(() => expect(shownScale()).toBe(scales[index]));
        reached.push(shownScale());
      }
      expect(reached).toEqual(scales);
    },
  );

  it('zooms by the wheel about 0.001 per unit of its movement, at once, within the limits', () => {
    showPreview();
    const stage = imageStage();

    fireEvent.wheel(stage, { deltaY: -100 });
    expect(shownScale()).toBe(1.1);
    fireEvent.wheel(stage, { deltaY: 250 });
    expect(shownScale()).toBe(0.85);
    fireEvent.wheel(stage, { deltaY: 1000 });
    expect(shownScale()).toBe(0.5);
    fireEvent.wheel(stage, { deltaY: -10000 });
    expect(shownScale()).toBe(5);
  });

  it('zooms in by about two on a double-click, ignoring one made while it moves', async () => {
    const { user } = showPreview();
    const stage = imageStage();
    // The presses of these double-clicks start in the dialog (the events below are the
    // double-clicks alone: the presses before them would stop the zoom's animation).
    await user.click(stage);

    fireEvent.dblClick(stage);
    await waitFor(() => expect(shownScale()).toBeGreaterThan(1.2));
    fireEvent.dblClick(stage);
    await waitFor(() => expect(shownScale()).toBe(2.01));
    // Settled: a double-click now zooms again.
    fireEvent.dblClick(stage);
    await waitFor(() => expect(shownScale()).toBe(4.05));
  });

  // A thumbnail double-clicked opens the preview with its first click; the second press lands in
  // the dialog as the second of a sequence (`detail` 2) whose first press the dialog never saw.
  // The clock is the test's, so that whatever that press would set off has surely run.
  describe('the second press of the double-click that opened it', () => {
    beforeEach(() => {
      vi.useFakeTimers({
        toFake: [
          'Date',
          'setTimeout',
          'clearTimeout',
          'requestAnimationFrame',
          'cancelAnimationFrame',
        ],
      });
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it.each([
      { where: 'the image', target: () => imageStage() },
      {
        where: 'the zoom-in button',
        target: () => screen.getByRole('button', { name: 'Zoom in' }),
      },
      { where: 'the close button', target: () => screen.getByRole('button', { name: 'Close' }) },
      {
        where: 'outside the panel',
        target: () => document.querySelector('[data-slot="dialog-overlay"]') as Element,
      },
    ])('is ignored on $where', async ({ target }) => {
      const { onOpenChange } = showPreview();
      // The dialog starts listening for presses outside it on its next turn.
      await act(() => vi.advanceTimersByTimeAsync(50));
      const pressed = target();
      for (const type of ['pointerDown', 'mouseDown', 'pointerUp', 'mouseUp', 'click'] as const) {
        fireEvent[type](pressed, { detail: 2 });
      }
      fireEvent.dblClick(pressed, { detail: 2 });
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(shownScale()).toBe(1);
      expect(onOpenChange).not.toHaveBeenCalled();
    });
  });

  it('takes a click from the keyboard, which counts no presses', async () => {
    const { user } = showPreview();
    screen.getByRole('button', { name: 'Zoom in' }).focus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(shownScale()).toBe(1.65));
  });

  it('lets Ctrl+wheel go below the least scale for a moment, then springs back', async () => {
    showPreview();
    const stage = screen.getByRole('img', { name: 'f1.png' }).parentElement
      ?.parentElement as HTMLElement;

    fireEvent.wheel(stage, { deltaY: 700, ctrlKey: true });
    expect(shownScale()).toBe(0.3);
    fireEvent.wheel(stage, { deltaY: 700, ctrlKey: true });
    expect(shownScale()).toBeCloseTo(0.1, 10);

    await waitFor(() => expect(shownScale()).toBe(0.5));
  });
});

describe('preview date', () => {
  // In British English whatever the user's locale, every month in three letters.
  it.each([
    ['2026-03-05T10:00:00', '05 Mar 2026'],
    ['2026-09-05T10:00:00', '05 Sep 2026'],
    ['2026-06-30T00:00:00', '30 Jun 2026'],
    ['2025-12-31T23:59:59', '31 Dec 2025'],
    ['not a date', 'Invalid Date'],
  ])('%s is written %s', (createdAt, shown) => {
    expect(formatPreviewDate(createdAt)).toBe(shown);
  });
});
