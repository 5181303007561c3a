// `npm start`: the reference service with the settings of the environment.
import { DEVELOPMENT_AUTH_SECRET, readSettings } from './settings.js';
import { startService } from './service.js';
import { DEMO_EMAIL } from './seed.js';

const settings = readSettings();
const service = await startService(settings);

if (settings.authSecret === DEVELOPMENT_AUTH_SECRET) {
  console.log('Using the development auth secret: set VANTRELL_AUTH_SECRET outside development.');
}
if (settings.testControls) console.log('Test controls are on under /__test/.');
console.log(`Data folder: ${service.dataDir}`);
console.log(`Demo sign-in: ${DEMO_EMAIL} (password from VANTRELL_DEMO_PASSWORD)`);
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
