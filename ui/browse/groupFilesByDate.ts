// Files grouped by the calendar day on which each was created, for the gallery's day headers.

import type { FileRecord } from '../service';

export interface FileGroup {
  /** The day in the user's locale: "March 5, 2026" in United States English. */
  label: string;
  files: FileRecord[];
}

export interface DayLabelOptions {
  /** The locale to write the day in; the user's own by default. */
  locale?: string;
  /** The time zone whose calendar day counts; the local one by default. */
  timeZone?: string;
}

/**
 * Groups the files by the local calendar day of `createdAt`, keeping the caller's order: the
 * groups stand in the order of each day's first file, and each group keeps its files' order.
 * Files whose day is written alike share a group, which is what the reader sees as one day.
 */
export function groupFilesByDate(
  files: readonly FileRecord[],
  { locale, timeZone }: DayLabelOptions = {},
): FileGroup[] {
  const format = new Intl.DateTimeFormat(locale, {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    timeZone,
  });
  const groups = new Map<string, FileRecord[]>();
  for (const file of files) {
    const created = new Date(file.createdAt);
    // The formatter throws on an invalid date; the platform's own text for one serves as its day.
    const label = Number.isNaN(created.getTime()) ? String(created) : format.format(created);
    const group = groups.get(label);
    if (group) group.push(file);
    else groups.set(label, [file]);
  }
  return [...groups].map(([label, members]) => ({ label, files: members }));
}
