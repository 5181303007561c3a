import type { ComponentProps } from 'react';

/** A single-line text field. */
export function Input(props: ComponentProps<'input'>) {
  return <input data-slot="input" {...props} />;
}

export function Label(props: ComponentProps<'label'>) {
  return <label data-slot="label" {...props} />;
}
