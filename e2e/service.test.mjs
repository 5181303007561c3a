// The real program against the reference service, through the real service client and bridge.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { DEMO, useServiceAndProgram } from './harness.mjs';

// Runs `body` inside the page, handing it the page's real modules ({service, authStore, host})
// and `args`; resolves with its result or the text of its failure (a plain string for host
// failures, the message for service errors).
function inPage(run, body, ...args) {
  return run.browser.executeAsync(
    (source, args, done) => {
      const fn = new Function(`return (${source})`)();
      Promise.resolve()
        .then(() => fn(window.__vantrell, ...args))
        .then(
          (value) => done({ value }),
          (error) => done({ failure: error instanceof Error ? error.message : String(error) }),
        );
    },
    body.toString(),
    args,
  );
}

async function value(promise) {
  const result = await promise;
  assert.equal(result.failure, undefined, result.failure);
  return result.value;
}

describe('the program against the reference service', () => {
  const context = useServiceAndProgram();
  beforeEach(async () => {
    await context.service.control('POST', '/__test/reset');
  });

  const signIn = () =>
    inPage(
      context.run,
      async ({ service, authStore }, email, password) => {
        const result = await service.signInEmail(email, password);
        authStore.setAuth(result.token, result.user);
        return result;
      },
      DEMO.email,
      DEMO.password,
    );

  test('sign-in returns the signed token from the session cookie', async () => {
    const result = await value(signIn());
    const received = await context.service.control('GET', '/__test/last-request');
    assert.equal(received.headers.origin, 'vantrell://localhost');
    // The cookie carries "<token>.<signature>"; the body holds the bare token.
    const [bare, signature] = result.token.split('.');
    assert.ok(bare && signature, `a signed token, got ${result.token}`);
    assert.equal(result.user.email, DEMO.email);
  });

  test('a wrong password fails with the service message', async () => {
    const result = await inPage(
      context.run,
      ({ service }, email) => service.signInEmail(email, 'wrong'),
      DEMO.email,
    );
    assert.equal(result.failure, 'Invalid email or password');
  });

  test('get-session with the token answers the user', async () => {
    await value(signIn());
    const session = await value(inPage(context.run, ({ service }) => service.getSession()));
    assert.equal(session.user.email, DEMO.email);
    const organization = await value(
      inPage(context.run, ({ service }) => service.getFullOrganization()),
    );
    assert.equal(organization.name, 'Bright Smile Dental');
  });

  test('a patient page, and a search with a blank', async () => {
    await value(signIn());
    const page = await value(
      inPage(context.run, ({ service }) => service.listPatients({ page: 2, limit: 20 })),
    );
    assert.equal(page.data.length, 20);
    assert.equal(page.pagination.totalPages, 3);
    const first = page.data[0];
    const found = await value(
      inPage(
        context.run,
        ({ service }, search) => service.listPatients({ page: 1, limit: 20, search }),
        `${first.firstName} ${first.lastName}`,
      ),
    );
    assert.ok(found.data.some((p) => p.id === first.id));
    const received = await context.service.control('GET', '/__test/last-request');
    assert.match(received.path + '?' + new URLSearchParams(received.query), /search=/);
  });

  test('a multipart upload arrives with both fields in order, and its thumbnail downloads', async () => {
    await value(signIn());
    const { data } = await value(
      inPage(context.run, ({ service }) => service.listPatients({ page: 1, limit: 1 })),
    );
    const patientId = data[0].id;
    const record = await value(
      inPage(
        context.run,
        async ({ service }, patientId) => {
          const canvas = document.createElement('canvas');
          canvas.width = 64;
          canvas.height = 48;
          const context = canvas.getContext('2d');
          context.fillStyle = '#0d9488';
          context.fillRect(0, 0, 64, 48);
          const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
          const file = new File([png], 'smile photo.png', { type: 'image/png' });
          return service.uploadFile(file, patientId);
        },
        patientId,
      ),
    );
    assert.equal(record.patientId, patientId);
    assert.equal(record.name, 'smile photo.png');
    assert.equal(record.type, 'image');
    assert.ok(record.thumbnailUrl, 'a thumbnail was made');

    const received = await context.service.control('GET', '/__test/last-request');
    assert.deepEqual(
      received.multipart.map((part) => part.name),
      ['file', 'patientId'],
    );
    assert.equal(received.multipart[0].filename, 'smile photo.png');
    assert.equal(received.multipart[0].contentType, 'image/png');
    assert.equal(received.multipart[1].value, patientId);
    assert.match(received.headers.authorization, /^Bearer /);

    const thumbnail = await value(
      inPage(
        context.run,
        async ({ service }, id) => {
          const download = await service.downloadFile(id, true);
          const blob = await (await fetch(download.url)).blob();
          const head = [...new Uint8Array(await blob.arrayBuffer()).slice(0, 3)];
          return { type: blob.type, size: blob.size, reported: download.size, head };
        },
        record.id,
      ),
    );
    assert.match(thumbnail.type, /^image\//);
    assert.ok(thumbnail.size > 0);
    assert.equal(thumbnail.reported, thumbnail.size);
    const jpeg = [0xff, 0xd8, 0xff];
    const png = [0x89, 0x50, 0x4e];
    assert.ok(
      [jpeg, png].some((magic) => magic.every((b, i) => thumbnail.head[i] === b)),
      `image bytes, got ${thumbnail.head}`,
    );
  });
});
