// What an earlier run of the program left unsent, at the top of the Upload tab: the offer to send
// those files again, or, once taken, the files that could not be sent again and why.

import { useSyncExternalStore } from 'react';

import { Button } from '../kit';
import { offerText } from './unsentWork';
import { useQueueBusy } from './uploadStore';
import { useUploads } from './UploadsProvider';
import './unsentOffer.css';

export interface UnsentOfferNoticeProps {
  /** Takes the focus when the notice goes, so that it never falls to the page. */
  onGone: () => void;
}

export function UnsentOfferNotice({ onGone }: UnsentOfferNoticeProps) {
  const { unsentWork, store } = useUploads();
  const offer = useSyncExternalStore(unsentWork.subscribe, unsentWork.getOffer);
  // One run at a time: the files go after the run under way has ended.
  const busy = useQueueBusy(store);
  if (offer === null) return null;
  return (
    <section className="unsent-offer" role="status" aria-label="Files not uploaded">
      <p className="unsent-offer-text">
        {offer.kind === 'offer' ? offerText(offer.kept) : offer.text}
        {offer.kind === 'offer' && offer.note ? (
          <span className="unsent-offer-note">{offer.note}</span>
        ) : null}
      </p>
      <div className="unsent-offer-answers">
        {offer.kind === 'offer' && (
          <Button
            size="sm"
            disabled={busy}
            onClick={() => {
              onGone();
              void unsentWork.uploadThem();
            }}
          >
            Upload them
          </Button>
        )}
        <Button
          size="sm"
          variant="outline"
          onClick={() => {
            onGone();
            unsentWork.dismiss();
          }}
        >
          Dismiss
        </Button>
      </div>
    </section>
  );
}
