// The people and the clinic that tests sign in as, and the service origin they talk to.

import type { Organization, Patient, User } from '../service';

export const TEST_BASE_URL = 'https://api.vantrell.test';

export const ada: User = {
  id: 'u1',
  name: 'Ada Lovelace',
  email: 'ada@clinic.example',
  image: null,
};
export const bea: User = { id: 'u2', name: 'Bea Broad', email: 'bea@clinic.example', image: null };
export const clinic: Organization = { name: 'North Clinic', id: 'o1' };

/** A patient as the service lists one; what a test does not name is plain and empty. */
export function patientRecord(
  id: string,
  firstName: string,
  lastName: string,
  {
    externalId = null,
    orderCount = 0,
    dateOfBirth = null,
  }: { externalId?: string | null; orderCount?: number; dateOfBirth?: string | null } = {},
): Patient {
  return {
    id,
    firstName,
    lastName,
    fullName: `${firstName} ${lastName}`,
    dateOfBirth,
    phone: null,
    email: null,
    externalId,
    clinicId: 'c1',
    clinicName: 'North Clinic',
    orderCount,
    createdAt: '2026-01-01T00:00:00.000Z',
  };
}
