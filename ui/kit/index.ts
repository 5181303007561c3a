// The widget kit and theme that every screen is built from.

import './kit.css';

export { Button } from './Button';
export type { ButtonProps, ButtonSize, ButtonVariant } from './Button';
export {
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
} from './Command';
export { cx } from './cx';
export { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from './Dialog';
export type { DialogContentProps, DialogProps } from './Dialog';
export { Input, Label } from './Field';
export * from './icons';
export { Badge, Skeleton, Spinner } from './Marks';
export type { BadgeProps, BadgeVariant } from './Marks';
export { ScrollArea } from './ScrollArea';
export type { ScrollAreaProps } from './ScrollArea';
export { Tabs, TabsContent, TabsList, TabsTrigger } from './Tabs';
export type { TabsListProps, TabsListVariant } from './Tabs';
