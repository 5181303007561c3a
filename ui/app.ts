// The composition root: every object that lives as long as the interface is made here, once, and
// handed down to the views through each feature's provider (`AppProviders`). Nothing else in the
// interface makes one at import time, so a test builds the same program over a fake host by
// calling `createApp`.
//
// The order below is the order of dependence: each object is built over those before it.

import {
  createFileCatalog,
  createImageCaches,
  createPageCaches,
  createPatientDirectory,
} from './browse';
import type { FileCatalog, ImageCaches, PatientDirectory } from './browse';
import { createHost } from './platform';
import type { HostApi } from './platform';
import { createServiceClient, serviceBaseUrl } from './service';
import type { ServiceClient } from './service';
import { createAuthStore, createSession } from './session';
import type { AuthStore, Session, SignedInAccount } from './session';
import { createUnsentWork, createUploads, createUploadStore } from './upload';
import type { UnsentWork, Uploads, UploadStore } from './upload';

export interface App {
  readonly host: HostApi;
  readonly authStore: AuthStore;
  readonly service: ServiceClient;
  readonly session: Session;
  /** The organization's patients a page at a time, cached then fresh. */
  readonly patientDirectory: PatientDirectory;
  /** Uploaded files a page at a time, cached then fresh, and the clearing of that cache. */
  readonly fileCatalog: FileCatalog;
  readonly images: ImageCaches;
  /** The upload queue and the latest uploads, shared by the Upload and Patients tabs. */
  readonly uploadStore: UploadStore;
  /** The upload run (`queueAndUpload`), which goes on whatever the views do, until sign-out. */
  readonly uploads: Uploads;
  /** The uploads an earlier run of the program left unsent, and the keeping of this run's. */
  readonly unsentWork: UnsentWork;
}

export interface AppOptions {
  /** The host to talk to; the web view's own by default. */
  host?: HostApi;
  /** The service's origin, without a trailing slash; the one fixed at build time by default. */
  baseUrl?: string;
}

// Known once the user and the organization are: a binding before that would open another list.
function unsentAccountKey({ userId, organizationId }: SignedInAccount): string | null {
  if (!userId || organizationId === undefined) return null;
  return `${userId}\n${organizationId ?? ''}`;
}

export function createApp({ host = createHost(), baseUrl = serviceBaseUrl }: AppOptions = {}): App {
  const authStore = createAuthStore();
  const service = createServiceClient({
    host,
    baseUrl,
    getToken: () => authStore.getState().token,
  });
  // The page caches are handed to each account the session signs in, before it is shown.
  const pageCaches = createPageCaches(host);
  const patientDirectory = createPatientDirectory({ cache: pageCaches.patients, service });
  const fileCatalog = createFileCatalog({ cache: pageCaches.files, service });
  const images = createImageCaches();
  const uploadStore = createUploadStore();
  const uploads = createUploads({
    store: uploadStore,
    uploadFile: service.uploadFile,
    listFiles: service.listFiles,
    clearFileCache: fileCatalog.clearFileCache,
  });
  const unsentWork = createUnsentWork({
    host,
    store: uploadStore,
    requeue: uploads.queueKept,
  });
  // The uploads end with the account: its runs stop and its queue and recent uploads go before
  // the next person can sign in. So do the patient images it downloaded.
  const session = createSession({
    host,
    service,
    auth: authStore,
    bindAccount: async (account) => {
      await pageCaches.bindAccount(account);
      // The list of uploads not sent yet is the account's in its organization; it is not waited
      // for, as nothing shown needs it.
      const key = unsentAccountKey(account);
      if (key !== null) void unsentWork.bind(key);
    },
    endAccount: () => {
      images.clear();
      uploads.stopAll();
    },
  });
  return {
    host,
    authStore,
    service,
    session,
    patientDirectory,
    fileCatalog,
    images,
    uploadStore,
    uploads,
    unsentWork,
  };
}
