// How a drop zone takes files: drops from the desktop (folders opened), and the system's open-file
// dialog through a hidden file input. Every zone of the interface draws its own look over this.

import { useEffect, useRef, useState } from 'react';
import type {
  ChangeEvent,
  DragEvent as ReactDragEvent,
  KeyboardEvent as ReactKeyboardEvent,
  RefObject,
} from 'react';

import { carriesFiles, entriesOfDrop, filesFromEntries } from './droppedEntries';
import { DROP_UNREADABLE, FILE_INPUT_ACCEPT, refusalMessage, sortFiles } from './intakeRule';
import type { RefusedFile } from './intakeRule';
import { useUploads } from './UploadsProvider';

/**
 * Called with the accepted files of one drop or dialog pick, never with an empty list, and the
 * files of it that the rule refused, which the owner names to the user.
 */
export type FilesDroppedHandler = (files: File[], refused: readonly RefusedFile<File>[]) => void;

export interface FileIntakeOptions {
  onFilesDropped: FilesDroppedHandler;
  /** While true the zone takes no clicks, no keyboard activation and no drops. */
  disabled: boolean;
}

/** Spread on the zone's element. */
export interface DropZoneProps {
  ref: RefObject<HTMLDivElement | null>;
  role: 'button';
  tabIndex: 0 | -1;
  'aria-disabled': boolean;
  onClick: () => void;
  onKeyDown: (event: ReactKeyboardEvent) => void;
  onDragEnter: (event: ReactDragEvent) => void;
  onDragOver: (event: ReactDragEvent) => void;
  onDragLeave: (event: ReactDragEvent) => void;
  onDrop: (event: ReactDragEvent) => void;
}

/** Spread on an `<input>` drawn beside the zone, never inside it. */
export interface FileInputProps {
  ref: RefObject<HTMLInputElement | null>;
  type: 'file';
  multiple: true;
  accept: string;
  className: string;
  tabIndex: -1;
  'aria-hidden': true;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
}

export interface FileIntake {
  /** A drag carrying files is over the zone. */
  dragActive: boolean;
  /**
   * What the zone says of the last drop or pick, until it is dismissed or the next comes: the
   * refused files when none was accepted, or that the drop could not be read. Empty otherwise.
   */
  notice: string;
  /** Shows a notice at the zone, as for the refused files of a drop that went on. */
  showNotice: (text: string) => void;
  dismissNotice: () => void;
  zoneProps: DropZoneProps;
  inputProps: FileInputProps;
}

// While a zone is on screen a file dropped anywhere else is refused, so the web view never opens
// it. A zone that takes the drop has cancelled the event before it reaches the document.
function refuseStrayFileDrag(event: DragEvent) {
  if (event.defaultPrevented || !carriesFiles(event.dataTransfer)) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
}

