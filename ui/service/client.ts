// Every request to the service. The client holds no state: the token is asked for when each
// request starts, so a sign-in or sign-out takes effect on the next call. Failures of the host's
// bridge pass through unchanged as plain text; failed answers become Errors with the text to show.

import type { HeaderPair, HostApi, HttpResponse } from '../platform';
import type {
  FileRecord,
  ListResponse,
  Organization,
  Patient,
  SessionResponse,
  SignInResult,
  User,
} from './records';

export interface ApiRequestOptions {
  method?: string;
  body?: FormData;
  headers?: Record<string, string>;
  /** Stops the request; it then fails with the bridge's "request cancelled". */
  signal?: AbortSignal;
}

export interface PatientQuery {
  page?: number;
  limit?: number;
  search?: string;
}

export interface FileQuery {
  page?: number;
  limit?: number;
  patientId?: string;
  type?: string;
}

// Members are plain functions, not methods: callers take them apart freely.
export interface ServiceClient {
  apiRequest: <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;
  signInEmail: (email: string, password: string) => Promise<SignInResult>;
  getSession: () => Promise<SessionResponse | null>;
  getFullOrganization: () => Promise<Organization | null>;
  listPatients: (query: PatientQuery) => Promise<ListResponse<Patient>>;
  listFiles: (query: FileQuery) => Promise<ListResponse<FileRecord>>;
  /** Uploads one file to the patient's record; `signal` stops it, sent or not. */
  uploadFile: (file: File, patientId: string, signal?: AbortSignal) => Promise<FileRecord>;
  /** The downloaded bytes as a local object URL, which the caller owns and releases. */
  downloadFile: (id: string, thumbnail?: boolean) => Promise<DownloadedFile>;
}

/** A download held by the web view behind a local object URL until the URL is released. */
export interface DownloadedFile {
  url: string;
  /** How many bytes the URL holds. */
  size: number;
}

export interface ServiceClientDeps {
  host: HostApi;
  /**
   * The session token at this moment, or null when signed out. A function rather than the auth
   * store, so that the client needs nothing from the session that is built over it.
   */
  getToken: () => string | null;
  /** The service's origin, without a trailing slash. */
  baseUrl: string;
}

const SESSION_COOKIE = /(?:__Secure-)?better-auth\.session_token=([^;]+)/;

function parseJson(text: string): { parsed: true; value: unknown } | { parsed: false } {
  try {
    return { parsed: true, value: JSON.parse(text) };
  } catch {
    return { parsed: false };
  }
}

/** A member of a JSON object when it is non-empty text. */
function textMember(value: unknown, name: string): string | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const member = (value as Record<string, unknown>)[name];
  return typeof member === 'string' && member !== '' ? member : undefined;
}

function objectMember(value: unknown, name: string): unknown {
  if (typeof value !== 'object' || value === null) return undefined;
  return (value as Record<string, unknown>)[name];
}

/**
 * A failed answer of the service: an `Error` with the text to show, and the answer's status
 * beside it for callers that decide by it (an upload waits out a 503, say).
 */
export class ServiceAnswerError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

/** The status of a failed answer of the service; null for any other failure. */
export function answerStatus(reason: unknown): number | null {
  return reason instanceof ServiceAnswerError ? reason.status : null;
}

// The message of a failed answer: the JSON `error`, else its `message`, else text that is not JSON,
// else the status.
async function failedAnswerError(response: HttpResponse): Promise<ServiceAnswerError> {
  const text = await response.text();
  const json = parseJson(text);
  let message = `HTTP ${response.status}`;
  if (json.parsed) {
    message = textMember(json.value, 'error') ?? textMember(json.value, 'message') ?? message;
  } else if (text !== '') {
    message = text;
  }
  return new ServiceAnswerError(message, response.status);
}

function queryString(entries: [string, string | number | undefined][]): string {
  const params = new URLSearchParams();
  // Zero and empty values mean "not given" to the service.
  for (const [key, value] of entries) if (value) params.append(key, String(value));
  return params.toString();
}

