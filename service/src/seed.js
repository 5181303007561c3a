// The demo data a new data folder starts with: the demo clinic with its user, patients and a few
// files, and a second clinic whose data the demo user must never see.
import { writeFile } from 'node:fs/promises';
import sharp from 'sharp';
import { categoryOf, mediaTypeOf } from './fileTypes.js';
import { makeThumbnail } from './thumbnails.js';

export const DEMO_EMAIL = 'demo@vantrell.test';
export const OTHER_EMAIL = 'other@vantrell.test';

const DAY = 24 * 60 * 60 * 1000;

// [firstName, lastName, externalId]; names with blanks and letters beyond ASCII on purpose.
const demoPatients = [
  ['Olivia', 'Bennett', 'BSD-1001'],
  ['Liam', 'Carter', 'BSD-1002'],
  ['Mary Ann', 'Whitfield', null],
  ['Noah', 'Delgado', 'BSD-1004'],
  ['Emma', 'van der Berg', 'BSD-1005'],
  ['Lucas', 'Okafor', null],
  ['Sophia', 'Nguyen', 'BSD-1007'],
  ['Mateo', 'De La Cruz', 'BSD-1008'],
  ['Zoë', 'Sørensen', null],
  ['Ethan', 'Brooks', 'BSD-1010'],
  ['Ava', 'Kowalski', 'BSD-1011'],
  ['Jean Luc', 'Moreau', null],
  ['Isabella', 'Fitzgerald', 'BSD-1013'],
  ['Mason', 'Hughes', 'BSD-1014'],
  ['Mia', 'Castillo', null],
  ['Logan', 'Ramirez', 'BSD-1016'],
  ['Charlotte', 'Kim', 'BSD-1017'],
  ['Elijah', 'Thompson', null],
  ['Amelia', 'Patel', 'BSD-1019'],
  ['James', "O'Connor", 'BSD-1020'],
  ['Harper', 'Lindqvist', null],
  ['Benjamin', 'Adeyemi', 'BSD-1022'],
  ['Evelyn', 'Rossi', 'BSD-1023'],
  ['Henry', 'Sato', null],
  ['Abigail', 'Murphy', 'BSD-1025'],
  ['Alexander', 'Novak', 'BSD-1026'],
  ['Emily', 'Schmidt', null],
  ['Daniel', 'Ferreira', 'BSD-1028'],
  ['Ella', 'Johansson', 'BSD-1029'],
  ['Michael', 'Abara', null],
  ['Scarlett', 'Walsh', 'BSD-1031'],
  ['Sebastian', 'Müller', 'BSD-1032'],
  ['Grace', 'Turner', null],
  ['Jack', 'Haddad', 'BSD-1034'],
  ['Chloe', 'Martinez', 'BSD-1035'],
  ['Owen', 'Price', null],
  ['Lily', 'Andersson', 'BSD-1037'],
  ['Samuel', 'Ito', 'BSD-1038'],
  ['Aria', 'Gallagher', null],
  ['David', 'Mensah', 'BSD-1040'],
  ['Nora', 'Lindgren', 'BSD-1041'],
  ['Leo', 'Vasquez', null],
  ['Hannah', 'Clarke', 'BSD-1043'],
  ['Gabriel', 'Silva', 'BSD-1044'],
  ['Dana', 'Whitaker', null],
];

const otherPatients = [
  ['Priya', 'Raman', 'HVO-501'],
  ['Tomasz', 'Zielinski', null],
  ['Olivia', 'Hart', 'HVO-503'],
];

function patientRows(organizationId, prefix, list, now) {
  return list.map(([firstName, lastName, externalId], index) => {
    const n = index + 1;
    const year = 1950 + ((n * 7) % 60);
    const month = String(1 + ((n * 5) % 12)).padStart(2, '0');
    const day = String(1 + ((n * 11) % 28)).padStart(2, '0');
    return {
      id: `${prefix}-patient-${String(n).padStart(2, '0')}`,
      organizationId,
      firstName,
      lastName,
      dateOfBirth: n % 9 === 0 ? null : `${year}-${month}-${day}`,
      phone: n % 4 === 0 ? null : `+1 555 01${String(n).padStart(2, '0')}`,
      email:
        n % 3 === 0
          ? null
          : `${firstName}.${lastName}`.toLowerCase().replace(/[^a-z.]/g, '') + '@example.test',
      externalId,
      orderCount: (n * 7) % 13,
      // The first of the list is the newest, a day and a half apart.
      createdAt: new Date(now - 30 * 60 * 1000 - index * 1.5 * DAY).toISOString(),
    };
  });
}

