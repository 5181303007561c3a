// Hands the patient directory, the file catalog and the image caches down to the browsing views.

import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';

import type { ServiceClient } from '../service';
import type { FileCatalog } from './fileCatalog';
import type { ImageCaches } from './imageCaches';
import type { PatientDirectory } from './patientDirectory';

export interface BrowseContext {
  /** The organization's patients a page at a time, cached then fresh. */
  readonly patientDirectory: PatientDirectory;
  /** Uploaded files a page at a time, cached then fresh. */
  readonly fileCatalog: FileCatalog;
  readonly images: ImageCaches;
  /** For what is fetched straight from the service: a file's bytes, a patient's latest files. */
  readonly service: ServiceClient;
}

const Context = createContext<BrowseContext | null>(null);

export interface BrowseProviderProps {
  value: BrowseContext;
  children?: ReactNode;
}

export function BrowseProvider({ value, children }: BrowseProviderProps) {
  return <Context value={value}>{children}</Context>;
}

/** The browsing objects; only within a `BrowseProvider`. */
export function useBrowse(): BrowseContext {
  const context = useContext(Context);
  if (!context) throw new Error('useBrowse() needs a BrowseProvider above it.');
  return context;
}
