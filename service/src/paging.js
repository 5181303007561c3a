// Paging of the list requests: page 1 and 20 rows unless asked otherwise.
import { HttpError } from './errors.js';

export const DEFAULT_LIMIT = 20;
export const MAX_LIMIT = 100;

function positiveInteger(query, key, fallback) {
  const text = query[key];
  if (text === undefined) return fallback;
  if (!/^[0-9]{1,9}$/.test(text) || Number(text) < 1) {
    throw new HttpError(400, `${key} must be a whole number from 1 upwards`);
  }
  return Number(text);
}

export function readPaging(query) {
  const page = positiveInteger(query, 'page', 1);
  const limit = positiveInteger(query, 'limit', DEFAULT_LIMIT);
  if (limit > MAX_LIMIT) throw new HttpError(400, `limit must be at most ${MAX_LIMIT}`);
  return { page, limit, offset: (page - 1) * limit };
}

export function pagination({ page, limit }, total) {
  return { page, limit, total, totalPages: Math.ceil(total / limit) };
}
