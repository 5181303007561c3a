import { describe, expect, it } from 'vitest';

import { provisionalPatient } from './provisionalPatient';

describe('provisionalPatient', () => {
  it.each([
    { name: 'Cher', firstName: 'Cher', lastName: '', why: 'no blank: the whole name is first' },
    { name: 'Grace Hopper', firstName: 'Grace', lastName: 'Hopper', why: 'one blank' },
    {
      name: 'Mary Ann  Whitfield',
      firstName: 'Mary',
      lastName: 'Ann  Whitfield',
      why: 'several blanks: split at the first, the rest kept as it is',
    },
    { name: ' Zoë', firstName: '', lastName: 'Zoë', why: 'a leading blank' },
    { name: '', firstName: '', lastName: '', why: 'an empty name' },
  ])('splits "$name" ($why)', ({ name, firstName, lastName }) => {
    const patient = provisionalPatient({ id: 'pat-7', name });
    expect([patient.firstName, patient.lastName]).toEqual([firstName, lastName]);
    // Shown as first name, one blank, last name: the name as the link gave it.
    if (name.includes(' ')) expect(`${patient.firstName} ${patient.lastName}`).toBe(name);
  });
});
