// Hands the upload run, its store and the host's handed-over files down to the upload views.

import { createContext, useContext } from 'react';
import type { ReactNode } from 'react';

import type { HostApi } from '../platform';
import type { UnsentWork } from './unsentWork';
import type { Uploads } from './uploadRun';
import type { UploadStore } from './uploadStore';

export interface UploadsContext {
  /** The upload run (`queueAndUpload`), which goes on whatever the views do, until sign-out. */
  readonly uploads: Uploads;
  /** The upload queue and the latest uploads, shared by every view that uploads. */
  readonly store: UploadStore;
  /** The files the user dropped on the window or picked, as the host knows them. */
  readonly files: HostApi['files'];
  /** What an earlier run left unsent, and the keeping of this run's queue. */
  readonly unsentWork: UnsentWork;
}

const Context = createContext<UploadsContext | null>(null);

export interface UploadsProviderProps {
  value: UploadsContext;
  children?: ReactNode;
}

export function UploadsProvider({ value, children }: UploadsProviderProps) {
  return <Context value={value}>{children}</Context>;
}

/** The upload run and its store; only within an `UploadsProvider`. */
export function useUploads(): UploadsContext {
  const context = useContext(Context);
  if (!context) throw new Error('useUploads() needs an UploadsProvider above it.');
  return context;
}
