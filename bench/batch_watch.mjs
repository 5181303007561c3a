// What the batch benchmark watches inside the program's page, with the clock of the page itself:
// each upload the service client sends and the moment its answer is read, the animation frames
// of a run, and tab switches from the press on a tab to its content painted.
//
// The uploads are seen at the host's HTTP bridge (window.__vantrell.host.http.fetch, which the
// service client calls for every request), not in the queue's rows: a long queue may draw only
// the rows on screen, and a row may be off screen or its tab not shown when its upload ends.

// Installed in the page once per program run. `contentOf` names, for each tab's label, the
// element that stands for its content.
function install(contentOf) {
  if (window.__batch) return;
  const { http } = window.__vantrell.host;
  const original = http.fetch;
  const watch = { run: null, switches: [], waiters: new Set() };
  window.__batch = watch;

  const notify = () => {
    for (const waiter of [...watch.waiters]) {
      if (!waiter.test()) continue;
      watch.waiters.delete(waiter);
      waiter.resolve();
    }
  };
  watch.when = (test) =>
    new Promise((resolve) => {
      watch.waiters.add({ test, resolve });
      notify();
    });

  const kindOf = (url) => {
    const { pathname, searchParams } = new URL(url);
    if (pathname === '/api/files/upload') return 'upload';
    if (pathname.endsWith('/download')) {
      return searchParams.get('thumbnail') === 'true' ? 'thumbnail' : 'download';
    }
    if (pathname === '/api/files') return 'file list';
    return pathname;
  };

  http.fetch = async function watched(url, init) {
    const { run } = watch;
    if (!run || run.start === null || run.end !== null) return original.call(this, url, init);
    const kind = kindOf(url);
    run.requests[kind] = (run.requests[kind] ?? 0) + 1;
    if (kind !== 'upload') return original.call(this, url, init);
    const sent = performance.now();
    run.firstSent ??= sent;
    run.sent += 1;
    notify();
    let answered = false;
    const answer = (failure) => {
      if (answered) return;
      answered = true;
      run.answered(sent, failure);
    };
    let response;
    try {
      response = await original.call(this, url, init);
    } catch (error) {
      answer(String(error));
      throw error;
    }
    // The answer counts once its body has been read: the client then hands it to the run.
    const readers = {};
    for (const name of ['json', 'text', 'bytes', 'arrayBuffer']) {
      readers[name] = async () => {
        try {
          return await response[name]();
        } finally {
          answer(response.ok ? null : `HTTP ${response.status}`);
        }
      };
    }
    return new Proxy(response, {
      get(target, property) {
        if (Object.hasOwn(readers, property)) return readers[property];
        const value = Reflect.get(target, property, target);
        return typeof value === 'function' ? value.bind(target) : value;
      },
    });
  };
  if (http.fetch === original) throw new Error("the host's HTTP bridge cannot be watched");

  // A run starts at the Enter that chooses the patient and ends at the first frame after the last
  // upload's answer was read: the frame that shows its row done.
  watch.arm = (count) => {
    const run = {
      count,
      start: null,
      end: null,
      sent: 0,
      firstSent: null,
      lastAnswer: null,
      inRequests: 0,
      answers: 0,
      failures: [],
      requests: {},
      longestFrameGap: 0,
      frames: 0,
    };
    run.answered = (sent, failure) => {
      run.answers += 1;
      run.lastAnswer = performance.now();
      run.inRequests += run.lastAnswer - sent;
      if (failure) run.failures.push(failure);
      if (run.answers === run.count) {
        requestAnimationFrame(() => {
          run.end = performance.now();
          notify();
        });
      }
      notify();
    };
    // The first gap counts from the Enter: a window that draws nothing after it has stalled too.
    let lastFrame = null;
    const frame = (time) => {
      run.longestFrameGap = Math.max(run.longestFrameGap, time - lastFrame);
      lastFrame = time;
      run.frames += 1;
      if (run.end === null) requestAnimationFrame(frame);
    };
    const onKey = (event) => {
      if (event.key !== 'Enter' || !event.target.closest?.('[role="dialog"]')) return;
      document.removeEventListener('keydown', onKey, true);
      run.start = performance.now();
      lastFrame = run.start;
      requestAnimationFrame(frame);
    };
    document.addEventListener('keydown', onKey, true);
    watch.run = run;
  };

  // A press on a tab other than the one shown: the time until its content is in the document
  // and two frames have passed, so it has been painted.
  document.addEventListener(
    'mousedown',
    (event) => {
      const tab = event.target.closest?.('[role="tab"]');
      // By its name: the Upload tab's label also shows the run's standing.
      const name = tab?.getAttribute('aria-label') ?? tab?.textContent.trim();
      const selector = contentOf[name];
      if (!selector || tab.getAttribute('aria-selected') === 'true') return;
      const pressed = performance.now();
      const shown = () =>
        tab.getAttribute('aria-selected') === 'true' &&
        document.querySelector(`[role="tabpanel"] ${selector}`);
      const painted = () =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            watch.switches.push({
              tab: name,
              ms: performance.now() - pressed,
              // How long the press waited for the page before it was handled.
              queued: pressed - event.timeStamp,
            });
            notify();
          }),
        );
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        painted();
      });
      observer.observe(document.body, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: ['aria-selected'],
      });
    },
    true,
  );
}

// Watches the page of `browser`. The tab labels in `contentOf` are those whose switches are timed.
export async function watchPage(browser, contentOf) {
  await browser.execute(install, contentOf);
  const tabs = {};
  for (const tab of await browser.$$('[role="tab"]')) {
    tabs[(await tab.getAttribute('aria-label')) ?? (await tab.getText())] = tab;
  }

  return {
    // Starts watching a run of `count` uploads; its clock starts at the Enter in the picker.
    arm: (count) => browser.execute((count) => window.__batch.arm(count), count),
    // Resolves once `count` uploads of the run have been sent, or the run has ended; answers
    // whether it is still going.
    sent: (count) =>
      browser.executeAsync((count, done) => {
        const { run, when } = window.__batch;
        when(() => run.sent >= count || run.end !== null).then(() => done(run.end === null));
      }, count),
    // Resolves once the run has ended, with what was seen of it.
    finished: () =>
      browser.executeAsync((done) => {
        const { run, when } = window.__batch;
        when(() => run.end !== null).then(() => {
          const { start, end, count, answers, inRequests, failures, requests } = run;
          done({
            ms: end - start,
            toFirstSent: run.firstSent - start,
            toLastAnswer: run.lastAnswer - start,
            count,
            answers,
            inRequests,
            failures,
            requests,
            longestFrameGap: run.longestFrameGap,
            frames: run.frames,
          });
        });
      }),
    // Clicks the tab `label` as a user does and answers the time until its content was painted.
    async switchTo(label) {
      const before = await browser.execute(() => window.__batch.switches.length);
      await tabs[label].click();
      return browser.executeAsync((before, done) => {
        const { switches, when } = window.__batch;
        when(() => switches.length > before).then(() => done(switches[before]));
      }, before);
    },
  };
}
