// The service's records as the interface reads them. Each is kept whole as received: members not
// named here are carried along untouched.

export interface User {
  id: string;
  name: string;
  email: string;
  image: string | null;
  [member: string]: unknown;
}

export interface Organization {
  name: string;
  [member: string]: unknown;
}

export interface Patient {
  id: string;
  firstName: string;
  lastName: string;
  fullName: string;
  dateOfBirth: string | null;
  phone: string | null;
  email: string | null;
  externalId: string | null;
  clinicId: string;
  clinicName: string;
  orderCount: number;
  createdAt: string;
  [member: string]: unknown;
}

/**
 * A patient's name as every view and message shows it: the first name, a blank, the last name.
 * Not `fullName`, which the service may spell otherwise.
 */
export function patientDisplayName(patient: Pick<Patient, 'firstName' | 'lastName'>): string {
  return `${patient.firstName} ${patient.lastName}`;
}

export interface FileRecord {
  id: string;
  name: string;
  size: number;
  mimeType: string;
  type: string;
  createdAt: string;
  thumbnailUrl?: string | null;
  patientId: string;
  patientName: string;
  [member: string]: unknown;
}

export interface Pagination {
  totalPages: number;
  [member: string]: unknown;
}

export interface ListResponse<T> {
  data: T[];
  pagination: Pagination;
}

export interface SignInResult {
  token: string;
  /** Absent when the sign-in answer holds no user. */
  user?: User;
}

/** The answer of the session request; only its user is read. */
export interface SessionResponse {
  user: User;
  [member: string]: unknown;
}
