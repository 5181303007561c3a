// Reading and writing patients and files, always within one organization: a row of another
// organization is never found, whatever its id.

export function thumbnailPath(fileId) {
  return `/api/files/${encodeURIComponent(fileId)}/download?thumbnail=true`;
}

function patientRecord(row) {
  return {
    id: row.id,
    firstName: row.firstName,
    lastName: row.lastName,
    fullName: `${row.firstName} ${row.lastName}`,
    dateOfBirth: row.dateOfBirth,
    phone: row.phone,
    email: row.email,
    externalId: row.externalId,
    clinicId: row.organizationId,
    clinicName: row.clinicName,
    orderCount: row.orderCount,
    createdAt: row.createdAt,
  };
}

function fileRecord(row) {
  return {
    id: row.id,
    name: row.name,
    size: row.size,
    mimeType: row.mimeType,
    type: row.type,
    createdAt: row.createdAt,
    ...(row.hasThumbnail ? { thumbnailUrl: thumbnailPath(row.id) } : {}),
    // A file whose patient was removed answers empty patient members rather than leaving them out.
    patientId: row.patientId ?? '',
    patientName: row.firstName == null ? '' : `${row.firstName} ${row.lastName}`,
  };
}

export function createRecords(db) {
  // The rowid breaks ties between rows made in the same millisecond, so "newest first" is stable.
  const patientMatch = `
    FROM patient p JOIN organization o ON o.id = p.organizationId
    WHERE p.organizationId = @organizationId
      AND (@search IS NULL
        OR instr(fold(p.firstName), @search) > 0
        OR instr(fold(p.lastName), @search) > 0
        OR instr(fold(p.firstName || ' ' || p.lastName), @search) > 0
        OR instr(fold(coalesce(p.externalId, '')), @search) > 0)`;
  const countPatients = db.prepare(`SELECT count(*) AS total ${patientMatch}`);
  const listPatients = db.prepare(`
    SELECT p.*, o.name AS clinicName ${patientMatch}
    ORDER BY p.createdAt DESC, p.rowid DESC LIMIT @limit OFFSET @offset`);
  const getPatient = db.prepare(`
    SELECT p.*, o.name AS clinicName
    FROM patient p JOIN organization o ON o.id = p.organizationId
    WHERE p.id = ? AND p.organizationId = ?`);

  const fileMatch = `
    FROM file f LEFT JOIN patient p ON p.id = f.patientId AND p.organizationId = f.organizationId
    WHERE f.organizationId = @organizationId
      AND (@patientId IS NULL OR f.patientId = @patientId)
      AND (@type IS NULL OR f.type = @type)`;
  const countFiles = db.prepare(`SELECT count(*) AS total ${fileMatch}`);
  const listFiles = db.prepare(`
    SELECT f.*, p.firstName, p.lastName ${fileMatch}
    ORDER BY f.createdAt DESC, f.rowid DESC LIMIT @limit OFFSET @offset`);
  const getFile = db.prepare(`
    SELECT f.*, p.firstName, p.lastName
    FROM file f LEFT JOIN patient p ON p.id = f.patientId AND p.organizationId = f.organizationId
    WHERE f.id = ? AND f.organizationId = ?`);
  const insertFile = db.prepare(`
    INSERT INTO file (id, organizationId, patientId, name, size, mimeType, type, hasThumbnail, createdAt)
    VALUES (@id, @organizationId, @patientId, @name, @size, @mimeType, @type, @hasThumbnail, @createdAt)`);

  return {
    listPatients(organizationId, { search, limit, offset }) {
      const folded = search ? search.toLocaleLowerCase('en') : null;
      const params = { organizationId, search: folded, limit, offset };
      return {
        total: countPatients.get(params).total,
        rows: listPatients.all(params).map(patientRecord),
      };
    },
    findPatient(organizationId, id) {
      const row = getPatient.get(id, organizationId);
      return row ? patientRecord(row) : null;
    },
    listFiles(organizationId, { patientId, type, limit, offset }) {
      const params = {
        organizationId,
        patientId: patientId || null,
        type: type || null,
        limit,
        offset,
      };
      return {
        total: countFiles.get(params).total,
        rows: listFiles.all(params).map(fileRecord),
      };
    },
    /** The stored row, with what is needed to serve its bytes. */
    findFile(organizationId, id) {
      const row = getFile.get(id, organizationId);
      return row ? { record: fileRecord(row), row } : null;
    },
    addFile(file) {
      insertFile.run({ ...file, hasThumbnail: file.hasThumbnail ? 1 : 0 });
      return this.findFile(file.organizationId, file.id).record;
    },
  };
}
