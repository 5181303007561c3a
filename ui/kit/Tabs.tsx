// The tab set over Radix Tabs, which brings the behaviour the kit promises: activation on focus,
// on a plain primary press and on Enter or Space; one Tab stop entered at the selected tab; arrows
// that wrap, Home/Page Up and End/Page Down, ignored with a modifier held; only the selected
// content mounted.

import * as TabsPrimitive from '@radix-ui/react-tabs';
import { useCallback, useLayoutEffect, useState } from 'react';
import type { ComponentProps } from 'react';

export type TabsListVariant = 'default' | 'contained' | 'underline';

export function Tabs(props: ComponentProps<typeof TabsPrimitive.Root>) {
  return <TabsPrimitive.Root data-slot="tabs" {...props} />;
}

export interface TabsListProps extends ComponentProps<typeof TabsPrimitive.List> {
  variant?: TabsListVariant;
}

export function TabsList({ variant = 'default', ...props }: TabsListProps) {
  return <TabsPrimitive.List data-slot="tabs-list" data-variant={variant} {...props} />;
}

export function TabsTrigger(props: ComponentProps<typeof TabsPrimitive.Trigger>) {
  return <TabsPrimitive.Trigger data-slot="tabs-trigger" {...props} />;
}

// What the Tab key can reach inside a panel. Elements taken out of the Tab order with
// tabindex -1 (a hidden file input, a disabled drop zone) do not count.
const TAB_STOPS = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])',
]
  .map((selector) => `${selector}:not([tabindex^="-"])`)
  .join(', ');

function holdsTabStop(panel: HTMLElement): boolean {
  return panel.querySelector(TAB_STOPS) !== null;
}

/**
 * A panel is a Tab stop of its own only while nothing inside it is: then the keyboard still
 * reaches its content, and otherwise the Tab key goes from the tab list straight to the panel's
 * first control, with no invisible stop between that would also scroll the tabs out of view.
 */
export function TabsContent({ ref, ...props }: ComponentProps<typeof TabsPrimitive.Content>) {
  const [panel, setPanel] = useState<HTMLDivElement | null>(null);
  const [isStop, setIsStop] = useState(true);

  const panelRef = useCallback(
    (node: HTMLDivElement | null) => {
      setPanel(node);
      if (typeof ref === 'function') ref(node);
      else if (ref) ref.current = node;
    },
    [ref],
  );

  // The content changes after it is shown (a list arrives, a zone is disabled), so the panel is
  // judged again whenever anything inside it changes.
  useLayoutEffect(() => {
    if (panel === null) return;
    const judge = () => setIsStop(!holdsTabStop(panel));
    judge();
    const observer = new MutationObserver(judge);
    observer.observe(panel, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['tabindex', 'disabled', 'href', 'type', 'contenteditable'],
    });
    return () => observer.disconnect();
  }, [panel]);

  return (
    <TabsPrimitive.Content
      data-slot="tabs-content"
      tabIndex={isStop ? 0 : undefined}
      {...props}
      ref={panelRef}
    />
  );
}
