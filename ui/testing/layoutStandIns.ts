// The test DOM neither lays out nor scrolls, and the kit's command list (the patient picker's)
// asks for both. Views that show the picker install these stand-ins for each test.

import { vi } from 'vitest';

export function installLayoutStandIns(): () => void {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  Element.prototype.scrollIntoView = () => {};
  return () => {
    vi.unstubAllGlobals();
    // @ts-expect-error jsdom has no scrollIntoView of its own; take the stand-in away again.
    delete Element.prototype.scrollIntoView;
  };
}
