// The tab set over Radix Tabs, which brings the behaviour the kit promises: activation on focus,
// on a plain primary press and on Enter or Space; one Tab stop entered at the selected tab; arrows
// that wrap, Home/Page Up and End/Page Down, ignored with a modifier held; only the selected
// content mounted.

import * as TabsPrimitive from '@radix-ui/react-tabs';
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

export function TabsContent(props: ComponentProps<typeof TabsPrimitive.Content>) {
  return <TabsPrimitive.Content data-slot="tabs-content" {...props} />;
}
