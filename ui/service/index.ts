// The service client of the running interface, over the real host and the one auth store. Tests
// build their own with `createServiceClient` and a fake host.

import { host } from '../platform';
import { authStore } from '../session/authStore';
import { createServiceClient } from './client';
import { serviceBaseUrl } from './config';

export type {
  ApiRequestOptions,
  FileQuery,
  PatientQuery,
  ServiceClient,
  ServiceClientDeps,
} from './client';
export { createServiceClient } from './client';
export { serviceBaseUrl } from './config';
export type * from './records';

export const service = createServiceClient({
  host,
  getToken: () => authStore.getState().token,
  baseUrl: serviceBaseUrl,
});

export const {
  apiRequest,
  signInEmail,
  getSession,
  getFullOrganization,
  listPatients,
  listFiles,
  uploadFile,
  downloadFile,
} = service;
