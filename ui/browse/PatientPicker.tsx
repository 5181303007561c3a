// The dialog in which the user names the patient that a batch of files belongs to. The service does
// the searching: the picker asks the patient directory for the first 20 patients that match the
// search text once the user has stopped typing, and lists them in the service's order.

import { useEffect, useId, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';

import { nameKey, patientDisplayName, patientFacts } from '../service';
import type { Patient } from '../service';
import {
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
  PersonIcon,
} from '../kit';

import { useBrowse } from './BrowseProvider';

import './patient-picker.css';

/** How long the search box must rest before its text goes to the service. */
const PATIENT_SEARCH_DELAY_MS = 300;
/** Patients a search lists: the first page, as the Patients tab pages them. */
const PATIENT_PICKER_LIMIT = 20;

export interface PatientPickerProps {
  open: boolean;
  /** How many files wait for the patient, as the description counts them. */
  fileCount: number;
  /**
   * The files of the same drop that will not be uploaded, in words, said under the list; empty
   * when there are none.
   */
  refusedFiles?: string | undefined;
  /** Called with false when the user dismisses the dialog, and after a choice. */
  onOpenChange: (open: boolean) => void;
  /** The user chose this patient; `onOpenChange(false)` follows. */
  onSelect: (patient: Patient) => void;
  /**
   * Where the focus goes when the dialog has closed; call `preventDefault()` on the event to put
   * it somewhere yourself. By default it returns to what held it before the opening.
   */
  onCloseAutoFocus?: (event: Event) => void;
}

/** A search text as the box settled on it: each settling is its own, even of a text seen before. */
interface Search {
  text: string;
}

/** The rows on display and the search they answer; none before the first answer. */
interface Shown {
  patients: readonly Patient[];
  search: Search | null;
}

const NOTHING_SHOWN: Shown = { patients: [], search: null };

/** The description, counting the files that wait for the patient. */
export function pickerDescription(fileCount: number): string {
  return fileCount === 1
    ? 'Choose which patient this file belongs to'
    : `Choose which patient these ${fileCount} files belong to`;
}

/** The ids of the listed patients who share their name with another listed patient. */
function sameNamed(patients: readonly Patient[]): ReadonlySet<string> {
  const byName = new Map<string, string[]>();
  for (const patient of patients) {
    const key = nameKey(patientDisplayName(patient));
    const ids = byName.get(key);
    if (ids) ids.push(patient.id);
    else byName.set(key, [patient.id]);
  }
  return new Set([...byName.values()].filter((ids) => ids.length > 1).flat());
}

/** The row highlighted, and whether the user moved there or the list put it there. */
interface Highlight {
  id: string;
  byUser: boolean;
}

const NO_HIGHLIGHT: Highlight = { id: '', byUser: false };

// The keys with which the user moves the highlight, as the command list takes them.
function movesHighlight(event: KeyboardEvent): boolean {
  if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) return true;
  return event.ctrlKey && ['n', 'j', 'p', 'k'].includes(event.key);
}

/** Said under the search box when the service could not answer the search. */
export const SEARCH_FAILED = 'Search failed. Check the connection and type again.';

