import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { Button } from './Button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from './Dialog';
import { Input } from './Field';

// An owner that opens the dialog and decides on every request to close it.
function Owner({
  onOpenChange,
  showCloseButton,
  closes = true,
}: {
  onOpenChange: (open: boolean) => void;
  showCloseButton?: boolean;
  closes?: boolean;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <Button onClick={() => setOpen(true)}>Choose patient</Button>
      <div data-testid="behind" style={{ overflow: 'auto', height: 50 }}>
        <Button>Behind</Button>
      </div>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          onOpenChange(next);
          if (closes) setOpen(next);
        }}
      >
        <DialogContent showCloseButton={showCloseButton}>
          <DialogHeader>
            <DialogTitle>Select patient</DialogTitle>
            <DialogDescription>Search by name</DialogDescription>
          </DialogHeader>
          <Input aria-label="Search" />
          <Button>Upload</Button>
        </DialogContent>
      </Dialog>
    </div>
  );
}

async function openDialog(props: Partial<Parameters<typeof Owner>[0]> = {}) {
  const user = userEvent.setup();
  const onOpenChange = vi.fn();
  render(<Owner onOpenChange={onOpenChange} {...props} />);
  await user.click(screen.getByRole('button', { name: 'Choose patient' }));
  const dialog = screen.getByRole('dialog', { name: 'Select patient' });
  return { user, onOpenChange, dialog };
}

describe('dialog', () => {
  it('moves the focus into the panel and keeps it there', async () => {
    const { user, dialog } = await openDialog();
    const focused: (Element | null)[] = [document.activeElement];

    for (let press = 0; press < 6; press += 1) {
      await user.tab();
      focused.push(document.activeElement);
    }
    await user.tab({ shift: true });
    focused.push(document.activeElement);

    expect(focused.every((element) => element !== null && dialog.contains(element))).toBe(true);
    // The field, the button and the cross all take their turn.
    expect(new Set(focused).size).toBe(3);
  });

  it('hides everything behind it from input and stops it scrolling', async () => {
    await openDialog();
    expect(screen.queryByRole('button', { name: 'Behind' })).toBeNull();

    const wheel = new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true });
    screen.getByTestId('behind').dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
  });

  it.each([
    { way: 'Escape', act: (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Escape}') },
    {
      way: 'the close button',
      act: (user: ReturnType<typeof userEvent.setup>) =>
        user.click(screen.getByRole('button', { name: 'Close' })),
    },
    {
      way: 'a press outside the panel',
      act: (user: ReturnType<typeof userEvent.setup>) =>
        user.click(document.querySelector('[data-slot="dialog-overlay"]') as Element),
    },
  ])('asks its owner to close on $way, and stays while the owner keeps it open', async (c) => {
    const { user, onOpenChange } = await openDialog({ closes: false });

    await c.act(user);

    expect(onOpenChange.mock.calls).toEqual([[false]]);
    expect(screen.getByRole('dialog', { name: 'Select patient' })).toBeDefined();
  });

  it('closes when the owner agrees, and the page behind takes input again', async () => {
    const { user } = await openDialog();
    await user.keyboard('{Escape}');

    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Behind' })).toBeDefined();
    const wheel = new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true });
    screen.getByTestId('behind').dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(false);
  });

  it('has no close button when asked not to show one', async () => {
    await openDialog({ showCloseButton: false });
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
  });
});
