// The queue's rows, drawn a screenful at a time: a clinic queues hundreds of files at once, and a
// row for each of them in the document would make every change of the run cost the whole queue.
// The list still reads as one list of all the items (each row says where it stands in it), and
// the keyboard still reaches every remove button in queue order.

import {
  defaultRangeExtractor,
  measureElement,
  observeElementRect,
  useVirtualizer,
} from '@tanstack/react-virtual';
import type { Range, Rect, Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { FocusEvent, KeyboardEvent } from 'react';

import { QueueItemRow } from './QueueItemRow';
import { isRemovable } from './uploadStore';
import type { QueueItem } from './uploadStore';

// A row of one line of name and one of facts, as drawn; the rows measure themselves once shown.
const ROW_ESTIMATE = 54;
const ROW_GAP = 6;
// Rows drawn beyond each edge of the view, so that scrolling and Tab find them ready.
const OVERSCAN = 8;

// The element whose scrolling moves the list: the nearest ancestor that scrolls, else the list's
// parent (a view drawn on its own).
function scrollerOf(list: HTMLElement): HTMLElement | null {
  for (let node = list.parentElement; node !== null; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node;
  }
  return list.parentElement;
}

// An element not laid out (as in a test document) counts as tall as the window, so that the first
// screenful is drawn rather than nothing.
function observeRect(instance: Virtualizer<HTMLElement, Element>, cb: (rect: Rect) => void) {
  return observeElementRect(instance, (rect) =>
    cb(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }),
  );
}

function measureRow(
  element: Element,
  entry: ResizeObserverEntry | undefined,
  instance: Virtualizer<HTMLElement, Element>,
) {
  const height = measureElement(element, entry, instance);
  return height > 0 ? height : ROW_ESTIMATE;
}

// Looked for among the rows drawn, which are few.
function removeButtonOf(list: HTMLElement | null, id: string): HTMLElement | null {
  for (const row of list?.querySelectorAll<HTMLElement>('[data-queue-item]') ?? []) {
    if (row.dataset.queueItem === id) return row.querySelector<HTMLElement>('[data-queue-remove]');
  }
  return null;
}

export interface QueueRowsProps {
  queue: readonly QueueItem[];
  /** Where focus goes when a removed row leaves no other remove button to take it. */
  focusHeading: () => void;
}

export function QueueRows({ queue, focusHeading }: QueueRowsProps) {
  const list = useRef<HTMLUListElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  // The row that holds the focus, or is about to take it, is drawn wherever it is: a row drawn away
  // would take the focus with it.
  const [anchor, setAnchor] = useState<string | null>(null);
  const focusWanted = useRef<string | null>(null);

  const anchorIndex = anchor === null ? -1 : queue.findIndex((item) => item.id === anchor);
  // The first and the last remove button are drawn wherever they are, so that Tab and Shift+Tab
  // coming into the list from either side land on one; from there the list walks the rest.
  const firstRemovable = queue.findIndex(isRemovable);
  const lastRemovable = queue.findLastIndex(isRemovable);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = new Set(defaultRangeExtractor(range));
      for (const kept of [anchorIndex, firstRemovable, lastRemovable]) {
        if (kept >= 0) indexes.add(kept);
      }
      return [...indexes].sort((a, b) => a - b);
    },
    [anchorIndex, firstRemovable, lastRemovable],
  );

  // Not memoised by the compiler, and need not be: the rows read the virtualizer afresh each drawing.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: queue.length,
    getScrollElement: () => scroller,
    getItemKey: (index) => queue[index]!.id,
    estimateSize: () => ROW_ESTIMATE,
    gap: ROW_GAP,
    overscan: OVERSCAN,
    scrollMargin,
    rangeExtractor,
    observeElementRect: observeRect,
    measureElement: measureRow,
    // Scrolling redraws at the next frame, never inside the scroll event.
    useFlushSync: false,
  });

  // What scrolls the list is found once: asking the style of each ancestor costs a style pass.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const found = scrollerOf(element);
    if (found !== scroller) setScroller(found);
  }, [scroller]);

  // The list's place in what scrolls (the drop zone and the heading come before it), read at the
  // next frame, where the layout is made anyway: read at once, it would force a layout of the
  // whole page with every change of the queue.
  useEffect(() => {
    const element = list.current;
    if (!element || !scroller) return;
    const frame = requestAnimationFrame(() => {
      const margin =
        element.getBoundingClientRect().top -
        scroller.getBoundingClientRect().top +
        scroller.scrollTop;
      setScrollMargin(margin);
    });
    return () => cancelAnimationFrame(frame);
  }, [queue, scroller]);

  // A focus asked for a row that was not drawn yet is given once it is.
  useLayoutEffect(() => {
    const id = focusWanted.current;
    if (id === null) return;
    const button = removeButtonOf(list.current, id);
    if (button) {
      focusWanted.current = null;
      button.focus();
    }
  });

  // The handlers below are made once and read the queue of the latest drawing, so the rows, which
  // are drawn again only when their own props change, keep them.
  const latest = useRef(queue);
  latest.current = queue;

  const moveFocusTo = useCallback((id: string) => {
    const button = removeButtonOf(list.current, id);
    setAnchor(id);
    if (button) {
      button.focus();
    } else {
      focusWanted.current = id;
    }
  }, []);

  const onRemove = useCallback(
    (id: string) => {
      // The pressed button leaves with its row: focus goes to the next row that can be removed,
      // else the one before, else the heading, so a keyboard user carries on where the row was.
      const items = latest.current;
      const index = items.findIndex((item) => item.id === id);
      const next = removableFrom(items, index, 1) ?? removableFrom(items, index, -1);
      if (next) moveFocusTo(next.id);
      else focusHeading();
    },
    [moveFocusTo, focusHeading],
  );

  // Tab walks the remove buttons in queue order, drawn or not; past the last one it leaves the
  // list as usual.
  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target as HTMLElement;
    const row = target.closest<HTMLElement>('[data-queue-item]');
    if (!row || !target.matches('[data-queue-remove]')) return;
    const index = queue.findIndex((item) => item.id === row.dataset.queueItem);
    const next = removableFrom(queue, index, event.shiftKey ? -1 : 1);
    if (!next || removeButtonOf(list.current, next.id)) return;
    event.preventDefault();
    moveFocusTo(next.id);
  };

  const onFocus = (event: FocusEvent<HTMLUListElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>('[data-queue-item]');
    setAnchor(row?.dataset.queueItem ?? null);
  };

  const onBlur = (event: FocusEvent<HTMLUListElement>) => {
    // Focus that stays in the list is told by the focus event that follows.
    if (!list.current?.contains(event.relatedTarget)) setAnchor(null);
  };

  return (
    <ul
      ref={list}
      className="upload-queue-rows"
      style={{ height: virtualizer.getTotalSize() }}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {virtualizer.getVirtualItems().map((row) => {
        const item = queue[row.index]!;
        return (
          <QueueItemRow
            key={item.id}
            ref={virtualizer.measureElement}
            index={row.index}
            count={queue.length}
            top={row.start - scrollMargin}
            item={item}
            onRemove={onRemove}
          />
        );
      })}
    </ul>
  );
}

// The next item after `index`, going `step`, whose row offers a remove button.
function removableFrom(
  queue: readonly QueueItem[],
  index: number,
  step: 1 | -1,
): QueueItem | undefined {
  for (let i = index + step; i >= 0 && i < queue.length; i += step) {
    if (isRemovable(queue[i]!)) return queue[i];
  }
  return undefined;
}
