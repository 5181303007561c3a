// One SQLite file holds better-auth's tables and the service's own. better-auth creates its tables
// itself; the patient and file tables are the service's and are created here.
import Database from 'better-sqlite3';

export function openDatabase(file) {
  const db = new Database(file);
  db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  // SQLite's own case folding covers ASCII only; searches should also find "Zoë" by "zoë".
  db.function('fold', { deterministic: true }, (text) =>
    text === null ? null : String(text).toLocaleLowerCase('en'),
  );
  return db;
}

export function createServiceTables(db) {
  db.exec(`
    CREATE TABLE IF NOT EXISTS patient (
      id TEXT PRIMARY KEY,
      organizationId TEXT NOT NULL REFERENCES organization(id) ON DELETE CASCADE,
      firstName TEXT NOT NULL,
      lastName TEXT NOT NULL,
      dateOfBirth TEXT,
      phone TEXT,
      email TEXT,
      externalId TEXT,
      orderCount INTEGER NOT NULL DEFAULT 0,
      createdAt TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS patient_org_created ON patient (organizationId, createdAt);

    CREATE TABLE IF NOT EXISTS file (
      id TEXT PRIMARY KEY,
      organizationId TEXT NOT NULL REFERENCES organization(id) ON DELETE CASCADE,
      patientId TEXT NOT NULL REFERENCES patient(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      size INTEGER NOT NULL,
      mimeType TEXT NOT NULL,
      type TEXT NOT NULL,
      hasThumbnail INTEGER NOT NULL DEFAULT 0,
      createdAt TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS file_org_created ON file (organizationId, createdAt);
    CREATE INDEX IF NOT EXISTS file_patient ON file (patientId);
  `);
}
