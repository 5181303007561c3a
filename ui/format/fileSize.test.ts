import { describe, expect, it } from 'vitest';

import { formatFileSize } from './fileSize';

describe('formatFileSize', () => {
  it.each([
    [0, '0 B', 'nothing'],
    [1, '1 B', 'whole bytes, no decimal'],
    [1023, '1023 B', 'the last count shown in bytes'],
    [1024, '1.0 KB', 'the first kilobyte keeps its decimal'],
    [1075, '1.0 KB', 'below the half rounds down'],
    [1280, '1.3 KB', 'an exact half rounds upwards, not to the even 1.2'],
    [1792, '1.8 KB', 'an exact half above an odd tenth, upwards too'],
    [10188, '9.9 KB', 'just below a half, down'],
    [10189, '10.0 KB', 'just above a half, up into the next whole'],
    [1048575, '1024.0 KB', 'the unit is chosen before rounding'],
    [1048576, '1.0 MB', 'the first megabyte'],
    [1310720, '1.3 MB', 'an exact half of a tenth of a megabyte, upwards'],
    [26214400, '25.0 MB', 'the upload limit'],
    [5368709120, '5120.0 MB', 'no unit beyond megabytes'],
  ])('%i bytes read %j (%s)', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});
