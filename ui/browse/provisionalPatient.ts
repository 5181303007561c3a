// The patient that another tab's patient link opens: the link knows only an identifier and the
// name as a file list shows it, so the rest of the record is made up until the list has the real
// one. The name is split at its first blank only; the display puts the two halves back together
// with that blank, so any name shows as it was given.

import type { Patient } from '../service';

/** A patient to open: the identifier and the display name. */
export interface PatientLink {
  id: string;
  name: string;
}

export function provisionalPatient({ id, name }: PatientLink): Patient {
  const blank = name.indexOf(' ');
  return {
    id,
    firstName: blank === -1 ? name : name.slice(0, blank),
    lastName: blank === -1 ? '' : name.slice(blank + 1),
    fullName: name,
    dateOfBirth: null,
    phone: null,
    email: null,
    externalId: null,
    clinicId: '',
    clinicName: '',
    orderCount: 0,
    createdAt: '',
  };
}
