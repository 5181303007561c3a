import { describe, expect, it } from 'vitest';

import type { IdentifiedPatient, PatientIdentifier } from './patientIdentifiers';
import {
  formatDateOfBirth,
  identifierText,
  nameKey,
  nameWithIdentifier,
  patientFacts,
  patientIdentifier,
} from './patientIdentifiers';

describe('formatDateOfBirth', () => {
  it.each([
    ['1980-05-03', 'en-GB', '3 May 1980', 'a date alone'],
    ['1980-05-03', 'en-US', 'May 3, 1980', 'the locale orders the parts'],
    [
      '1980-05-03T00:00:00.000Z',
      'en-GB',
      '3 May 1980',
      'the day written at the head of a date-time',
    ],
    ['1997-01-01', 'de-DE', '1. Januar 1997', 'the first of a year, which a shift would make 1996'],
    [' 1972-03-03 ', 'en-GB', '3 March 1972', 'blanks around it'],
    ['1980-02-31', 'en-GB', null, 'no such day'],
    ['1980-13-01', 'en-GB', null, 'no such month'],
    ['03/05/1980', 'en-GB', null, 'not the service’s form'],
    ['', 'en-GB', null, 'empty'],
  ] as [string, string, string | null, string][])(
    '%s in %s gives %s (%s)',
    (text, locale, expected) => {
      expect(formatDateOfBirth(text, locale)).toBe(expected);
    },
  );

  it('gives the calendar day written, in a time zone west of Greenwich and east of it', () => {
    const zone = process.env.TZ;
    try {
      for (const timeZone of ['America/Los_Angeles', 'Pacific/Kiritimati']) {
        process.env.TZ = timeZone;
        expect(formatDateOfBirth('1980-05-03', 'en-GB')).toBe('3 May 1980');
      }
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});

describe("a patient's identifier", () => {
  it.each([
    [
      { dateOfBirth: '1980-05-03', externalId: 'BSD-1' },
      { kind: 'dateOfBirth', value: '1980-05-03' },
      'the date of birth first',
    ],
    [
      { dateOfBirth: null, externalId: 'BSD-1' },
      { kind: 'externalId', value: 'BSD-1' },
      'else the ID',
    ],
    [
      { dateOfBirth: 'unknown', externalId: 'BSD-1' },
      { kind: 'externalId', value: 'BSD-1' },
      'a date that is none',
    ],
    [{ dateOfBirth: null, externalId: '' }, null, 'neither'],
    [{}, null, 'a provisional patient'],
  ] as [IdentifiedPatient, PatientIdentifier | null, string][])(
    'of %j is %j (%s)',
    (patient, expected) => {
      expect(patientIdentifier(patient)).toEqual(expected);
    },
  );

  it('reads as a line of its own and beside the name', () => {
    const born = { kind: 'dateOfBirth', value: '1980-05-03' } as const;
    const id = { kind: 'externalId', value: 'BSD-1041' } as const;
    expect(identifierText(born, 'en-GB')).toBe('Born 3 May 1980');
    expect(identifierText(id)).toBe('ID: BSD-1041');
    expect(nameWithIdentifier('Nora Lindgren', born, 'en-GB')).toBe(
      'Nora Lindgren, born 3 May 1980',
    );
    expect(nameWithIdentifier('Nora Lindgren', id)).toBe('Nora Lindgren, ID: BSD-1041');
    expect(nameWithIdentifier('Nora Lindgren', null)).toBe('Nora Lindgren');
  });

  it('lists every identifier the record has, the ID first', () => {
    expect(patientFacts({ dateOfBirth: '1980-05-03', externalId: 'BSD-1' }, 'en-GB')).toEqual([
      'ID: BSD-1',
      'Born 3 May 1980',
    ]);
    expect(patientFacts({ dateOfBirth: null, externalId: null })).toEqual([]);
  });
});

describe('nameKey', () => {
  it('makes names that people read as one name equal', () => {
    expect(nameKey(' Nora  Lindgren')).toBe(nameKey('nora lindgren'));
    expect(nameKey('Nora Lindgren')).not.toBe(nameKey('Nora Lindgreen'));
  });
});
