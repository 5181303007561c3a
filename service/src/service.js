// Starting and stopping the service: the data folder, the database and its schema, the first
// seed, and the HTTP server.
import { createServer } from 'node:http';
import { getRequestListener } from '@hono/node-server';
import { createApp } from './app.js';
import { createAuth, migrateAuthTables } from './auth.js';
import { createServiceTables, dropServiceTables, openDatabase } from './database.js';
import { createRecords } from './records.js';
import { reseed, seed, seedState } from './seed.js';
import { openStorage } from './storage.js';
import { createTestControls } from './testControls.js';

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

export async function startService(settings) {
  const storage = openStorage(settings.dataDir);
  const db = openDatabase(storage.databaseFile);

  // Listen first: better-auth wants its base URL, which holds the port that was really given.
  let handle = (_req, res) => {
    res.writeHead(503, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ error: 'The service is starting' }));
  };
  const server = createServer((req, res) => handle(req, res));
  // Uploads of 25 MiB over a slow link must not be cut off by Node's default request timeout.
  server.requestTimeout = 0;
  const port = await listen(server, settings.port, settings.host);
  const url = settings.publicUrl ?? `http://localhost:${port}`;

  try {
    const auth = createAuth({ db, settings, baseURL: url });
    await migrateAuthTables(auth);
    const state = seedState(db);
    if (state === 'outdated') {
      console.log('The data folder was seeded by an older version: seeding it again.');
      dropServiceTables(db);
    }
    createServiceTables(db);
    if (state === 'empty') await seed({ auth, db, storage, password: settings.demoPassword });
    if (state === 'outdated') await reseed({ auth, db, storage, password: settings.demoPassword });

    const controls = settings.testControls
      ? createTestControls({
          reset: () => reseed({ auth, db, storage, password: settings.demoPassword }),
        })
      : null;
    const app = createApp({ auth, db, records: createRecords(db), storage, controls });
    handle = getRequestListener(app.fetch);
  } catch (error) {
    server.close();
    db.close();
    throw error;
  }

  return {
    url,
    port,
    host: settings.host,
    dataDir: storage.dataDir,
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      db.close();
    },
  };
}
