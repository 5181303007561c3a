// Where the keyboard focus goes in the real program, whose web view does not focus a button that
// is clicked: the patient picker hands it to the Upload tab's drop zone when it closes, the
// preview to the thumbnail that opened it, and a tab panel holding controls is no Tab stop of its
// own. From each, Tab goes on to the next control below, never back to the top of the window.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  choosePatient,
  DEMO,
  DROP_TOOL,
  dropOn,
  openTab,
  PNG,
  queueSettled,
  signInThroughScreen,
  useServiceAndProgram,
} from './harness.mjs';

// The element that has the focus, described well enough to tell where it stands: its role,
// its label or text, and whether it comes after `selector`'s element (the first of them), inside
// the shown tab panel, or in the same file row.
function focused(browser, selector = null) {
  return browser.execute((selector) => {
    const active = document.activeElement;
    const anchor = selector ? document.querySelector(selector) : null;
    return {
      tag: active?.tagName.toLowerCase(),
      className: active?.getAttribute('class') ?? '',
      label: active?.getAttribute('aria-label') ?? active?.textContent?.trim().slice(0, 40) ?? '',
      disabled: active?.getAttribute('aria-disabled') ?? null,
      visible: active?.matches(':focus-visible') ?? false,
      isAnchor: anchor !== null && active === anchor,
      afterAnchor:
        anchor !== null &&
        active !== anchor &&
        Boolean(anchor.compareDocumentPosition(active) & Node.DOCUMENT_POSITION_FOLLOWING),
      inPanel: Boolean(active?.closest('[role="tabpanel"]')) && active?.role !== 'tabpanel',
      sameRow: anchor !== null && anchor.closest('li') === active?.closest('li'),
    };
  }, selector);
}

// The dialog has gone and the focus has settled somewhere (it moves on a later turn).
async function closed(browser) {
  await browser.waitUntil(() => browser.execute(() => !document.querySelector('[role="dialog"]')), {
    timeout: 10000,
    timeoutMsg: 'the dialog did not close',
  });
  await browser.executeAsync((done) => setTimeout(done, 50));
}

