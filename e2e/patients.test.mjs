// The Patients tab in the real program against the reference service: the list searched at each
// key and paged through the demo clinic's 46 patients, a patient's latest files straight from the
// service, uploads through the patient's own drop strip, and a patient opened from History.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { DEMO, listFiles, signInThroughScreen, useServiceAndProgram } from './harness.mjs';

// Two small files of kinds that carry no thumbnail: a model and a scan. The scan holds only the
// DICOM preamble and mark; the service keeps whatever bytes it is given.
const STL = 'solid molar\nendsolid molar\n';
const DICOM = Buffer.concat([Buffer.alloc(128), Buffer.from('DICM')]);

describe('the Patients tab', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  // The service keeps only its latest requests, so a test marks where its own begin: a request of
  // no meaning that the log records like any other.
  let marks = 0;
  async function mark() {
    marks += 1;
    await fetch(`${context.service.url}/api/e2e-mark?n=${marks}`);
    return marks;
  }
  async function sentSince(n) {
    const log = await context.service.control('GET', '/__test/requests');
    const at = log.findIndex((r) => r.path === '/api/e2e-mark' && r.query.n === String(n));
    assert.ok(at >= 0, 'the mark is still in the service log');
    return log.slice(at + 1);
  }

  // What the tab shows, read from the page in one go.
  const view = () =>
    browser().execute(() => {
      const texts = (selector) =>
        [...document.querySelectorAll(selector)].map((node) => node.textContent);
      return {
        rows: texts('.patient-row-name'),
        facts: texts('.patient-row-facts'),
        pager:
          [...document.querySelectorAll('span')].find((s) =>
            /^Page \d+ of \d+$/.test(s.textContent),
          )?.textContent ?? null,
        search: document.querySelector('input[aria-label="Search patients"]')?.value ?? null,
        loading: Boolean(document.querySelector('[aria-label="Loading patients"]')),
        face: document.querySelector('.patient-face-name')?.textContent ?? null,
        faceId: document.querySelector('.patient-face-id')?.textContent ?? null,
        files: texts('.file-row-name'),
        filesLoading: Boolean(document.querySelector('[aria-label="Loading files"]')),
        queue: [...document.querySelectorAll('.upload-queue .queue-row')].map((r) => r.innerText),
      };
    });

  const until = (check, what, timeout = 15000) =>
    browser().waitUntil(async () => check(await view()), { timeout, timeoutMsg: what });

  // The patients of a list as the service gives them to the signed-in user, through the page's
  // own client.
  const listed = (query) =>
    browser().executeAsync((query, done) => {
      window.__vantrell.service.listPatients({ limit: 20, ...query }).then(
        (answer) => done(answer),
        (error) => done(String(error)),
      );
    }, query);
  const names = (answer) => answer.data.map((p) => `${p.firstName} ${p.lastName}`);
  const filesOf = (patientId) => listFiles(browser(), { patientId, limit: 50 });

  const tab = (label) => browser().$(`//*[@role="tab"][normalize-space()="${label}"]`);
  const button = (label) => browser().$(`//button[normalize-space()="${label}"]`);
  const row = (name) =>
    browser().$(`//button[contains(@class,"patient-row")][.//*[normalize-space()="${name}"]]`);

  // Types into the search box key by key, as a user does, after emptying it.
  async function search(text) {
    const box = await browser().$('input[aria-label="Search patients"]');
    await box.click();
    if ((await box.getValue()) !== '') {
      await browser().keys(['Control', 'a']);
      await browser().keys(['Backspace']);
    }
    // One call a key: a single call presses every key before releasing any, so a doubled
    // letter would be typed once.
    for (const key of text) await browser().keys([key]);
  }

  test('lists 20 patients a page, "Page 1 of 3", and pages through all 46', async () => {
    await context.service.control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await tab('Patients')).waitForDisplayed({ timeout: 15000 });
    await (await tab('Patients')).click();

    const first = await listed({ page: 1 });
    await until((v) => v.rows.length === 20, 'page 1 did not show 20 rows');
    const shown = await view();
    assert.equal(shown.pager, 'Page 1 of 3');
    assert.deepEqual(shown.rows, names(first));
    assert.equal(first.pagination.total, 46);
    // "ID: … · " only with an external id, and "orders" whatever the count.
    first.data.forEach((patient, index) => {
      const id = patient.externalId ? `ID: ${patient.externalId} · ` : '';
      assert.equal(shown.facts[index], `${id}${patient.orderCount} orders`);
    });
    await context.run.screenshot('patients-list');

    const seen = [...shown.rows];
    for (const page of [2, 3]) {
      await (await button('Next')).click();
      const expected = names(await listed({ page }));
      await until((v) => v.rows.join() === expected.join(), `page ${page} did not show`);
      assert.equal((await view()).pager, `Page ${page} of 3`);
      seen.push(...expected);
    }
    assert.equal(seen.length, 46);
    // Every patient once; two of them share a name.
    const everyone = names(await listed({ page: 1, limit: 100 }));
    assert.deepEqual([...seen].sort(), [...everyone].sort(), 'every patient once');
    assert.equal(await (await button('Next')).isEnabled(), false);
    await (await button('Previous')).click();
    await until((v) => v.pager === 'Page 2 of 3', 'Previous did not go back');
  });

  test('the search narrows the list at each key, with one request per key', async () => {
    // Back on page 1 first, so no page reset follows the typing.
    await (await button('Previous')).click();
    await until((v) => v.pager === 'Page 1 of 3' && v.rows.length === 20, 'page 1 again');

    for (const { text, expected } of [
      { text: 'Mary Ann', expected: ['Mary Ann Whitfield'] },
      { text: 'BSD-1013', expected: ['Isabella Fitzgerald'] },
    ]) {
      const start = await mark();
      await search(text);
      await until((v) => v.rows.join() === expected.join(), `"${text}" did not narrow the list`);
      // Let any straggler arrive before counting.
      await browser().pause(600);
      const sent = (await sentSince(start))
        .filter((r) => r.path === '/api/patients/list')
        .map((r) => r.query);
      const prefixes = [...text].map((_, i) => text.slice(0, i + 1));
      // One request per key, each for page 1 with the text so far, and besides them only the one
      // that emptied the box, without a search. The bridge sends them side by side on several
      // connections, so the service may take them in any order.
      const searched = sent.filter((q) => q.search !== undefined).map((q) => q.search);
      assert.deepEqual(searched.sort(), [...prefixes].sort());
      assert.ok(sent.length <= prefixes.length + 1, `no request beyond one per key: ${sent}`);
      for (const query of sent) assert.deepEqual([query.page, query.limit], ['1', '20']);
      assert.equal((await view()).pager, null, 'one page: no pager');
    }
    assert.equal((await view()).facts[0], 'ID: BSD-1013 · 0 orders');
  });

  test("a patient's face lists their files from the service; Back restores page, search and rows", async () => {
    await search('r');
    const matching = await listed({ page: 1, search: 'r' });
    assert.equal(matching.pagination.totalPages, 2);
    await until((v) => v.rows.join() === names(matching).join(), '"r" did not list');
    await (await button('Next')).click();
    const second = names(await listed({ page: 2, search: 'r' }));
    await until((v) => v.rows.join() === second.join(), 'page 2 of "r" did not show');
    const before = await view();
    assert.equal(before.pager, 'Page 2 of 2');

    const patient = (await listed({ page: 2, search: 'r' })).data[0];
    const files = (await filesOf(patient.id)).map((f) => f.name);
    const start = await mark();
    await (await row(second[0])).click();
    await until((v) => v.face === second[0], 'the face did not open');
    await until((v) => !v.filesLoading, 'the files did not come');
    const face = await view();
    assert.deepEqual(face.files, files);
    // Under the name, each identifier the record has: the ID, and the date of birth.
    const facts = face.faceId?.split(' · ') ?? [];
    assert.equal(
      facts.length,
      Number(Boolean(patient.externalId)) + Number(Boolean(patient.dateOfBirth)),
    );
    if (patient.externalId) assert.equal(facts[0], `ID: ${patient.externalId}`);
    if (patient.dateOfBirth) {
      assert.match(facts.at(-1), /^Born /);
      assert.ok(facts.at(-1).includes(patient.dateOfBirth.slice(0, 4)), facts.at(-1));
    }

    const asked = (await sentSince(start)).filter((r) => r.path === '/api/files');
    assert.equal(asked.length, 1);
    assert.deepEqual(asked[0].query, { limit: '50', patientId: patient.id });

    await (await button('Back')).click();
    await until((v) => v.face === null, 'Back did not return to the list');
    const after = await view();
    assert.deepEqual(
      [after.search, after.pager, after.rows],
      [before.search, before.pager, before.rows],
    );
    assert.equal(after.search, 'r');
  });

  test('two files uploaded on a face go to that patient and top their files', async () => {
    await search('Olivia');
    await until((v) => v.rows.join() === 'Olivia Bennett', 'Olivia was not found');
    const [olivia] = (await listed({ search: 'Olivia' })).data;
    await (await row('Olivia Bennett')).click();
    await until((v) => v.face === 'Olivia Bennett' && !v.filesLoading, "Olivia's files");
    const older = (await view()).files;
    assert.ok(older.length > 0, 'Olivia has files already');

    const folder = mkdtempSync(path.join(tmpdir(), 'vantrell-patients-'));
    const write = (name, bytes) => {
      writeFileSync(path.join(folder, name), bytes);
      return path.join(folder, name);
    };
    const start = await mark();
    // Slowed, so the running queue can be seen and photographed.
    await context.service.control('POST', '/__test/delay', {
      ms: 1500,
      path: '/api/files/upload',
    });
    try {
      const input = await browser().$('input[data-testid="patient-file-input"]');
      await input.addValue(
        [write('molar-scan.stl', STL), write('panoramic.dcm', DICOM)].join('\n'),
      );
      await until(
        (v) => v.queue.length === 2 && v.queue.every((r) => r.includes('Olivia Bennett')),
        'the two files were not queued for Olivia',
        5000,
      );
      const dimmed = await browser().execute(() =>
        document.querySelector('.patient-drop-area').getAttribute('aria-disabled'),
      );
      assert.equal(dimmed, 'true', 'the strip is dimmed while the run goes on');
      await context.run.screenshot('patients-face-queue');
      await until(
        (v) => v.files.slice(0, 2).join() === 'panoramic.dcm,molar-scan.stl',
        'the uploads did not top the list',
        30000,
      );
    } finally {
      await context.service.control('POST', '/__test/delay', { ms: 0 });
    }

    const shown = await view();
    assert.deepEqual(shown.files.slice(2), older);
    const uploads = (await sentSince(start)).filter((r) => r.path === '/api/files/upload');
    assert.deepEqual(
      uploads.map((r) => [r.status, r.multipart[0].filename, r.multipart[1].value]),
      [
        [201, 'molar-scan.stl', olivia.id],
        [201, 'panoramic.dcm', olivia.id],
      ],
    );
    const stored = (await filesOf(olivia.id)).map((f) => f.name);
    assert.deepEqual(stored.slice(0, 2), ['panoramic.dcm', 'molar-scan.stl']);
    await (await button('Clear completed')).click();
  });

  test("a patient's name clicked in History opens the Patients tab on that patient", async () => {
    await (await tab('History')).click();
    const link = await browser().$('.file-row-patient-link');
    await link.waitForDisplayed({ timeout: 15000 });
    const name = await link.getText();
    const start = await mark();
    await link.click();

    await until((v) => v.face === name, `the face of ${name} did not open`);
    assert.equal(await (await tab('Patients')).getAttribute('aria-selected'), 'true');
    await until((v) => !v.filesLoading, 'the files did not come');
    const asked = (await sentSince(start)).filter((r) => r.path === '/api/files');
    assert.equal(asked.length, 1);
    const files = (await filesOf(asked[0].query.patientId)).map((f) => f.name);
    assert.deepEqual((await view()).files, files);

    // Back shows the first page of all patients, loaded meanwhile.
    await (await button('Back')).click();
    await until((v) => v.pager === 'Page 1 of 3' && v.rows.length === 20, 'page 1 behind');
    assert.equal((await view()).search, '');
  });
});