export function createServiceClient({ host, getToken, baseUrl }: ServiceClientDeps): ServiceClient {
  const bearer = (): HeaderPair[] => {
    const token = getToken();
    return token ? [['Authorization', `Bearer ${token}`]] : [];
  };

  async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}) {
    const headers: HeaderPair[] = [...Object.entries(options.headers ?? {}), ...bearer()];
    // Form data brings its own content type with the boundary.
    if (!(options.body instanceof FormData)) headers.push(['Content-Type', 'application/json']);
    const method = options.method ?? 'GET';
    const url = `${baseUrl}${path}`;
    console.log(`[API] ${method} ${url}`);
    const { body, signal } = options;
    const response = await host.http.fetch(url, { method, headers, body, signal });
    if (!response.ok) throw await failedAnswerError(response);
    return (await response.json()) as T;
  }

  async function signInEmail(email: string, password: string): Promise<SignInResult> {
    console.log('[API] POST sign-in/email to', baseUrl);
    const response = await host.http.fetch(`${baseUrl}/api/auth/sign-in/email`, {
      method: 'POST',
      headers: [['Content-Type', 'application/json']],
      body: JSON.stringify({ email, password }),
    });
    if (!response.ok) {
      const json = parseJson(await response.text());
      // Note the order: the reverse of other requests, and text that is not JSON is never shown.
      const message = json.parsed
        ? (textMember(json.value, 'message') ?? textMember(json.value, 'error'))
        : undefined;
      throw new Error(message ?? 'Sign in failed');
    }

    const cookieText = response.header('set-cookie') ?? '';
    const cookie = SESSION_COOKIE.exec(cookieText);
    // The session cookie wins over a token in the body.
    let token = cookie ? decodeURIComponent(cookie[1] ?? '') : undefined;
    const body = await response.json();
    token ??= textMember(objectMember(body, 'session'), 'token') ?? textMember(body, 'token');
    if (token === undefined) {
      console.error('Sign-in response:', body);
      console.error('Set-Cookie header:', cookieText);
      console.error('All headers:', response.headers);
      throw new Error('No session token found. Check console for details.');
    }
    const user = objectMember(body, 'user') as User | undefined;
    return user === undefined ? { token } : { token, user };
  }

  async function uploadFile(
    file: File,
    patientId: string,
    signal?: AbortSignal,
  ): Promise<FileRecord> {
    const form = new FormData();
    form.append('file', file, file.name);
    form.append('patientId', patientId);
    return apiRequest<FileRecord>('/api/files/upload', { method: 'POST', body: form, signal });
  }

  async function downloadFile(id: string, thumbnail = true): Promise<DownloadedFile> {
    const query = thumbnail ? '?thumbnail=true' : '';
    const response = await host.http.fetch(`${baseUrl}/api/files/${id}/download${query}`, {
      headers: bearer(),
    });
    if (!response.ok) throw await failedAnswerError(response);
    const bytes = await response.bytes();
    const type = response.header('content-type') ?? '';
    const blob = new Blob([bytes], { type });
    return { url: URL.createObjectURL(blob), size: blob.size };
  }

  return {
    apiRequest,
    signInEmail,
    getSession: () => apiRequest<SessionResponse | null>('/api/auth/get-session'),
    getFullOrganization: () =>
      apiRequest<Organization | null>('/api/auth/organization/get-full-organization'),
    listPatients: (query) =>
      apiRequest<ListResponse<Patient>>(
        `/api/patients/list?${queryString([
          ['page', query.page],
          ['limit', query.limit],
          ['search', query.search],
        ])}`,
      ),
    listFiles: (query) =>
      apiRequest<ListResponse<FileRecord>>(
        `/api/files?${queryString([
          ['page', query.page],
          ['limit', query.limit],
          ['patientId', query.patientId],
          ['type', query.type],
        ])}`,
      ),
    uploadFile,
    downloadFile,
  };
}
