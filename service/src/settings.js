// Every setting comes from the environment, so `npm start`, the demo and the tests differ only in
// what they pass in.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const serviceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const DEFAULT_DEMO_PASSWORD = 'demo-password-1';
// DEVELOPMENT ONLY. Anyone can read this in the repository, so a session signed with it proves
// nothing; a deployed service must set VANTRELL_AUTH_SECRET.
export const DEVELOPMENT_AUTH_SECRET = 'vantrell-reference-service-DEVELOPMENT-ONLY-secret';
export const DEFAULT_TRUSTED_ORIGINS = ['vantrell://localhost'];

function port(text, fallback) {
  if (text === undefined || text === '') return fallback;
  const value = Number(text);
  if (!Number.isInteger(value) || value < 0 || value > 65535) {
    throw new Error(`PORT must be a port number, got "${text}"`);
  }
  return value;
}

function list(text, fallback) {
  if (text === undefined) return fallback;
  return text
    .split(',')
    .map((item) => item.trim())
    .filter(Boolean);
}

export function readSettings(env = process.env) {
  return {
    port: port(env.PORT, 8787),
    host: env.HOST || '127.0.0.1',
    // Where clients reach the service; by default http://localhost and the port it listens on.
    publicUrl: env.VANTRELL_PUBLIC_URL || null,
    dataDir: path.resolve(env.VANTRELL_DATA_DIR || path.join(serviceRoot, '.data')),
    demoPassword: env.VANTRELL_DEMO_PASSWORD || DEFAULT_DEMO_PASSWORD,
    authSecret: env.VANTRELL_AUTH_SECRET || DEVELOPMENT_AUTH_SECRET,
    trustedOrigins: list(env.VANTRELL_TRUSTED_ORIGINS, DEFAULT_TRUSTED_ORIGINS),
    testControls: env.VANTRELL_SERVICE_TEST_CONTROLS === '1',
  };
}
