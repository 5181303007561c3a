// `npm start`: the reference service with the settings of the environment.
import { DEFAULT_DEMO_PASSWORD, DEVELOPMENT_AUTH_SECRET, readSettings } from './settings.js';
import { startService } from './service.js';
import { DEMO_EMAIL } from './seed.js';

let settings;
let service;
try {
  settings = readSettings();
  service = await startService(settings);
} catch (error) {
  console.error(`The Vantrell reference service could not start: ${error.message}`);
  process.exit(1);
}

if (settings.authSecret === DEVELOPMENT_AUTH_SECRET) {
  console.log('Using the development auth secret: set VANTRELL_AUTH_SECRET outside development.');
}
if (settings.testControls) console.log('Test controls are on under /__test/.');
console.log(`Data folder: ${service.dataDir}`);
const password =
  settings.demoPassword === DEFAULT_DEMO_PASSWORD
    ? DEFAULT_DEMO_PASSWORD
    : 'from VANTRELL_DEMO_PASSWORD';
console.log(`Demo sign-in: ${DEMO_EMAIL}, password ${password} (when it was seeded)`);
// Tests and scripts wait for this line and read the address from it.
console.log(`Vantrell reference service listening on http://${service.host}:${service.port}`);

let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    if (stopping) return;
    stopping = true;
    await service.close();
    process.exit(0);
  });
}
