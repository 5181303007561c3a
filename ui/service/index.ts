// The service client and the records it yields. The composition root makes the one client of the
// running interface; tests make their own over a fake host.

export type {
  ApiRequestOptions,
  DownloadedFile,
  FileQuery,
  PatientQuery,
  ServiceClient,
  ServiceClientDeps,
} from './client';
export { answerStatus, createServiceClient, ServiceAnswerError } from './client';
export { serviceBaseUrl } from './config';
export type * from './records';
export { patientDisplayName } from './records';
export type { IdentifiedPatient, PatientIdentifier } from './patientIdentifiers';
export {
  formatDateOfBirth,
  identifierAfterName,
  identifierText,
  nameKey,
  nameWithIdentifier,
  patientFacts,
  patientIdentifier,
} from './patientIdentifiers';
