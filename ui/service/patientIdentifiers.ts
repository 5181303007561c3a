// A patient's second identifier, beside the name: two patients may share a name, and a file under
// the wrong one is the worst mistake the program can make. The date of birth names a patient best;
// the clinic's own record number serves when the service has no date of birth.

import type { Patient } from './records';

/** The identifier shown beside a patient's name once the patient is chosen. */
export type PatientIdentifier =
  | {
      readonly kind: 'dateOfBirth';
      /** The calendar date as the service wrote it, e.g. "1980-05-03". */
      readonly value: string;
    }
  | { readonly kind: 'externalId'; readonly value: string };

/** What this module reads of a patient; a provisional patient may lack either. */
export type IdentifiedPatient = Partial<Pick<Patient, 'dateOfBirth' | 'externalId'>>;

const formats = new Map<string, Intl.DateTimeFormat>();

// One formatter a locale: rows are many and drawn again at every step of a run.
function dateFormat(locale: string | undefined): Intl.DateTimeFormat {
  const key = locale ?? '';
  let format = formats.get(key);
  if (format === undefined) {
    // Written in UTC, as the date is placed there: a date alone is a calendar day, and read in a
    // time zone west of Greenwich midnight UTC would fall on the day before.
    format = new Intl.DateTimeFormat(locale, {
      day: 'numeric',
      month: 'long',
      year: 'numeric',
      timeZone: 'UTC',
    });
    formats.set(key, format);
  }
  return format;
}

/**
 * A date of birth in the user's locale with day, month and year and no time ("May 3, 1980" in
 * United States English, "3 May 1980" in British English); null when the text holds no real date.
 * The date is read as the calendar day written, also at the head of a date-time.
 */
export function formatDateOfBirth(dateOfBirth: string, locale?: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:$|T)/.exec(dateOfBirth.trim());
  if (match === null) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  // 1980-02-31 would roll over into March.
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  // Date.UTC reads the years 0 to 99 as 1900 to 1999.
  date.setUTCFullYear(year);
  return dateFormat(locale).format(date);
}

/** The date of birth when the service has a real one, else the external ID, else none. */
export function patientIdentifier(patient: IdentifiedPatient): PatientIdentifier | null {
  const { dateOfBirth, externalId } = patient;
  if (dateOfBirth && formatDateOfBirth(dateOfBirth) !== null) {
    return { kind: 'dateOfBirth', value: dateOfBirth };
  }
  if (externalId) return { kind: 'externalId', value: externalId };
  return null;
}

/** "Born May 3, 1980" or "ID: BSD-1041", as a line of its own. */
export function identifierText(identifier: PatientIdentifier, locale?: string): string {
  if (identifier.kind === 'externalId') return `ID: ${identifier.value}`;
  return `Born ${formatDateOfBirth(identifier.value, locale) ?? identifier.value}`;
}

/**
 * Every identifier the record has, in the order the picker lists them: "ID: BSD-1041" and
 * "Born May 3, 1980". Empty when it has neither.
 */
export function patientFacts(patient: IdentifiedPatient, locale?: string): string[] {
  const facts: string[] = [];
  if (patient.externalId) facts.push(`ID: ${patient.externalId}`);
  const born = patient.dateOfBirth ? formatDateOfBirth(patient.dateOfBirth, locale) : null;
  if (born !== null) facts.push(`Born ${born}`);
  return facts;
}

/** What follows a name to say its identifier: ", born May 3, 1980", ", ID: BSD-1041", or nothing. */
export function identifierAfterName(identifier: PatientIdentifier | null, locale?: string): string {
  if (identifier === null) return '';
  if (identifier.kind === 'externalId') return `, ID: ${identifier.value}`;
  return `, born ${formatDateOfBirth(identifier.value, locale) ?? identifier.value}`;
}

/** The name with its identifier, as one phrase: "Nora Lindgren, born May 3, 1980". */
export function nameWithIdentifier(
  name: string,
  identifier: PatientIdentifier | null,
  locale?: string,
): string {
  return name + identifierAfterName(identifier, locale);
}

/** A name as people compare names: case, and blanks around and between words, do not count. */
export function nameKey(name: string): string {
  return name.trim().replace(/\s+/g, ' ').toLocaleLowerCase();
}