export function useFileIntake({ onFilesDropped, disabled }: FileIntakeOptions): FileIntake {
  const { files: desktopFiles } = useUploads();
  const zone = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const [dragActive, setDragActive] = useState(false);
  const [notice, setNotice] = useState('');
  // Entering a child of the zone comes before leaving the zone itself, so the drag is over the
  // zone while more enters than leaves have been seen.
  const depth = useRef(0);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    const endDrag = () => {
      depth.current = 0;
      setDragActive(false);
    };
    // A leave can go missing (an element removed under the pointer); the next dragover elsewhere
    // in the window ends the look all the same.
    const onDocumentDragOver = (event: DragEvent) => {
      if (!(event.target instanceof Node && zone.current?.contains(event.target))) endDrag();
      refuseStrayFileDrag(event);
    };
    const onDocumentDrop = (event: DragEvent) => {
      endDrag();
      refuseStrayFileDrag(event);
    };
    document.addEventListener('dragenter', refuseStrayFileDrag);
    document.addEventListener('dragover', onDocumentDragOver);
    document.addEventListener('drop', onDocumentDrop);
    document.addEventListener('dragend', endDrag);
    return () => {
      mounted.current = false;
      document.removeEventListener('dragenter', refuseStrayFileDrag);
      document.removeEventListener('dragover', onDocumentDragOver);
      document.removeEventListener('drop', onDocumentDrop);
      document.removeEventListener('dragend', endDrag);
    };
  }, []);

  const handOn = (candidates: readonly File[]) => {
    // The rule takes the platform's type. The web view gives none for a name whose extension it
    // does not know, and the table of extensions alone would take a program for plain bytes; the
    // host looks at such a file on disk.
    void Promise.all(candidates.map(desktopFiles.typed)).then((typed) => {
      if (!mounted.current) return;
      const { accepted, refused } = sortFiles(typed);
      if (accepted.length > 0) onFilesDropped(accepted, refused);
      else if (refused.length > 0) setNotice(refusalMessage(refused));
    });
  };

  // Nothing of a drop that cannot be read in full is taken; the user hears why nothing came.
  const unreadable = () => {
    if (mounted.current) setNotice(DROP_UNREADABLE);
  };

  const openDialog = () => {
    if (!disabled) input.current?.click();
  };

  const zoneProps: DropZoneProps = {
    ref: zone,
    role: 'button',
    // Disabled, the zone leaves the Tab order but can still be given the focus: an owner hands it
    // back here after a choice that starts a run, and Tab then goes on from where the user was.
    tabIndex: disabled ? -1 : 0,
    'aria-disabled': disabled,
    onClick: openDialog,
    onKeyDown: (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      // Space would otherwise scroll the page, and a held key would open the dialog again.
      event.preventDefault();
      if (!event.repeat) openDialog();
    },
    onDragEnter: (event) => {
      if (disabled || !carriesFiles(event.dataTransfer)) return;
      // Taken from the first event: until the page takes part, the web view answers for it and
      // offers to open the file, so a drag let go before its first dragover here would be
      // opened as a link (which the window refuses) and never reach the page as a drop.
      event.preventDefault();
      depth.current += 1;
      setDragActive(true);
    },
    onDragOver: (event) => {
      if (disabled || !carriesFiles(event.dataTransfer)) return;
      // Taken, with the effect left to the web view: a source that offers only "move" must
      // still be able to drop here.
      event.preventDefault();
    },
    onDragLeave: () => {
      if (depth.current === 0) return;
      depth.current -= 1;
      if (depth.current === 0) setDragActive(false);
    },
    onDrop: (event) => {
      if (!carriesFiles(event.dataTransfer)) return;
      event.preventDefault();
      depth.current = 0;
      setDragActive(false);
      if (disabled) return;
      // A new drop replaces what was said of the last one.
      setNotice('');
      const entries = entriesOfDrop(event.dataTransfer);
      if (entries === null) {
        unreadable();
        return;
      }
      if (entries.length > 0) {
        filesFromEntries(entries).then(handOn, unreadable);
        return;
      }
      // The web view gave no files, only word of links: the host, which saw the drop, lists its
      // files. A drop of web links has none.
      desktopFiles.takeDrop().then(handOn, unreadable);
    },
  };

  const inputProps: FileInputProps = {
    ref: input,
    type: 'file',
    multiple: true,
    accept: FILE_INPUT_ACCEPT,
    // Visually hidden but present: the dialog opens through it, and end-to-end tests set files
    // on it.
    className: 'sr-only',
    tabIndex: -1,
    'aria-hidden': true,
    onChange: (event) => {
      const picked = Array.from(event.currentTarget.files ?? []);
      // Emptied, so that choosing the same file again is still a change.
      event.currentTarget.value = '';
      if (disabled) return;
      setNotice('');
      handOn(picked);
    },
  };

  // A zone disabled in the middle of a drag looks disabled at once, not drag-active.
  return {
    dragActive: dragActive && !disabled,
    notice,
    showNotice: setNotice,
    dismissNotice: () => setNotice(''),
    zoneProps,
    inputProps,
  };
}
