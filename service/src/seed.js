// The demo data a new data folder starts with: the demo clinic with its user, patients and a
// month of files to browse, and a second clinic whose data the demo user must never see.
import { writeFile } from 'node:fs/promises';
import { categoryOf, mediaTypeOf } from './fileTypes.js';
import { asciiStl, binaryStl, drawPicture, smallPdf } from './seedContent.js';
import { thumbnailBytes } from './thumbnails.js';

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
  // A second Nora Lindgren, born another year and without an external ID: the picker must make
  // the user tell the two apart by the date of birth.
  ['Nora', 'Lindgren', null],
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

// What each kind of seeded file is: its name and how its bytes are made. Picture sizes differ on
// purpose: the large ones make zooming in the preview worth it, the small ones are about the size
// of a thumbnail. Drawing pictures is the slow part of seeding, so each kind has a few `variants` (two
// unless said otherwise), each drawn once and its bytes reused: as many as the most files of the
// kind on one page of 30, so that no page shows the same picture twice.
const kinds = {
  front: {
    name: 'intraoral-front.jpg',
    picture: ['intraoral', 'front', 800, 600, 'jpeg'],
    variants: 3,
  },
  frontHires: {
    name: 'intraoral-front-hires.jpg',
    picture: ['intraoral', 'front', 2400, 1600, 'jpeg'],
    variants: 1,
  },
  left: { name: 'buccal-left.jpg', picture: ['intraoral', 'left', 720, 540, 'jpeg'] },
  right: { name: 'buccal-right.jpg', picture: ['intraoral', 'right', 720, 540, 'jpeg'] },
  upper: { name: 'occlusal-upper.jpg', picture: ['intraoral', 'upper', 640, 480, 'jpeg'] },
  lower: { name: 'occlusal-lower.jpg', picture: ['intraoral', 'lower', 640, 480, 'jpeg'] },
  closeUp: { name: 'chipped-incisor.jpg', picture: ['intraoral', 'front', 200, 150, 'jpeg'] },
  walkIn: { name: 'walk-in-photo.jpg', picture: ['intraoral', 'left', 640, 480, 'jpeg'] },
  smileLeft: { name: 'smile-left.jpg', picture: ['smile', null, 640, 480, 'jpeg'] },
  smilePortrait: {
    name: 'smile-portrait.jpg',
    picture: ['smile', null, 1200, 1800, 'jpeg'],
    variants: 1,
  },
  biteScan: { name: 'bite-scan.png', picture: ['scan', null, 640, 480, 'png'] },
  // Stored as if sharp had failed on it: the program must fetch the whole file to show it.
  registration: {
    name: 'bite-registration.png',
    picture: ['scan', null, 1024, 768, 'png'],
    thumbnail: false,
  },
  panoramicPng: {
    name: 'panoramic.png',
    picture: ['xray', 'panoramic', 1200, 600, 'png'],
    variants: 1,
  },
  panoramicXray: {
    name: 'panoramic-xray.jpg',
    picture: ['xray', 'panoramic', 3000, 1500, 'jpeg'],
    variants: 1,
  },
  bitewing: { name: 'bitewing.png', picture: ['xray', 'bitewing', 480, 360, 'png'] },
  periapical: { name: 'periapical.png', picture: ['xray', 'periapical', 240, 320, 'png'] },
  shadeMatch: { name: 'shade-match.jpg', picture: ['shade', null, 480, 200, 'jpeg'] },
  // A media type in another case than uploads store, as older records of a service may have it.
  shadeGuide: {
    name: 'shade-guide.jpg',
    picture: ['shade', null, 320, 160, 'jpeg'],
    mimeType: 'image/JPEG',
  },
  orthoBefore: { name: 'ortho-before.png', picture: ['intraoral', 'front', 640, 480, 'png'] },
  plan: { name: 'treatment-plan.pdf', pdf: 'Treatment plan' },
  consent: { name: 'consent-form.pdf', pdf: 'Consent form' },
  referral: { name: 'referral.pdf', pdf: 'Referral letter' },
  lab: { name: 'lab-prescription.pdf', pdf: 'Lab prescription' },
  crown: { name: 'crown-prep.stl', stl: 'ascii' },
  archScan: { name: 'lower-arch-scan.stl', stl: 'binary' },
};

const viewLabels = {
  front: 'Intraoral, front',
  left: 'Buccal, left',
  right: 'Buccal, right',
  upper: 'Occlusal, upper',
  lower: 'Occlusal, lower',
  panoramic: 'Panoramic X-ray',
  bitewing: 'Bitewing',
  periapical: 'Periapical',
};
const sceneLabels = { smile: 'Smile', shade: 'Shade match', scan: 'Bite scan' };

// Pictures are the same whenever they are drawn, so a reset reuses those of the first seed.
const pictures = new Map();