describe('keyboard focus', () => {
  const context = useServiceAndProgram();
  const browser = () => context.run.browser;
  const zone = '.upload-drop-area';

  async function zoneHasFocusAndTabGoesOn(what, screenshot = null) {
    await browser().waitUntil(async () => (await focused(browser(), zone)).isAnchor, {
      timeout: 10000,
      timeoutMsg: `${what}: the drop zone did not get the focus`,
    });
    const onZone = await focused(browser(), zone);
    if (screenshot) {
      // Past the ring's 200 ms transition.
      await browser().executeAsync((done) => setTimeout(done, 300));
      await context.run.screenshot(screenshot);
    }
    await browser().keys('Tab');
    const next = await focused(browser(), zone);
    assert.ok(next.afterAnchor && next.inPanel, `${what}: Tab went to ${JSON.stringify(next)}`);
    return onZone;
  }

  test('the picker, dismissed after a drop, hands the focus to the drop zone', async () => {
    assert.ok(existsSync(DROP_TOOL), `${DROP_TOOL} is missing: build the tests`);
    await context.service.control('POST', '/__test/reset');
    await signInThroughScreen(browser(), DEMO.email, DEMO.password);
    await (await browser().$(zone)).waitForDisplayed({ timeout: 15000 });
    await browser().waitUntil(() =>
      browser().execute(() => document.body.innerText.includes('Recent Uploads')),
    );

    const file = path.join(context.run.root, 'desktop', 'dropped.png');
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, PNG);
    assert.deepEqual(await dropOn(context.run, zone, [file]), ['dropped.png']);
    await (
      await browser().$('[role="dialog"] [role="option"]')
    ).waitForDisplayed({
      timeout: 10000,
    });
    await browser().keys('Escape');
    await closed(browser());

    const onZone = await zoneHasFocusAndTabGoesOn('dismissed');
    assert.equal(onZone.disabled, 'false');
    assert.equal(onZone.visible, true, 'the zone shows the focus the search box had');
  });

  test('the picker, after a choice from a dialog pick, hands the focus to the zone the run disables', async () => {
    // The upload waits at the service, so the zone is still disabled when the focus comes.
    await context.service.control('POST', '/__test/delay', {
      ms: 8000,
      path: '/api/files/upload',
    });
    try {
      const file = path.join(context.run.root, 'picked.png');
      await writeFile(file, PNG);
      await (await browser().$('input[data-testid="upload-file-input"]')).addValue(file);
      await choosePatient(browser(), '', 'Olivia Bennett');
      await browser().executeAsync((done) => setTimeout(done, 50));

      const onZone = await zoneHasFocusAndTabGoesOn('chosen', 'focus-zone-after-choice');
      assert.equal(onZone.disabled, 'true', 'the zone took the focus while the run disabled it');
      assert.equal(onZone.visible, true, 'the zone shows the focus the search box had');
    } finally {
      await context.service.control('POST', '/__test/delay', { ms: 0 });
    }
    await queueSettled(browser(), 1);
  });

  test('the preview hands the focus back to the thumbnail that opened it', async () => {
    await openTab(browser(), 'History');
    await browser().waitUntil(
      () =>
        browser().execute(
          () => document.querySelectorAll('button[aria-label^="Preview "]').length >= 2,
        ),
      { timeout: 20000, timeoutMsg: 'no thumbnails to open' },
    );
    const thumbnails = await browser().execute(() =>
      [...document.querySelectorAll('button[aria-label^="Preview "]')]
        .slice(0, 2)
        .map((button) => button.getAttribute('aria-label')),
    );

    // Opened by a mouse click (which focuses nothing here) or by Enter on the thumbnail reached
    // with the keyboard; closed by Escape or by a click on the close button. The focus comes back
    // ringed when the keyboard closed the preview (the web view shows the focus from the first
    // key pressed), and unringed after the mouse alone.
    const byMouse = (opener) => async () => (await browser().$(opener)).click();
    const byKeyboard = (opener) => async () => {
      // From the row's patient link, where the last case left the focus, back to its thumbnail.
      await browser().keys(['Shift', 'Tab']);
      assert.ok((await focused(browser(), opener)).isAnchor, 'Shift+Tab reached the thumbnail');
      await browser().keys('Enter');
    };
    const escape = () => browser().keys('Escape');
    const closeButton = async () =>
      (await browser().$('[role="dialog"] [data-slot="dialog-close"]')).click();
    const cases = [
      { index: 0, open: byMouse, close: escape, shown: true },
      { index: 1, open: byMouse, close: closeButton, shown: false },
      { index: 1, open: byKeyboard, close: escape, shown: true },
    ];
    for (const { index, open, close, shown } of cases) {
      const opener = `button[aria-label="${thumbnails[index]}"]`;
      const what = `preview ${index} opened ${open.name}, closed by ${close.name}`;
      await open(opener)();
      await (await browser().$('[role="dialog"]')).waitForDisplayed({ timeout: 10000 });
      await close();
      await closed(browser());
      const back = await focused(browser(), opener);
      assert.ok(back.isAnchor, `${what}: focus on ${JSON.stringify(back)}`);
      assert.equal(back.visible, shown, `${what}: the focus ring`);
      if (open === byKeyboard) await context.run.screenshot('focus-thumbnail-after-preview');

      await browser().keys('Tab');
      const next = await focused(browser(), opener);
      assert.ok(next.afterAnchor && next.sameRow, `${what}: Tab went to ${JSON.stringify(next)}`);
    }
  });

  test('Tab goes from the tab list to the first control of the panel, and the tabs stay in view', async () => {
    await browser().execute(() =>
      document.querySelector('[role="tab"][aria-selected="true"]').focus(),
    );
    await browser().keys('Tab');
    const next = await focused(browser(), '[role="tablist"]');
    assert.ok(next.afterAnchor && next.inPanel, `Tab went to ${JSON.stringify(next)}`);
    const tabsShown = await browser().execute(() => {
      const tabs = document.querySelector('[role="tablist"]').getBoundingClientRect();
      const body = document.querySelector('.main-body').getBoundingClientRect();
      return tabs.top >= body.top;
    });
    assert.ok(tabsShown, 'the tab list stayed in view');
  });
});