export function PatientPicker({
  open,
  fileCount,
  refusedFiles = '',
  onOpenChange,
  onSelect,
  onCloseAutoFocus,
}: PatientPickerProps) {
  const { patientDirectory } = useBrowse();
  // The rows outlive the dialog's contents, so a reopened dialog shows the last ones at once. They
  // are kept with the search they answer: rows are only offered while they answer the box.
  const [shown, setShown] = useState<Shown>(NOTHING_SHOWN);
  const [settled, setSettled] = useState<Search>(() => ({ text: '' }));
  // The search whose fetch failed, until a newer search is settled.
  const [failed, setFailed] = useState<Search | null>(null);
  const failedRef = useRef<Search | null>(null);
  const [box, setBox] = useState('');
  const [highlighted, setHighlighted] = useState<Highlight>(NO_HIGHLIGHT);
  // Set while the user's own key or pointer moves the highlight, so that a move the command list
  // makes by itself (to its first row, as rows arrive) is told apart from it.
  const userMoving = useRef(false);
  const descriptionId = useId();
  const refusedId = useId();
  // cmdk moves its own highlight (to its first row at a keystroke) even while it is told which
  // row is highlighted, and takes the value it was told again only when that value changes. So
  // while the rows are stale it is told "none" in two spellings in turn, one for each time it moved.
  const [unhighlights, setUnhighlights] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Every opening starts with an empty box and an empty settled text, so the rows always answer
  // what the box shows. Done while drawing, so the opening's fetch already asks with no search.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setBox('');
      setSettled({ text: '' });
      setHighlighted(NO_HIGHLIGHT);
    }
  }

  // A keystroke just before closing must not settle into the next opening.
  useEffect(() => {
    if (!open) return;
    return () => {
      clearTimeout(timer.current);
      timer.current = undefined;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    // Each fetch has its own flag: a newer search or closing sets it, so a late answer is dropped.
    const signal = { cancelled: false };
    const show = (data: Patient[]) => setShown({ patients: data, search: settled });
    const fail = (search: Search | null) => {
      failedRef.current = search;
      setFailed(search);
    };
    void patientDirectory.fetchPatientsPage({
      limit: PATIENT_PICKER_LIMIT,
      search: settled.text,
      signal,
      onCached: show,
      onFresh: show,
      // The rows of the last good answer stay, offered no more; the picker says the search failed.
      onError: () => fail(settled),
    });
    return () => {
      signal.cancelled = true;
    };
  }, [open, settled, patientDirectory]);

  const changeBox = (text: string) => {
    setBox(text);
    // A new text starts from its own best match once its rows arrive.
    setHighlighted(NO_HIGHLIGHT);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      // The same text again asks nothing new, unless asking for it failed.
      setSettled((current) =>
        current.text === text && failedRef.current !== current ? current : { text },
      );
    }, PATIENT_SEARCH_DELAY_MS);
  };

  const choose = (patient: Patient) => {
    onSelect(patient);
    onOpenChange(false);
  };

  const { patients } = shown;
  const answered = shown.search === settled;
  const loading = patients.length === 0 && !answered && failed !== settled;
  // Rows that answer another text than the box's (still settling, on their way, or failed) are
  // shown dimmed and offer nothing: Enter then chooses no one. A click on a row still chooses it.
  const stale = patients.length > 0 && shown.search?.text !== box;
  const searchFailed = failed === settled && !answered;
  // Two listed patients of one name: the list highlights neither as they arrive, so Enter chooses
  // no one until the user has moved to the one meant, by key or pointer.
  const twins = sameNamed(patients);
  const ambiguous = twins.size > 0;
  // When the rows change and the highlighted patient is not among them (a reopening shows the
  // last rows, then the new answer), the first row is highlighted, so Enter always chooses one;
  // unless two rows share a name, where only a row the user moved to is highlighted.
  let value = unhighlights % 2 === 0 ? '' : ' ';
  if (!stale) {
    const listed = patients.some((p) => p.id === highlighted.id);
    if (listed && (highlighted.byUser || !ambiguous)) value = highlighted.id;
    else if (!ambiguous) value = patients[0]?.id ?? '';
  }
  const noteUserMove = () => {
    userMoving.current = true;
    // The move it brings about is told in the same task; anything later is the list's own.
    setTimeout(() => {
      userMoving.current = false;
    }, 0);
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="patient-picker"
        onCloseAutoFocus={onCloseAutoFocus}
        // The refused files of the drop are read out with the description as the dialog opens.
        aria-describedby={refusedFiles === '' ? descriptionId : `${descriptionId} ${refusedId}`}
      >
        <DialogHeader className="patient-picker-header">
          <DialogTitle>Select Patient</DialogTitle>
          <DialogDescription id={descriptionId}>{pickerDescription(fileCount)}</DialogDescription>
        </DialogHeader>
        {/* cmdk keeps the highlight and the keys: arrows, Ctrl+N/J/P/K (its vim bindings), Home and
            End, Enter. No wrap-around, and no filtering of its own: the service has searched.
            While the rows are stale no row is highlighted, so Enter chooses no one. */}
        <Command
          label="Search patients"
          shouldFilter={false}
          loop={false}
          vimBindings
          disablePointerSelection={stale}
          value={value}
          onValueChange={(id) => {
            const byUser = userMoving.current;
            if (!stale && (byUser || !ambiguous)) setHighlighted({ id, byUser });
            else if (id.trim() !== '') setUnhighlights((count) => count + 1);
          }}
          onKeyDown={(event) => {
            if (movesHighlight(event)) noteUserMove();
          }}
        >
          <CommandInput placeholder="Search patients..." value={box} onValueChange={changeBox} />
          <p className="patient-picker-status" role="status">
            {searchFailed ? SEARCH_FAILED : null}
          </p>
          <CommandList
            label="Patients"
            aria-busy={stale}
            data-stale={stale || undefined}
            onPointerMoveCapture={noteUserMove}
          >
            {loading ? (
              <CommandEmpty className="patient-picker-searching">Searching...</CommandEmpty>
            ) : patients.length === 0 ? (
              <CommandEmpty>No patients found.</CommandEmpty>
            ) : (
              <CommandGroup>
                {patients.map((patient) => (
                  <CommandItem key={patient.id} value={patient.id} onSelect={() => choose(patient)}>
                    <PersonIcon />
                    <PatientLabel patient={patient} sameName={twins.has(patient.id)} />
                  </CommandItem>
                ))}
              </CommandGroup>
            )}
          </CommandList>
        </Command>
        {refusedFiles !== '' && (
          <p id={refusedId} className="patient-picker-refused">
            {refusedFiles}
          </p>
        )}
      </DialogContent>
    </Dialog>
  );
}

function PatientLabel({ patient, sameName }: { patient: Patient; sameName: boolean }) {
  const facts = patientFacts(patient);
  return (
    <div className="patient-picker-row">
      <div className="patient-picker-name-line">
        <span className="patient-picker-name">{patientDisplayName(patient)}</span>
        {sameName ? <span className="patient-picker-same-name">Same name</span> : null}
      </div>
      {facts.length > 0 ? (
        <span className="patient-picker-external-id">{facts.join(' · ')}</span>
      ) : null}
    </div>
  );
}
