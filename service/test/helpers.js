import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { launchService } from '../src/launch.js';

export const DEMO = { email: 'demo@vantrell.test', password: 'demo-password-1' };
export const OTHER = { email: 'other@vantrell.test', password: 'demo-password-1' };
export const APP_ORIGIN = 'vantrell://localhost';
export const LIMIT = 26214400;

export { launchService };

export async function signIn(service, { email, password } = DEMO, headers = {}) {
  const response = await fetch(`${service.url}/api/auth/sign-in/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: APP_ORIGIN, ...headers },
    body: JSON.stringify({ email, password }),
  });
  const body = await response.json();
  return { response, body, token: body.token };
}

/** A request with the bearer token, answering status and parsed JSON (or null). */
export async function api(service, token, pathAndQuery, init = {}) {
  const response = await fetch(`${service.url}${pathAndQuery}`, {
    ...init,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...init.headers },
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // Left null: the caller checks the status or the content type.
  }
  return { status: response.status, headers: response.headers, json, text };
}

export function upload(service, token, { bytes, name, type = '', patientId }) {
  const form = new FormData();
  if (bytes !== undefined) form.append('file', new Blob([bytes], { type }), name);
  if (patientId !== undefined) form.append('patientId', patientId);
  return api(service, token, '/api/files/upload', { method: 'POST', body: form });
}

export async function download(service, token, id, { thumbnail = false } = {}) {
  const response = await fetch(
    `${service.url}/api/files/${id}/download${thumbnail ? '?thumbnail=true' : ''}`,
    { headers: { authorization: `Bearer ${token}` } },
  );
  return {
    status: response.status,
    headers: response.headers,
    bytes: Buffer.from(await response.arrayBuffer()),
  };
}

/** Every file under the data folder's file, thumbnail and temporary folders. */
export async function storedFiles(service) {
  const names = [];
  for (const dir of ['files', 'thumbnails', 'tmp']) {
    for (const name of await readdir(path.join(service.dataDir, dir))) names.push(`${dir}/${name}`);
  }
  return names.sort();
}