function picture(kindName, variant) {
  const key = `${kindName}:${variant}`;
  if (!pictures.has(key)) {
    const kind = kinds[kindName];
    const [scene, view, width, height, format] = kind.picture;
    const spread =
      ([...kindName].reduce((sum, c) => sum + c.charCodeAt(0), 0) + variant * 131) % 360;
    // Mouths and faces stay near their own colours; the rest range over the whole wheel.
    const hue =
      scene === 'intraoral'
        ? (300 + (spread % 120)) % 360
        : scene === 'smile'
          ? 15 + (spread % 30)
          : spread;
    const variantMark = (kind.variants ?? 2) > 1 ? ` · ${'ABCDEFGH'[variant]}` : '';
    const made = drawPicture({
      scene,
      view,
      width,
      height,
      format,
      hue,
      label: `${viewLabels[view] ?? sceneLabels[scene]} · ${width} × ${height}${variantMark}`,
      fine: width * height >= 2000 * 1000,
    }).then(async (bytes) => ({
      bytes,
      thumbnail: kind.thumbnail === false ? null : await thumbnailBytes(bytes),
    }));
    // A failure must not stay cached for the next seed.
    made.catch(() => pictures.delete(key));
    pictures.set(key, made);
  }
  return pictures.get(key);
}

async function fileContent({ kindName, variant, patientNumber, row }) {
  const kind = kinds[kindName];
  if (kind.picture) return picture(kindName, variant);
  if (kind.pdf) {
    const patient = patientNumber ? `Patient no. ${patientNumber}` : 'Patient not recorded';
    return {
      bytes: smallPdf(kind.pdf, [patient, `Document ${row.id}`, 'Prepared by the clinic team.']),
    };
  }
  return { bytes: kind.stl === 'binary' ? binaryStl() : asciiStl('crown') };
}

