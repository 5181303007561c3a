import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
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
