import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { UserEvent } from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { FileRecord } from '../service';
import {
  answerDownloads,
  createStubApp,
  downloadedUrl,
  fileRecord,
  IMAGE_BYTES,
  openPreview,
  renderWithApp,
} from '../testing';
import { FileList } from './FileList';
import type { FileListProps } from './FileList';
import { createImageCaches } from './imageCaches';
import type { ImageCachesBudget } from './imageCaches';

// The DOM here does no layout, so the zoom library's resize observer has nothing to tell.
beforeEach(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
});

function showList(files: FileRecord[], props: Partial<FileListProps> = {}, app = createStubApp()) {
  const downloads = answerDownloads(app.host);
  const view = renderWithApp(<FileList files={files} {...props} />, app);
  return { user: userEvent.setup(), app, downloads, view };
}

/** Each group's day and the names of its files, as the list shows them. */
function groups() {
  return screen.getAllByRole('region').map((group) => ({
    day: within(group).getByRole('heading').textContent,
    files: within(group)
      .getAllByRole('listitem')
      .map((row) => row.querySelector('.file-row-name')?.textContent),
  }));
}

const row = (name: string) => screen.getByText(name).closest('li') as HTMLElement;

describe('file list', () => {
  it('shows "No uploads yet" and no day for an empty list', () => {
    showList([]);
    expect(screen.getByText('No uploads yet')).toBeDefined();
    expect(screen.queryByRole('heading')).toBeNull();
    expect(screen.queryByRole('listitem')).toBeNull();
  });

  it('groups the files by day in the order the caller gives', () => {
    const at = (id: string, createdAt: string) =>
      fileRecord({ id, mimeType: 'application/pdf', createdAt });
    showList([
      at('b', '2026-03-06T09:00:00'),
      at('a', '2026-03-05T18:00:00'),
      at('c', '2026-03-06T08:00:00'),
      at('d', '2026-03-05T07:00:00'),
    ]);
    expect(groups()).toEqual([
      { day: 'March 6, 2026', files: ['b.png', 'c.png'] },
      { day: 'March 5, 2026', files: ['a.png', 'd.png'] },
    ]);
  });

  it('shows a row with its name, patient and size, and its type as a badge', () => {
    showList([
      fileRecord({
        id: 'f1',
        name: 'scan.pdf',
        mimeType: 'application/pdf',
        size: 1280,
        type: 'document',
      }),
    ]);
    const scan = within(row('scan.pdf'));
    expect(
      scan.getByText((_, element) => element?.textContent === 'Grace Hopper · 1.3 KB'),
    ).toBeDefined();
    expect(scan.getByText('document')).toBeDefined();
    expect(scan.getByRole('img', { name: 'Document' })).toBeDefined();
  });

  it.each([
    {
      why: 'a name and an id with a handler',
      link: true,
      id: 'p1',
      name: 'Grace Hopper',
      shown: 'Grace Hopper',
      isLink: true,
    },
    {
      why: 'no handler',
      link: false,
      id: 'p1',
      name: 'Grace Hopper',
      shown: 'Grace Hopper',
      isLink: false,
    },
    {
      why: 'a name without an id',
      link: true,
      id: '',
      name: 'Grace Hopper',
      shown: 'Grace Hopper',
      isLink: false,
    },
    {
      why: 'an id without a name',
      link: true,
      id: 'p1',
      name: '',
      shown: 'Unknown patient',
      isLink: false,
    },
    {
      why: 'neither member',
      link: true,
      id: undefined,
      name: undefined,
      shown: 'Unknown patient',
      isLink: false,
    },
  ])('shows the patient for $why as $shown', ({ link, id, name, shown, isLink }) => {
    const file = fileRecord({ id: 'f1', mimeType: 'application/pdf' });
    file.patientId = id as string;
    file.patientName = name as string;
    showList([file], link ? { onPatientClick: vi.fn() } : {});
    const facts = within(row('f1.png'));
    expect(facts.queryByRole('button', { name: shown }) !== null).toBe(isLink);
    expect(facts.getByText(shown)).toBeDefined();
  });

  it('opens the patient from the link, by mouse or keyboard, and does nothing for the row', async () => {
    const onPatientClick = vi.fn();
    const { user } = showList(
      [fileRecord({ id: 'f1', mimeType: 'application/pdf', patientId: 'p7' })],
      {
        onPatientClick,
      },
    );

    await user.click(screen.getByText('f1.png'));
    await user.click(screen.getByRole('img', { name: 'Document' }));
    expect(onPatientClick).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();

    // The link is the first thing the keyboard reaches.
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Grace Hopper' }));
    await user.keyboard('{Enter}');
    await user.click(screen.getByRole('button', { name: 'Grace Hopper' }));
    expect(onPatientClick.mock.calls).toEqual([
      ['p7', 'Grace Hopper'],
      ['p7', 'Grace Hopper'],
    ]);
  });
});

