// The Upload tab's drop zone: files dropped on it or chosen in the system's file dialog, kept by
// the intake rule, go to `onFilesDropped`.

import { useImperativeHandle } from 'react';
import type { Ref } from 'react';

import { UploadCloudIcon } from '../kit';
import { DropNotice } from './DropNotice';
import { useFileIntake } from './useFileIntake';
import type { FilesDroppedHandler } from './useFileIntake';

import './dropArea.css';

export interface UploadDropAreaProps {
  onFilesDropped: FilesDroppedHandler;
  /** While true the zone is dimmed and takes no clicks, no keys and no drops. */
  disabled: boolean;
  /** Lets the owner put the keyboard focus on the zone, enabled or not. */
  ref?: Ref<DropAreaHandle>;
}

export interface DropAreaHandle {
  focus(options?: FocusOptions): void;
}

export function UploadDropArea({ onFilesDropped, disabled, ref }: UploadDropAreaProps) {
  const { dragActive, notice, dismissNotice, zoneProps, inputProps } = useFileIntake({
    onFilesDropped,
    disabled,
  });
  const zone = zoneProps.ref;
  useImperativeHandle(ref, () => ({ focus: (options) => zone.current?.focus(options) }), [zone]);
  return (
    <div className="upload-drop-block">
      <div
        className="upload-drop-area"
        data-state={dragActive ? 'drag-active' : 'idle'}
        {...zoneProps}
      >
        <UploadCloudIcon size={40} className="upload-drop-area-icon" />
        {dragActive ? (
          <p className="upload-drop-area-title">Drop files here...</p>
        ) : (
          <div className="upload-drop-area-text">
            <p className="upload-drop-area-title">Drag &amp; drop files here</p>
            <p className="upload-drop-area-hint">
              or click to browse. Images, PDFs, STL, DICOM, ZIP (max 25MB)
            </p>
          </div>
        )}
      </div>
      <DropNotice text={notice} onDismiss={dismissNotice} />
      <input data-testid="upload-file-input" {...inputProps} />
    </div>
  );
}
