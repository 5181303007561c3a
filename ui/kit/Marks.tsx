// Small non-interactive widgets: badge, skeleton and spinner.

import type { ComponentProps } from 'react';

import { LoaderCircleIcon } from './icons';
import type { IconProps } from './icons';

export type BadgeVariant = 'default' | 'secondary' | 'destructive' | 'outline';

export interface BadgeProps extends ComponentProps<'span'> {
  variant?: BadgeVariant;
}

export function Badge({ variant = 'default', ...props }: BadgeProps) {
  return <span data-slot="badge" data-variant={variant} {...props} />;
}

/** A pulsing placeholder; the view gives it its size. */
export function Skeleton(props: ComponentProps<'div'>) {
  return <div data-slot="skeleton" aria-hidden="true" {...props} />;
}

/** The circular loader, turning once a second; the view gives its size and colour. */
export function Spinner(props: IconProps) {
  return <LoaderCircleIcon data-slot="spinner" aria-hidden="true" {...props} />;
}
