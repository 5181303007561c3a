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
      -- NULL once its patient is removed: the file stays with the clinic, without a patient.
      patientId TEXT REFERENCES patient(id) ON DELETE SET NULL,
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

/** For a data folder made by an older version: its tables are made again from the above. */
export function dropServiceTables(db) {
  db.exec('DROP TABLE IF EXISTS file; DROP TABLE IF EXISTS patient;');
}
