// The dialog in which the user names the patient that a batch of files belongs to. The service does
// the searching: the picker asks the patient directory for the first 20 patients that match the
// search text once the user has stopped typing, and lists them in the service's order.

import { useEffect, useRef, useState } from 'react';

import { useApp } from '../appContext';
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
} from '../shell/kit';

import './patient-picker.css';

/** How long the search box must rest before its text goes to the service. */
const PATIENT_SEARCH_DELAY_MS = 300;
/** Patients a search lists: the first page, as the Patients tab pages them. */
const PATIENT_PICKER_LIMIT = 20;

export interface PatientPickerProps {
  open: boolean;
  /** Called with false when the user dismisses the dialog, and after a choice. */
  onOpenChange: (open: boolean) => void;
  /** The user chose this patient; `onOpenChange(false)` follows. */
  onSelect: (patient: Patient) => void;
}

/** A search text as the box settled on it: each settling is its own, even of a text seen before. */
interface Search {
  text: string;
}

export function PatientPicker({ open, onOpenChange, onSelect }: PatientPickerProps) {
  const { patientDirectory } = useApp();
  // The rows outlive the dialog's contents, so a reopened dialog shows the last ones at once.
  const [patients, setPatients] = useState<readonly Patient[]>([]);
  const [settled, setSettled] = useState<Search>(() => ({ text: '' }));
  // The search whose fetch has answered or failed; with no rows to show, the list says
  // "Searching..." until the current one has.
  const [answered, setAnswered] = useState<Search | null>(null);
  const [box, setBox] = useState('');
  const [highlighted, setHighlighted] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Every opening starts with an empty box and an empty settled text, so the rows always answer
  // what the box shows. Done while drawing, so the opening's fetch already asks with no search.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setBox('');
      setSettled({ text: '' });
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
    const show = (data: Patient[]) => {
      setPatients(data);
      setAnswered(settled);
    };
    void patientDirectory.fetchPatientsPage({
      limit: PATIENT_PICKER_LIMIT,
      search: settled.text,
      signal,
      onCached: show,
      onFresh: show,
      // Not shown and not logged: the rows on display stay, and the next search tries again.
      onError: () => setAnswered(settled),
    });
    return () => {
      signal.cancelled = true;
    };
  }, [open, settled, patientDirectory]);

  const changeBox = (text: string) => {
    setBox(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      // The same text again asks nothing new.
      setSettled((current) => (current.text === text ? current : { text }));
    }, PATIENT_SEARCH_DELAY_MS);
  };

  const choose = (patient: Patient) => {
    onSelect(patient);
    onOpenChange(false);
  };

  const loading = patients.length === 0 && answered !== settled;
  // When the rows change and the highlighted patient is not among them (a reopening shows the
  // last rows, then the new answer), the first row is highlighted, so Enter always chooses one.
  const value = patients.some((p) => p.id === highlighted) ? highlighted : (patients[0]?.id ?? '');
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="patient-picker">
        <DialogHeader className="patient-picker-header">
          <DialogTitle>Select Patient</DialogTitle>
          <DialogDescription>Choose which patient these files belong to</DialogDescription>
        </DialogHeader>
        {/* cmdk keeps the highlight and the keys: arrows, Ctrl+N/J/P/K (its vim bindings), Home and
            End, Enter. No wrap-around, and no filtering of its own: the service has searched. It
            also puts the highlight back on the first row at each keystroke in the box; kept, as a
            new search starts from its best match. */}
        <Command
          label="Search patients"
          shouldFilter={false}
          loop={false}
          vimBindings
          value={value}
          onValueChange={setHighlighted}
        >
          <CommandInput placeholder="Search patients..." value={box} onValueChange={changeBox} />
          <CommandList label="Patients">
            {loading ? (
              <CommandEmpty className="patient-picker-searching">Searching...</CommandEmpty>
            ) : patients.length === 0 ? (
              <CommandEmpty>No patients found.</CommandEmpty>
            ) : (
              <CommandGroup>
                {patients.map((patient) => (
                  <CommandItem key={patient.id} value={patient.id} onSelect={() => choose(patient)}>
                    <PersonIcon />
                    <PatientLabel patient={patient} />
                  </CommandItem>
                ))}
              </CommandGroup>
            )}
          </CommandList>
        </Command>
      </DialogContent>
    </Dialog>
  );
}

function PatientLabel({ patient }: { patient: Patient }) {
  return (
    <div className="patient-picker-row">
      <span className="patient-picker-name">{`${patient.firstName} ${patient.lastName}`}</span>
      {patient.externalId ? (
        <span className="patient-picker-external-id">ID: {patient.externalId}</span>
      ) : null}
    </div>
  );
}
