import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';

import { Button } from './Button';
import { Tabs, TabsContent, TabsList, TabsTrigger } from './Tabs';

function TabSet({ initial = 'upload' }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <div>
      <Button>Before</Button>
      <Tabs value={value} onValueChange={setValue}>
        <TabsList variant="underline">
          <TabsTrigger value="upload">Upload</TabsTrigger>
          <TabsTrigger value="history">History</TabsTrigger>
          <TabsTrigger value="patients">Patients</TabsTrigger>
        </TabsList>
        <TabsContent value="upload">
          <Button>Inside upload</Button>
        </TabsContent>
        <TabsContent value="history">History list</TabsContent>
        <TabsContent value="patients">Patient list</TabsContent>
      </Tabs>
    </div>
  );
}

const tab = (name: string) => screen.getByRole('tab', { name });
const selected = () => screen.getByRole('tab', { selected: true }).textContent;
const panels = () => screen.getAllByRole('tabpanel').map((panel) => panel.textContent);

describe('tab set', () => {
  it('shows only the selected tab’s content', async () => {
    const user = userEvent.setup();
    render(<TabSet />);
    expect(panels()).toEqual(['Inside upload']);

    await user.click(tab('Patients'));
    expect(selected()).toBe('Patients');
    expect(panels()).toEqual(['Patient list']);
  });

  it('is one Tab stop, entered at the selected tab', async () => {
    const user = userEvent.setup();
    render(<TabSet initial="history" />);
    await user.click(screen.getByRole('button', { name: 'Before' }));

    await user.tab();
    expect(document.activeElement).toBe(tab('History'));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('tabpanel'));
  });

  it('leads Tab from the tab list straight to the first control of a panel that holds one', async () => {
    const user = userEvent.setup();
    render(<TabSet />);
    await user.click(screen.getByRole('button', { name: 'Before' }));

    await user.tab();
    expect(document.activeElement).toBe(tab('Upload'));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Inside upload' }));
  });

  it('makes the panel a Tab stop only while nothing inside it is one, as its content changes', async () => {
    const panelWith = (content: ReactNode) => (
      <Tabs value="only">
        <TabsList>
          <TabsTrigger value="only">Only</TabsTrigger>
        </TabsList>
        <TabsContent value="only">
          <p>Always here</p>
          {content}
        </TabsContent>
      </Tabs>
    );
    const steps: { content: ReactNode; stop: boolean; why: string }[] = [
      { content: null, stop: true, why: 'text alone' },
      { content: <Button>Go</Button>, stop: false, why: 'a button arrives' },
      { content: <Button disabled>Go</Button>, stop: true, why: 'the button is disabled' },
      { content: <div tabIndex={-1}>Zone</div>, stop: true, why: 'only taken out of Tab order' },
      { content: <div tabIndex={0}>Zone</div>, stop: false, why: 'a focusable zone' },
      { content: <input type="file" tabIndex={-1} />, stop: true, why: 'a hidden file input' },
      { content: <a href="#x">Link</a>, stop: false, why: 'a link' },
      { content: null, stop: true, why: 'the content goes' },
    ];
    const { rerender } = render(panelWith(steps[0]!.content));
    for (const { content, stop, why } of steps) {
      rerender(panelWith(content));
      // A panel that is no stop carries no tabindex at all, so a click inside it focuses nothing.
      const expected = { why, tabindex: stop ? '0' : null };
      await waitFor(() =>
        expect({ why, tabindex: screen.getByRole('tabpanel').getAttribute('tabindex') }).toEqual(
          expected,
        ),
      );
    }
  });

  it.each([
    { from: 'Upload', keys: '{ArrowRight}', to: 'History' },
    { from: 'Patients', keys: '{ArrowRight}', to: 'Upload' },
    { from: 'History', keys: '{ArrowLeft}', to: 'Upload' },
    { from: 'Upload', keys: '{ArrowLeft}', to: 'Patients' },
    { from: 'History', keys: '{Home}', to: 'Upload' },
    { from: 'History', keys: '{PageUp}', to: 'Upload' },
    { from: 'Upload', keys: '{End}', to: 'Patients' },
    { from: 'Upload', keys: '{PageDown}', to: 'Patients' },
    { from: 'Upload', keys: '{ArrowDown}', to: 'Upload' },
    { from: 'Upload', keys: '{Control>}{ArrowRight}{/Control}', to: 'Upload' },
    { from: 'Upload', keys: '{Alt>}{End}{/Alt}', to: 'Upload' },
    { from: 'Upload', keys: '{Shift>}{ArrowRight}{/Shift}', to: 'Upload' },
    { from: 'History', keys: '{Meta>}{Home}{/Meta}', to: 'History' },
  ])('$keys on $from focuses and selects $to', async ({ from, keys, to }) => {
    const user = userEvent.setup();
    render(<TabSet initial={from.toLowerCase()} />);
    tab(from).focus();

    await user.keyboard(keys);

    expect(document.activeElement).toBe(tab(to));
    expect(selected()).toBe(to);
  });

  it.each([
    { press: 'a plain primary press', modifier: '', keys: '[MouseLeft]', selects: 'History' },
    { press: 'a secondary press', modifier: '', keys: '[MouseRight]', selects: 'Upload' },
    {
      press: 'a primary press with Ctrl',
      modifier: 'Control',
      keys: '[MouseLeft]',
      selects: 'Upload',
    },
  ])('$press on another tab leaves $selects selected', async ({ modifier, keys, selects }) => {
    const user = userEvent.setup();
    render(<TabSet />);

    if (modifier) await user.keyboard(`{${modifier}>}`);
    await user.pointer({ keys, target: tab('History') });
    if (modifier) await user.keyboard(`{/${modifier}}`);

    expect(selected()).toBe(selects);
  });
});
