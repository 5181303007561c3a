// What a drop zone says of the last drop or pick that brought nothing it could take: which files
// were refused and why, or that the drop could not be read. It stays until the user dismisses it
// or drops again, and is read out once as it appears.

import { AlertCircleIcon, Button, CrossIcon } from '../kit';

export interface DropNoticeProps {
  /** Empty while there is nothing to say. */
  text: string;
  onDismiss: () => void;
}

export function DropNotice({ text, onDismiss }: DropNoticeProps) {
  // The live region is always there, so assistive technology hears the text as it comes; with
  // nothing to say it takes no room.
  return (
    <div className={text === '' ? 'sr-only' : 'drop-notice'}>
      {text !== '' && <AlertCircleIcon className="drop-notice-icon" />}
      <p className="drop-notice-text" role="status">
        {text}
      </p>
      {text !== '' && (
        <Button variant="ghost" size="icon-xs" aria-label="Dismiss" onClick={onDismiss}>
          <CrossIcon />
        </Button>
      )}
    </div>
  );
}
