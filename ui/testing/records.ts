// The people and the clinic that tests sign in as, and the service origin they talk to.

import type { Organization, User } from '../service';

export const TEST_BASE_URL = 'https://api.vantrell.test';

export const ada: User = {
  id: 'u1',
  name: 'Ada Lovelace',
  email: 'ada@clinic.example',
  image: null,
};
export const bea: User = { id: 'u2', name: 'Bea Broad', email: 'bea@clinic.example', image: null };
export const clinic: Organization = { name: 'North Clinic', id: 'o1' };
