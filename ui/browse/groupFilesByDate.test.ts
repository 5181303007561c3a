import { describe, expect, it } from 'vitest';

import { fileRecord } from '../testing';
import { groupFilesByDate } from './groupFilesByDate';
import type { DayLabelOptions } from './groupFilesByDate';

const created = (id: string, createdAt: string) => fileRecord({ id, createdAt });

/** Each group as its label and the ids of its files. */
function grouped(files: ReturnType<typeof created>[], options?: DayLabelOptions) {
  return groupFilesByDate(files, options).map((group) => [
    group.label,
    group.files.map((file) => file.id),
  ]);
}

describe('groupFilesByDate', () => {
  it.each([
    {
      why: 'United States English: month, day, comma, year',
      options: { locale: 'en-US', timeZone: 'UTC' },
      label: 'March 5, 2026',
    },
    {
      why: 'British English: day, month, year',
      options: { locale: 'en-GB', timeZone: 'UTC' },
      label: '5 March 2026',
    },
    {
      why: 'German, in its own words',
      options: { locale: 'de-DE', timeZone: 'UTC' },
      label: '5. März 2026',
    },
  ])('writes the day in the locale: $why', ({ options, label }) => {
    expect(grouped([created('a', '2026-03-05T12:00:00Z')], options)).toEqual([[label, ['a']]]);
  });

  it.each([
    {
      why: 'in UTC the two are a day apart',
      timeZone: 'UTC',
      groups: [
        ['March 5, 2026', ['late']],
        ['March 6, 2026', ['early']],
      ],
    },
    {
      why: 'in Berlin both fall on the 6th',
      timeZone: 'Europe/Berlin',
      groups: [['March 6, 2026', ['late', 'early']]],
    },
    {
      why: 'in New York both fall on the 5th',
      timeZone: 'America/New_York',
      groups: [['March 5, 2026', ['late', 'early']]],
    },
  ])('takes the calendar day of the time zone: $why', ({ timeZone, groups }) => {
    const files = [
      created('late', '2026-03-05T23:30:00Z'),
      created('early', '2026-03-06T00:30:00Z'),
    ];
    expect(grouped(files, { locale: 'en-US', timeZone })).toEqual(groups);
  });

  it.each([
    {
      why: 'newest first: two days in that order',
      files: [
        created('c', '2026-03-06T15:00:00Z'),
        created('b', '2026-03-06T09:00:00Z'),
        created('a', '2026-03-05T09:00:00Z'),
      ],
      groups: [
        ['March 6, 2026', ['c', 'b']],
        ['March 5, 2026', ['a']],
      ],
    },
    {
      why: 'out of date order: each day where its first file stands, files kept in order',
      files: [
        created('a', '2026-03-05T09:00:00Z'),
        created('c', '2026-03-07T09:00:00Z'),
        created('b', '2026-03-05T08:00:00Z'),
        created('d', '2026-03-06T09:00:00Z'),
        created('e', '2026-03-07T08:00:00Z'),
      ],
      groups: [
        ['March 5, 2026', ['a', 'b']],
        ['March 7, 2026', ['c', 'e']],
        ['March 6, 2026', ['d']],
      ],
    },
    {
      why: 'a just-uploaded file put first',
      files: [
        created('new', '2026-03-07T10:00:00Z'),
        created('x', '2026-03-05T09:00:00Z'),
        created('y', '2026-03-07T09:00:00Z'),
      ],
      groups: [
        ['March 7, 2026', ['new', 'y']],
        ['March 5, 2026', ['x']],
      ],
    },
    {
      why: 'a date that cannot be read gets the platform text for it',
      files: [created('a', 'soon'), created('b', '2026-03-05T09:00:00Z'), created('c', '')],
      groups: [
        ['Invalid Date', ['a', 'c']],
        ['March 5, 2026', ['b']],
      ],
    },
    { why: 'no files: no groups', files: [], groups: [] },
  ])('keeps the order it is given: $why', ({ files, groups }) => {
    expect(grouped(files, { locale: 'en-US', timeZone: 'UTC' })).toEqual(groups);
  });
});
