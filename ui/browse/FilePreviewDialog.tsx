// One image shown large in a modal dialog, with zoom and pan, and the file's facts underneath.

import { useEffect, useRef } from 'react';
import type { MouseEvent } from 'react';
import { TransformComponent, TransformWrapper } from 'react-zoom-pan-pinch';
import type { ReactZoomPanPinchProps } from 'react-zoom-pan-pinch';

import { formatFileSize } from '../format';
import type { FileRecord } from '../service';
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogTitle,
  MinusIcon,
  PlusIcon,
  UndoIcon,
} from '../kit';

import './gallery.css';

/** The zoom buttons multiply or divide the scale by e raised to this. */
const BUTTON_ZOOM_STEP = 0.5;
const BUTTON_ZOOM_MS = 300;
const RESET_MS = 200;

// The zoom and pan of the image area, on react-zoom-pan-pinch 3.7. Its 4.x line turned the zoom
// buttons and the double-click into additive steps, lets a pinch pass the greatest scale and
// rounds no wheel or pinch scale, so it would need wrapping where 3.7 needs only these settings.
// The library's own rules give the rest: each new scale is rounded (three decimals, two for a
// touch pinch) and held within the limits; a wheel zooms about the pointer; a drag with any
// button or one finger pans within the edges, with a short overshoot that springs back and a
// fling. Where 3.7 itself differs, left as it is:
// - a button or double-click target is rounded again to two decimals (1.65, 2.72, 4.49 rather
//   than 1.649, 2.719, 4.483), so the steps land a little off e^0.5 and e^0.7;
// - the floor during a Ctrl+wheel or pinch is 0.5 − 0.4 in floating point, 0.09999999999999998;
// - 100 ms after any wheel event the library realigns the view to its edges, which stops an
//   animation then running, such as a double-click made within that time;
// - a Ctrl+wheel event 100–160 ms after the one before can be undone by the spring back that
//   has started (mended in 4.x);
// - a pinch also pans as the fingers' midpoint moves.
const zoomAndPan = {
  initialScale: 1,
  minScale: 0.5,
  maxScale: 5,
  centerOnInit: true,
  limitToBounds: true,
  // A wheel event moves the scale by this much per unit of its vertical movement, unanimated.
  smooth: true,
  wheel: { smoothStep: 0.001 },
  doubleClick: { mode: 'zoomIn', step: 0.7, animationTime: 200, animationType: 'easeOut' },
  // Ctrl+wheel (a touchpad pinch) and a touch pinch may go this far below the least scale; it
  // springs back 100 ms after the last such wheel event, or when the fingers lift.
  zoomAnimation: { size: 0.4, animationTime: 200, animationType: 'easeOut' },
  // A touch pinch follows the ratio of the fingers' distance exactly.
  pinch: { step: 5 },
  panning: { allowLeftClickPan: true, allowMiddleClickPan: true, allowRightClickPan: true },
} satisfies ReactZoomPanPinchProps;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/**
 * The creation date as "05 Mar 2026", whatever the user's locale. Written by hand because the
 * platforms' British English abbreviates September as "Sept" (ICU 72 in the web view, ICU 78 in
 * Node), and the preview names every month with three letters.
 */
export function formatPreviewDate(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return String(date);
  const day = String(date.getDate()).padStart(2, '0');
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${day} ${MONTHS[date.getMonth()]} ${year}`;
}

export interface FilePreviewDialogProps {
  file: FileRecord;
  /** The local URL of the image to show. */
  previewUrl: string;
  open: boolean;
  /** Called with false when the user closes the dialog. */
  onOpenChange: (open: boolean) => void;
  /** Where the focus goes once the dialog has closed: `preventDefault()` it and focus an element. */
  onCloseAutoFocus?: ((event: Event) => void) | undefined;
}

export function FilePreviewDialog({
  file,
  previewUrl,
  open,
  onOpenChange,
  onCloseAutoFocus,
}: FilePreviewDialogProps) {
  const openingClicks = useOpeningClicksIgnored(open);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="file-preview"
        onCloseAutoFocus={onCloseAutoFocus}
        {...openingClicks}
      >
        <DialogTitle className="sr-only">{file.name}</DialogTitle>
        <DialogDescription className="sr-only">Preview of {file.name}</DialogDescription>
        <TransformWrapper {...zoomAndPan}>
          {({ zoomIn, zoomOut, resetTransform }) => (
            <>
              <div className="file-preview-toolbar">
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="Zoom out"
                  onClick={() => zoomOut(BUTTON_ZOOM_STEP, BUTTON_ZOOM_MS, 'easeOut')}
                >
                  <MinusIcon />
                </Button>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="Zoom in"
                  onClick={() => zoomIn(BUTTON_ZOOM_STEP, BUTTON_ZOOM_MS, 'easeOut')}
                >
                  <PlusIcon />
                </Button>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="Reset zoom"
                  onClick={() => resetTransform(RESET_MS, 'easeOut')}
                >
                  <UndoIcon />
                </Button>
              </div>
              <TransformComponent
                wrapperClass="file-preview-stage"
                contentClass="file-preview-content"
              >
                <img className="file-preview-image" src={previewUrl} alt={file.name} />
              </TransformComponent>
            </>
          )}
        </TransformWrapper>
        <div className="file-preview-footer">
          <span className="file-preview-name">{file.name}</span>
          <span>{formatFileSize(file.size)}</span>
          <span>{file.mimeType}</span>
          <span>{formatPreviewDate(file.createdAt)}</span>
        </div>
      </DialogContent>
    </Dialog>
  );
}

// A thumbnail opened with a double-click, as files are on a desktop, opens the preview with its
// first click; the second press then lands in the dialog just drawn under the pointer, where the
// stage would take it as a double-click and show the image at twice the scale (a thumbnail at
// twice its natural size), a button of the bar would be pressed, or the press would fall outside
// the panel and close it. So presses that carry on a click sequence begun before the dialog
// opened do nothing, until a new sequence begins in it. Mouse events count the presses of a
// sequence in `detail`; this web view's pointer events do too, which the press outside needs.
function useOpeningClicksIgnored(open: boolean) {
  const sequenceBegunHere = useRef(false);
  useEffect(() => {
    if (open) sequenceBegunHere.current = false;
  }, [open]);
  const carriesOn = (presses: number) => !sequenceBegunHere.current && presses >= 2;
  return {
    onMouseDownCapture: (event: MouseEvent) => {
      if (event.detail < 2) sequenceBegunHere.current = true;
    },
    // A click from the keyboard counts no presses and always goes through.
    onClickCapture: (event: MouseEvent) => {
      if (carriesOn(event.detail)) event.stopPropagation();
    },
    onDoubleClickCapture: (event: MouseEvent) => {
      if (carriesOn(Math.max(event.detail, 2))) event.stopPropagation();
    },
    onPointerDownOutside: (event: CustomEvent<{ originalEvent: PointerEvent }>) => {
      if (carriesOn(event.detail.originalEvent.detail)) event.preventDefault();
    },
  };
}
