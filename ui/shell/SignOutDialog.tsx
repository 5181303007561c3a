// The question before signing out, or closing the window, while files are still to be uploaded:
// either stops them, so the user confirms it. Staying is the default, the answer to Enter and to
// Escape alike.

import { useRef } from 'react';
import type { RefObject } from 'react';

import { Button, Dialog, DialogContent, DialogTitle } from '../kit';
import './signOutDialog.css';

/** What the user asked for that would stop the uploads. */
export type Leaving = 'sign-out' | 'close';

export interface SignOutDialogProps {
  /** How many files had not been uploaded when the user asked to leave; 0 keeps it closed. */
  unsent: number;
  /** Signing out unless told otherwise. */
  leaving?: Leaving;
  onKeepUploading: () => void;
  /** The user confirms: sign out, or close the window. */
  onLeave: () => void;
  /**
   * Takes the focus back when the user keeps uploading: the web view does not focus a button
   * that is clicked, so the focus would otherwise fall to the page.
   */
  returnFocusTo?: RefObject<HTMLElement | null>;
}

export function signOutQuestion(unsent: number, leaving: Leaving = 'sign-out'): string {
  const files = unsent === 1 ? '1 file has' : `${unsent} files have`;
  const action = leaving === 'close' ? 'Close' : 'Sign out';
  return `${files} not been uploaded yet. ${action} and stop uploading?`;
}

export function SignOutDialog({
  unsent,
  leaving = 'sign-out',
  onKeepUploading,
  onLeave,
  returnFocusTo,
}: SignOutDialogProps) {
  const keep = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      open={unsent > 0}
      onOpenChange={(open) => {
        if (!open) onKeepUploading();
      }}
    >
      <DialogContent
        className="sign-out-dialog"
        showCloseButton={false}
        // The question is the title; there is nothing more to describe.
        aria-describedby={undefined}
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          keep.current?.focus();
        }}
        onCloseAutoFocus={(event) => {
          const target = returnFocusTo?.current;
          if (!target?.isConnected) return;
          event.preventDefault();
          target.focus();
        }}
      >
        <DialogTitle className="sign-out-question">{signOutQuestion(unsent, leaving)}</DialogTitle>
        <div className="sign-out-answers">
          <Button ref={keep} onClick={onKeepUploading}>
            Keep uploading
          </Button>
          <Button variant="outline" onClick={onLeave}>
            {leaving === 'close' ? 'Close' : 'Sign out'}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