describe('preview from the list', () => {
  const previewImage = () =>
    within(screen.getByRole('dialog')).getByRole('img', { name: 'f1.png' });

  /** Opens f1.png's preview from its thumbnail and hands back the address of the image it shows. */
  async function previewShown(user: UserEvent) {
    const preview = await openPreview(user, 'f1.png');
    return within(preview).getByRole('img', { name: 'f1.png' }).getAttribute('src');
  }

  it('shows the thumbnail first and fetches the whole file for the next opening', async () => {
    const { user, downloads, app } = showList([fileRecord({ id: 'f1' })]);

    expect(await previewShown(user)).toBe(downloadedUrl('f1', true));
    await waitFor(() =>
      expect(app.images.fullImageCache.get('f1')).toBe(downloadedUrl('f1', false)),
    );
    // The preview already open keeps the thumbnail.
    expect(previewImage().getAttribute('src')).toBe(downloadedUrl('f1', true));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();

    expect(await previewShown(user)).toBe(downloadedUrl('f1', false));
    expect(downloads.asked()).toEqual(['f1/thumbnail', 'f1/whole']);
  });

  it('opens an image without a thumbnail on the whole file its row shows, with no second download', async () => {
    const { user, downloads } = showList([fileRecord({ id: 'f1', thumbnailUrl: null })]);
    expect(await previewShown(user)).toBe(downloadedUrl('f1', false));
    expect(downloads.asked()).toEqual(['f1/whole']);
  });

  it('ignores a failed whole-file download, and the next opening tries again', async () => {
    const app = createStubApp();
    const failing = answerDownloads(app.host, { held: true });
    const { user } = showList([fileRecord({ id: 'f1' })], {}, app);
    await waitFor(() => expect(failing.requests).toHaveLength(1));
    failing.requests[0]?.succeed();

    expect(await previewShown(user)).toBe(downloadedUrl('f1', true));
    await waitFor(() => expect(failing.requests).toHaveLength(2));
    failing.requests[1]?.fail();
    await user.keyboard('{Escape}');

    expect(await previewShown(user)).toBe(downloadedUrl('f1', true));
    await waitFor(() => expect(failing.asked()).toEqual(['f1/thumbnail', 'f1/whole', 'f1/whole']));
    expect(app.images.fullImageCache.has('f1')).toBe(false);
  });

  it.each([
    {
      way: 'the close button',
      act: (user: UserEvent) => user.click(screen.getByRole('button', { name: 'Close' })),
    },
    {
      way: 'a press outside it',
      act: (user: UserEvent) =>
        user.click(document.querySelector('[data-slot="dialog-overlay"]') as Element),
    },
    { way: 'Escape', act: (user: UserEvent) => user.keyboard('{Escape}') },
  ])('closes the preview on $way and gives the focus back to its thumbnail', async ({ act }) => {
    const { user } = showList(
      [fileRecord({ id: 'f0' }), fileRecord({ id: 'f1', patientId: 'p7' })],
      { onPatientClick: vi.fn() },
    );
    const thumbnail = await screen.findByRole('button', { name: 'Preview f1.png' });
    await openPreview(user, 'f1.png');
    expect(screen.getByRole('dialog', { name: 'f1.png' })).toBeDefined();
    await act(user);
    expect(screen.queryByRole('dialog')).toBeNull();

    await waitFor(() => expect(document.activeElement).toBe(thumbnail));
    // Tab goes on from there: to the patient link of the same row.
    await user.tab();
    expect(document.activeElement).toBe(
      within(row('f1.png')).getByRole('button', { name: 'Grace Hopper' }),
    );
  });

  it('gives the focus back to a thumbnail opened by mouse, which the web view does not focus', async () => {
    const { user } = showList([fileRecord({ id: 'f1' })]);
    const thumbnail = await screen.findByRole('button', { name: 'Preview f1.png' });
    // A click in the web view leaves the focus where it was, here on the page itself.
    thumbnail.addEventListener('mousedown', (event) => event.preventDefault());
    await user.click(thumbnail);
    expect(screen.getByRole('dialog')).toBeDefined();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(document.activeElement).toBe(thumbnail));
  });
});

describe("images within the caches' budgets", () => {
  const withBudget = (budget: ImageCachesBudget) => ({
    ...createStubApp(),
    images: createImageCaches(budget),
  });
  const files = (...ids: string[]) => ids.map((id) => fileRecord({ id }));

  it('keeps the images of rows on screen over budget, and downloads one let go again when shown', async () => {
    const { downloads, view, app } = showList(
      files('f1', 'f2', 'f3'),
      {},
      withBudget({ thumbnailBytes: 2 * IMAGE_BYTES }),
    );
    for (const id of ['f1', 'f2', 'f3']) {
      await screen.findByRole('button', { name: `Preview ${id}.png` });
    }
    expect(downloads.revoked()).toEqual([]);

    view.rerender(<FileList files={files('f2', 'f3')} />);
    expect(downloads.revoked()).toEqual([downloadedUrl('f1', true)]);
    expect(app.images.thumbnailCache.has('f2')).toBe(true);

    view.rerender(<FileList files={files('f1', 'f2', 'f3')} />);
    await screen.findByRole('button', { name: 'Preview f1.png' });
    expect(downloads.asked()).toEqual([
      'f1/thumbnail',
      'f2/thumbnail',
      'f3/thumbnail',
      'f1/thumbnail',
    ]);
    expect(downloads.revoked()).toHaveLength(1);
  });

  it('keeps the images of the open preview after its row has left the list, until it closes', async () => {
    const { user, downloads, view, app } = showList(
      files('f1', 'f2'),
      {},
      withBudget({ thumbnailBytes: IMAGE_BYTES, wholeImages: 0 }),
    );
    await screen.findByRole('button', { name: 'Preview f2.png' });
    const preview = await openPreview(user, 'f1.png');
    await waitFor(() => expect(app.images.fullImageCache.has('f1')).toBe(true));

    view.rerender(<FileList files={files('f2')} />);
    expect(within(preview).getByRole('img', { name: 'f1.png' }).getAttribute('src')).toBe(
      downloadedUrl('f1', true),
    );
    expect(downloads.revoked()).toEqual([]);

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(downloads.revoked().sort()).toEqual([
      downloadedUrl('f1', true),
      downloadedUrl('f1', false),
    ]);
    expect(app.images.thumbnailCache.has('f2')).toBe(true);
  });
});