function svgImage(width, height, hue) {
  return Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">
    <rect width="100%" height="100%" fill="hsl(${hue}, 45%, 88%)"/>
    <ellipse cx="${width / 2}" cy="${height / 2}" rx="${width / 3}" ry="${height / 2.6}"
      fill="hsl(${hue}, 30%, 97%)" stroke="hsl(${hue}, 40%, 45%)" stroke-width="${width / 60}"/>
    <circle cx="${width / 2.6}" cy="${height / 2.3}" r="${width / 14}" fill="hsl(${hue}, 60%, 60%)"/>
  </svg>`);
}

// A one-page PDF saying "Treatment plan", with a correct cross-reference table.
function smallPdf(title) {
  const text = `BT /F1 18 Tf 72 720 Td (${title}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let body = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

function smallStl() {
  const facets = [
    [0, 0, 1, [0, 0, 0], [10, 0, 0], [0, 10, 0]],
    [0, -1, 0, [0, 0, 0], [10, 0, 0], [0, 0, 10]],
    [-1, 0, 0, [0, 0, 0], [0, 10, 0], [0, 0, 10]],
    [0.577, 0.577, 0.577, [10, 0, 0], [0, 10, 0], [0, 0, 10]],
  ];
  const lines = ['solid crown'];
  for (const [x, y, z, ...vertices] of facets) {
    lines.push(`  facet normal ${x} ${y} ${z}`, '    outer loop');
    for (const v of vertices) lines.push(`      vertex ${v.join(' ')}`);
    lines.push('    endloop', '  endfacet');
  }
  lines.push('endsolid crown', '');
  return Buffer.from(lines.join('\n'));
}

async function fileBytes(kind, hue, title) {
  if (kind === 'png')
    return sharp(svgImage(640, 480, hue))
      .png()
      .toBuffer();
  if (kind === 'jpg')
    return sharp(svgImage(800, 600, hue))
      .jpeg({ quality: 85 })
      .toBuffer();
  if (kind === 'pdf') return smallPdf(title);
  return smallStl();
}

// [name, kind, patient number, days ago]
const demoFiles = [
  ['intraoral-front.jpg', 'jpg', 1, 0],
  ['bite-scan.png', 'png', 1, 0],
  ['treatment-plan.pdf', 'pdf', 2, 1],
  ['smile-left.jpg', 'jpg', 3, 1],
  ['crown-prep.stl', 'stl', 4, 2],
  ['panoramic.png', 'png', 5, 4],
  ['consent-form.pdf', 'pdf', 1, 6],
  ['shade-match.jpg', 'jpg', 7, 9],
];
const otherFiles = [
  ['ortho-before.png', 'png', 1, 0],
  ['referral.pdf', 'pdf', 2, 3],
];

async function seedFiles({ db, storage, organizationId, prefix, list, now }) {
  const insert = db.prepare(`
    INSERT INTO file (id, organizationId, patientId, name, size, mimeType, type, hasThumbnail, createdAt)
    VALUES (@id, @organizationId, @patientId, @name, @size, @mimeType, @type, @hasThumbnail, @createdAt)`);
  for (const [index, [name, kind, patientNumber, daysAgo]] of list.entries()) {
    const id = `${prefix}-file-${String(index + 1).padStart(2, '0')}`;
    const bytes = await fileBytes(kind, (index * 47) % 360, name.replace(/[-.]/g, ' '));
    await writeFile(storage.filePath(id), bytes);
    const mimeType = mediaTypeOf(name, null);
    const type = categoryOf(name, mimeType);
    const hasThumbnail =
      type === 'image' && (await makeThumbnail(storage.filePath(id), storage.thumbnailPath(id)));
    insert.run({
      id,
      organizationId,
      patientId: `${prefix}-patient-${String(patientNumber).padStart(2, '0')}`,
      name,
      size: bytes.length,
      mimeType,
      type,
      hasThumbnail: hasThumbnail ? 1 : 0,
      createdAt: new Date(now - daysAgo * DAY - (index + 1) * 7 * 60 * 1000).toISOString(),
    });
  }
}

async function createMember(auth, { email, name, password, organizationName, slug }) {
  const ctx = await auth.$context;
  const hash = await ctx.password.hash(password);
  const user = await ctx.internalAdapter.createUser(
    { email, name, emailVerified: true },
    { method: 'email-password' },
  );
  await ctx.internalAdapter.linkAccount({
    userId: user.id,
    providerId: 'credential',
    accountId: user.id,
    password: hash,
  });
  const organization = await ctx.adapter.create({
    model: 'organization',
    data: { name: organizationName, slug, createdAt: new Date() },
  });
  await ctx.adapter.create({
    model: 'member',
    data: {
      organizationId: organization.id,
      userId: user.id,
      role: 'owner',
      createdAt: new Date(),
    },
  });
  return { user, organization };
}

export function isSeeded(db) {
  return db.prepare('SELECT count(*) AS n FROM user').get().n > 0;
}

export async function seed({ auth, db, storage, password, now = Date.now() }) {
  const demo = await createMember(auth, {
    email: DEMO_EMAIL,
    name: 'Dana Demo',
    password,
    organizationName: 'Bright Smile Dental',
    slug: 'bright-smile-dental',
  });
  const other = await createMember(auth, {
    email: OTHER_EMAIL,
    name: 'Oscar Other',
    password,
    organizationName: 'Harbor View Orthodontics',
    slug: 'harbor-view-orthodontics',
  });

  const insertPatient = db.prepare(`
    INSERT INTO patient (id, organizationId, firstName, lastName, dateOfBirth, phone, email,
      externalId, orderCount, createdAt)
    VALUES (@id, @organizationId, @firstName, @lastName, @dateOfBirth, @phone, @email,
      @externalId, @orderCount, @createdAt)`);
  const insertAll = db.transaction((rows) => rows.forEach((row) => insertPatient.run(row)));
  insertAll([
    ...patientRows(demo.organization.id, 'bsd', demoPatients, now),
    ...patientRows(other.organization.id, 'hvo', otherPatients, now),
  ]);

  await seedFiles({
    db,
    storage,
    organizationId: demo.organization.id,
    prefix: 'bsd',
    list: demoFiles,
    now,
  });
  await seedFiles({
    db,
    storage,
    organizationId: other.organization.id,
    prefix: 'hvo',
    list: otherFiles,
    now,
  });
}

/** Empties every table and file folder and seeds again, for tests that need the first state. */
export async function reseed({ auth, db, storage, password }) {
  const tables = [
    'file',
    'patient',
    'invitation',
    'member',
    'session',
    'account',
    'verification',
    'organization',
    'user',
  ];
  db.transaction(() => {
    for (const table of tables) db.prepare(`DELETE FROM "${table}"`).run();
  })();
  storage.clearFiles();
  await seed({ auth, db, storage, password });
}