/** Runs `work` over `items`, `limit` at a time: sharp works in Node's thread pool. */
async function eachLimited(items, limit, work) {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await work(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

// The patient of a file whose patient was removed: made, given the files, and deleted again.
const REMOVED = 'removed';

// [days ago, patient number or REMOVED, kinds of the files of the visit]. Files are numbered in
// this order; the first eight keep the ids and names they had in the earlier, smaller seed.
const demoVisits = [
  [0, 1, 'front', 'biteScan'],
  [1, 2, 'plan'],
  [1, 3, 'smileLeft'],
  [2, 4, 'crown'],
  [4, 5, 'panoramicPng'],
  [6, 1, 'consent'],
  [9, 7, 'shadeMatch'],
  [0, 8, 'registration'],
  [1, REMOVED, 'walkIn'],
  [2, 9, 'shadeGuide'],
  [0, 10, 'frontHires', 'left', 'right'],
  [3, 11, 'panoramicXray', 'referral'],
  [5, 12, 'smilePortrait', 'smileLeft'],
  [2, 6, 'periapical', 'closeUp'],
  [3, 13, 'upper', 'lower', 'archScan'],
  [4, 14, 'bitewing', 'plan'],
  [5, 15, 'front', 'shadeMatch'],
  [6, 16, 'periapical', 'lab'],
  [7, 17, 'front', 'left', 'right', 'upper', 'lower'],
  [8, 18, 'bitewing', 'consent'],
  [8, 19, 'closeUp'],
  [10, 20, 'panoramicXray'],
  [11, 21, 'front', 'smileLeft', 'plan'],
  [13, 22, 'periapical'],
  [14, 23, 'upper', 'lower', 'crown'],
  [15, 24, 'bitewing', 'referral'],
  [16, 25, 'frontHires', 'smilePortrait'],
  [17, 26, 'shadeMatch', 'lab'],
  [18, 27, 'left', 'right'],
  [20, 28, 'panoramicPng', 'consent'],
  [21, 29, 'front', 'closeUp'],
  [22, 30, 'archScan', 'plan'],
  [23, 31, 'periapical', 'bitewing'],
  [24, 32, 'upper', 'lower'],
  [25, 33, 'smileLeft', 'referral'],
  [27, 34, 'front', 'left', 'right'],
  [28, 35, 'panoramicXray', 'lab'],
  [29, 36, 'shadeMatch', 'closeUp'],
  [30, 37, 'bitewing', 'consent'],
  [32, 38, 'front', 'plan'],
  [34, 39, 'periapical', 'upper'],
  [35, 40, 'crown', 'referral'],
];
const otherVisits = [
  [0, 1, 'orthoBefore'],
  [3, 2, 'referral'],
];

/** The seeded files of one clinic, in id order, with all but their bytes. */
function planFiles(prefix, visits, now) {
  const files = [];
  const perDay = new Map();
  for (const [daysAgo, patientNumber, ...kindNames] of visits) {
    for (const kindName of kindNames) {
      const kind = kinds[kindName];
      // A day's files lie a few minutes apart, within the same hours of every day, so each day
      // of the list is its own calendar day wherever the clock stands.
      const slot = (perDay.get(daysAgo) ?? 0) + 1;
      perDay.set(daysAgo, slot);
      const mimeType = kind.mimeType ?? mediaTypeOf(kind.name, null);
      files.push({
        kindName,
        patientNumber,
        row: {
          id: `${prefix}-file-${String(files.length + 1).padStart(2, '0')}`,
          patientId:
            patientNumber === REMOVED
              ? `${prefix}-patient-removed`
              : `${prefix}-patient-${String(patientNumber).padStart(2, '0')}`,
          name: kind.name,
          mimeType,
          type: categoryOf(kind.name, mimeType),
          createdAt: new Date(now - daysAgo * DAY - slot * 13 * 60 * 1000).toISOString(),
        },
      });
    }
  }
  // Newest first, as the lists show them: consecutive files of a kind take turns at its variants.
  const uses = new Map();
  for (const file of [...files].sort((a, b) => b.row.createdAt.localeCompare(a.row.createdAt))) {
    const used = uses.get(file.kindName) ?? 0;
    uses.set(file.kindName, used + 1);
    file.variant = used % (kinds[file.kindName].variants ?? 2);
  }
  return files;
}

/** Draws every picture the files need, the largest first, a few at a time. */
function drawPictures(files) {
  const needed = new Map();
  for (const { kindName, variant } of files) {
    if (kinds[kindName].picture) needed.set(`${kindName}:${variant}`, [kindName, variant]);
  }
  const pixels = ([kindName]) => kinds[kindName].picture[2] * kinds[kindName].picture[3];
  const largestFirst = [...needed.values()].sort((a, b) => pixels(b) - pixels(a));
  return eachLimited(largestFirst, 3, ([kindName, variant]) => picture(kindName, variant));
}

async function storeFiles({ db, storage, organizationId, files }) {
  await eachLimited(files, 8, async (file) => {
    const { bytes, thumbnail } = await fileContent(file);
    const hasThumbnail = Boolean(thumbnail);
    await writeFile(storage.filePath(file.row.id), bytes);
    if (hasThumbnail) await writeFile(storage.thumbnailPath(file.row.id), thumbnail);
    Object.assign(file.row, { size: bytes.length, hasThumbnail: hasThumbnail ? 1 : 0 });
  });

  const insert = db.prepare(`
    INSERT INTO file (id, organizationId, patientId, name, size, mimeType, type, hasThumbnail, createdAt)
    VALUES (@id, @organizationId, @patientId, @name, @size, @mimeType, @type, @hasThumbnail, @createdAt)`);
  const removed = files.find((file) => file.patientNumber === REMOVED)?.row.patientId;
  db.transaction(() => {
    if (removed) {
      db.prepare(
        `INSERT INTO patient (id, organizationId, firstName, lastName, createdAt)
         VALUES (?, ?, 'Removed', 'Patient', ?)`,
      ).run(removed, organizationId, new Date().toISOString());
    }
    for (const file of files) insert.run({ ...file.row, organizationId });
    // The files stay, with no patient: the table empties their patientId.
    if (removed) db.prepare('DELETE FROM patient WHERE id = ?').run(removed);
  })();
}

// Hashing a password takes a good part of a second; the seeded users share one password, and a
// reset seeds the same one again.
const passwordHashes = new Map();

function hashOnce(ctx, password) {
  if (!passwordHashes.has(password)) {
    const made = ctx.password.hash(password);
    made.catch(() => passwordHashes.delete(password));
    passwordHashes.set(password, made);
  }
  return passwordHashes.get(password);
}

async function createMember(auth, { email, name, password, organizationName, slug }) {
  const ctx = await auth.$context;
  const hash = await hashOnce(ctx, password);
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

// Raised whenever the seed or the service's tables change, so that a data folder seeded by an
// older version is seeded again instead of showing stale demo data.
const SEED_VERSION = 3;

/** "empty", "current", or "outdated" (seeded by an older version). */
export function seedState(db) {
  if (db.prepare('SELECT count(*) AS n FROM user').get().n === 0) return 'empty';
  return db.pragma('user_version', { simple: true }) === SEED_VERSION ? 'current' : 'outdated';
}

export async function seed({ auth, db, storage, password, now = Date.now() }) {
  const demoFiles = planFiles('bsd', demoVisits, now);
  const otherFiles = planFiles('hvo', otherVisits, now);
  // The pictures are drawn in sharp's threads while the accounts are made.
  const drawing = drawPictures([...demoFiles, ...otherFiles]);
  drawing.catch(() => {});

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

  await drawing;
  await storeFiles({ db, storage, organizationId: demo.organization.id, files: demoFiles });
  await storeFiles({ db, storage, organizationId: other.organization.id, files: otherFiles });
  db.pragma(`user_version = ${SEED_VERSION}`);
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
