// The question before signing out while files are still to be uploaded: signing out stops them,
// so the user confirms it. Staying is the default, the answer to Enter and to Escape alike.

import { useRef } from 'react';
import type { RefObject } from 'react';

import { Button, Dialog, DialogContent, DialogTitle } from '../kit';
import './signOutDialog.css';

export interface SignOutDialogProps {
  /** How many files had not been uploaded when the user asked to sign out; 0 keeps it closed. */
  unsent: number;
  onKeepUploading: () => void;
  onSignOut: () => void;
  /**
   * Takes the focus back when the user keeps uploading: the web view does not focus a button
   * that is clicked, so the focus would otherwise fall to the page.
   */
  returnFocusTo?: RefObject<HTMLElement | null>;
}

export function signOutQuestion(unsent: number): string {
  const files = unsent === 1 ? '1 file has' : `${unsent} files have`;
  return `${files} not been uploaded yet. Sign out and stop uploading?`;
}

export function SignOutDialog({
  unsent,
  onKeepUploading,
  onSignOut,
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
        <DialogTitle className="sign-out-question">{signOutQuestion(unsent)}</DialogTitle>
        <div className="sign-out-answers">
          <Button ref={keep} onClick={onKeepUploading}>
            Keep uploading
          </Button>
          <Button variant="outline" onClick={onSignOut}>
            Sign out
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
