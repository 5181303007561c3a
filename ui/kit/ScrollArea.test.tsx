import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ScrollArea } from './ScrollArea';

// Pointer events are sent directly: user-event waits on timers that are fake here.
// The DOM here does no layout: give the viewport a height of 100 px and its content the height
// the test asks for, and tell observers once that sizes are known.
let contentHeight = 0;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private readonly callback: () => void) {}
      observe() {
        setTimeout(() => this.callback(), 0);
      }
      unobserve() {}
      disconnect() {}
    },
  );
  const viewport = (element: HTMLElement) =>
    element.getAttribute('data-slot') === 'scroll-area-viewport';
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return viewport(this) ? 100 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return viewport(this) ? contentHeight : 0;
  });
});

afterEach(() => {
  vi.useRealTimers();
});

async function showBox(height: number) {
  contentHeight = height;
  render(
    <ScrollArea aria-label="Files" role="region">
      <p>Scan 1</p>
    </ScrollArea>,
  );
  await act(() => vi.advanceTimersByTimeAsync(50));
  return screen.getByRole('region', { name: 'Files' });
}

const bar = () => document.querySelector('[data-slot="scroll-area-scrollbar"]');

describe('scroll area', () => {
  it('shows its bar while the pointer is over it and hides it 600 ms after it leaves', async () => {
    const box = await showBox(400);
    expect(bar()).toBeNull();

    fireEvent.pointerEnter(box);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(bar()).not.toBeNull();

    fireEvent.pointerLeave(box);
    await act(() => vi.advanceTimersByTimeAsync(599));
    expect(bar()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bar()).toBeNull();
  });

  it('keeps the bar when the pointer comes back before the delay is over', async () => {
    const box = await showBox(400);
    fireEvent.pointerEnter(box);
    fireEvent.pointerLeave(box);
    await act(() => vi.advanceTimersByTimeAsync(300));
    fireEvent.pointerEnter(box);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(bar()).not.toBeNull();
  });

  it('shows no bar when the content fits', async () => {
    const box = await showBox(80);
    fireEvent.pointerEnter(box);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(bar()).toBeNull();
  });
});
