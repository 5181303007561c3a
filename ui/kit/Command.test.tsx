import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
} from './Command';

const names = Array.from(
  { length: 30 },
  (_, index) => `Patient ${String(index + 1).padStart(2, '0')}`,
);

let scrolled: { item: string | null; options: unknown }[];

beforeEach(() => {
  // The DOM here neither lays out nor scrolls: record what the list asks to bring into view.
  scrolled = [];
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  Element.prototype.scrollIntoView = function (this: Element, options?: unknown) {
    scrolled.push({ item: this.textContent, options });
  };
});

afterEach(() => {
  // @ts-expect-error jsdom has no scrollIntoView of its own; take the recorder away again.
  delete Element.prototype.scrollIntoView;
});

function Picker({ onSelect }: { onSelect: (name: string) => void }) {
  return (
    <Command label="Patients">
      <CommandInput placeholder="Search patients..." />
      <CommandList>
        <CommandEmpty>No patients found.</CommandEmpty>
        <CommandGroup heading="Patients">
          {names.map((name) => (
            <CommandItem key={name} value={name} onSelect={() => onSelect(name)}>
              {name}
            </CommandItem>
          ))}
        </CommandGroup>
      </CommandList>
    </Command>
  );
}

const highlighted = () =>
  screen.getAllByRole('option').filter((option) => option.getAttribute('aria-selected') === 'true');

describe('command list', () => {
  it('moves the highlight with the keyboard and scrolls it into view', async () => {
    const user = userEvent.setup();
    render(<Picker onSelect={() => {}} />);
    await user.click(screen.getByPlaceholderText('Search patients...'));
    expect(highlighted().map((option) => option.textContent)).toEqual(['Patient 01']);

    scrolled = [];
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(highlighted().map((option) => option.textContent)).toEqual(['Patient 04']);
    expect(scrolled.at(-1)).toEqual({ item: 'Patient 04', options: { block: 'nearest' } });

    await user.keyboard('{End}');
    expect(highlighted().map((option) => option.textContent)).toEqual(['Patient 30']);
    expect(scrolled.at(-1)).toEqual({ item: 'Patient 30', options: { block: 'nearest' } });

    await user.keyboard('{ArrowUp}');
    expect(highlighted().map((option) => option.textContent)).toEqual(['Patient 29']);
  });

  it('chooses the highlighted item with Enter and an item with a click', async () => {
    const user = userEvent.setup();
    const onSelect = vi.fn();
    render(<Picker onSelect={onSelect} />);
    await user.click(screen.getByPlaceholderText('Search patients...'));

    await user.keyboard('{ArrowDown}{Enter}');
    await user.click(screen.getByRole('option', { name: 'Patient 17' }));

    expect(onSelect.mock.calls).toEqual([['Patient 02'], ['Patient 17']]);
  });

  it('narrows the list as the user types, and says when nothing is left', async () => {
    const user = userEvent.setup();
    render(<Picker onSelect={() => {}} />);
    const search = screen.getByPlaceholderText('Search patients...');

    await user.type(search, 'Patient 2');
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toContain(
      'Patient 25',
    );
    expect(screen.queryByRole('option', { name: 'Patient 13' })).toBeNull();

    await user.type(search, 'zz');
    expect(screen.queryAllByRole('option')).toEqual([]);
    expect(screen.getByText('No patients found.')).toBeDefined();
  });
});
