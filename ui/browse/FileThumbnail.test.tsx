import { act, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { FileRecord } from '../service';
import {
  answerDownloads,
  createStubApp,
  downloadedUrl,
  fileRecord,
  renderWithApp,
} from '../testing';
import { FileThumbnail } from './FileThumbnail';

/** Lets requests reach the fake host and answers already given travel back to the row. */
const settle = () =>
  act(async () => {
    for (let turn = 0; turn < 5; turn += 1) await new Promise((done) => setTimeout(done, 0));
  });

function showThumbnail(file: FileRecord, { held = false } = {}) {
  const app = createStubApp();
  const downloads = answerDownloads(app.host, { held });
  const onClickPreview = vi.fn();
  const view = renderWithApp(<FileThumbnail file={file} onClickPreview={onClickPreview} />, app);
  const show = (next: FileRecord) =>
    view.rerender(<FileThumbnail file={next} onClickPreview={onClickPreview} />);
  return { app, downloads, onClickPreview, view, show };
}

const previewButton = (name: string) => screen.queryByRole('button', { name: `Preview ${name}` });
const shownImage = (name: string) => previewButton(name)?.querySelector('img')?.getAttribute('src');

describe('file thumbnail', () => {
  it.each([
    {
      why: 'an image with a thumbnail asks for the thumbnail',
      file: fileRecord({ id: 'f1' }),
      asked: ['f1/thumbnail'],
    },
    {
      why: 'an image whose thumbnail is null asks for the whole file',
      file: fileRecord({ id: 'f1', thumbnailUrl: null }),
      asked: ['f1/whole'],
    },
    {
      why: 'an image without a thumbnail member asks for the whole file',
      file: fileRecord({ id: 'f1', thumbnailUrl: undefined }),
      asked: ['f1/whole'],
    },
    {
      why: 'an empty thumbnail is no thumbnail',
      file: fileRecord({ id: 'f1', thumbnailUrl: '' }),
      asked: ['f1/whole'],
    },
    {
      why: 'every listed image type is an image',
      file: fileRecord({ id: 'f1', mimeType: 'image/tiff' }),
      asked: ['f1/thumbnail'],
    },
  ])('$why, and shows it', async ({ file, asked }) => {
    const { downloads } = showThumbnail(file);
    await screen.findByRole('button', { name: 'Preview f1.png' });
    expect(downloads.asked()).toEqual(asked);
    expect(shownImage('f1.png')).toBe(downloadedUrl('f1', asked[0] === 'f1/thumbnail'));
  });

  it.each([
    { why: 'a PDF', mimeType: 'application/pdf' },
    { why: 'a media type in other case', mimeType: 'image/JPEG' },
    { why: 'an image type not listed', mimeType: 'image/svg+xml' },
  ])('shows a document square for $why and downloads nothing', async ({ mimeType }) => {
    const { downloads } = showThumbnail(fileRecord({ id: 'f1', mimeType }));
    await settle();
    expect(screen.getByRole('img', { name: 'Document' })).toBeDefined();
    expect(screen.queryByRole('button')).toBeNull();
    expect(downloads.requests).toEqual([]);
  });

  it('asked to wait for the view, downloads only once the square comes near it', async () => {
    const observed: { callback: IntersectionObserverCallback; margin: string | undefined }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
          observed.push({ callback, margin: options?.rootMargin });
        }
        observe() {}
        disconnect() {}
      },
    );
    const app = createStubApp();
    const downloads = answerDownloads(app.host);
    renderWithApp(
      <FileThumbnail file={fileRecord({ id: 'f1' })} onClickPreview={() => {}} whenNearView />,
      app,
    );
    const report = (isIntersecting: boolean) =>
      act(() =>
        observed[0]!.callback(
          [{ isIntersecting } as IntersectionObserverEntry],
          {} as IntersectionObserver,
        ),
      );

    await settle();
    expect(downloads.requests).toEqual([]);
    report(false);
    await settle();
    expect(downloads.requests).toEqual([]);

    report(true);
    await screen.findByRole('button', { name: 'Preview f1.png' });
    expect(downloads.asked()).toEqual(['f1/thumbnail']);
    vi.unstubAllGlobals();
  });

  it('shows a cached image at once, without a placeholder or a download', () => {
    const app = createStubApp();
    const downloads = answerDownloads(app.host);
    app.images.thumbnailCache.keeperFor('f1')({ url: 'blob:cached', size: 10 });
    renderWithApp(<FileThumbnail file={fileRecord({ id: 'f1' })} onClickPreview={() => {}} />, app);
    expect(shownImage('f1.png')).toBe('blob:cached');
    expect(downloads.requests).toEqual([]);
  });

  it('keeps the downloaded image for the run, so the next row of the file shows it at once', async () => {
    const { app, downloads, view } = showThumbnail(fileRecord({ id: 'f1' }));
    await screen.findByRole('button', { name: 'Preview f1.png' });
    expect(app.images.thumbnailCache.has('f1')).toBe(true);

    view.unmount();
    renderWithApp(<FileThumbnail file={fileRecord({ id: 'f1' })} onClickPreview={() => {}} />, app);
    expect(shownImage('f1.png')).toBe(downloadedUrl('f1', true));
    expect(downloads.asked()).toEqual(['f1/thumbnail']);
  });

  it('turns a failed download into a grey square that this row never retries', async () => {
    const { app, downloads, view, show } = showThumbnail(fileRecord({ id: 'f1' }), { held: true });
    await settle();
    downloads.requests[0]?.fail();
    await screen.findByRole('img', { name: 'No preview' });
    expect(previewButton('f1.png')).toBeNull();

    // The list refreshed with the same file: the row stays as it is.
    show(fileRecord({ id: 'f1' }));
    await settle();
    expect(screen.getByRole('img', { name: 'No preview' })).toBeDefined();
    expect(downloads.requests).toHaveLength(1);
    expect(app.images.thumbnailCache.has('f1')).toBe(false);

    // A row made later tries again.
    view.unmount();
    renderWithApp(<FileThumbnail file={fileRecord({ id: 'f1' })} onClickPreview={() => {}} />, app);
    await settle();
    expect(downloads.requests).toHaveLength(2);
  });

  it('drops a result that arrives after the row has gone, so the next row downloads again', async () => {
    const { app, downloads, view } = showThumbnail(fileRecord({ id: 'f1' }), { held: true });
    await settle();
    view.unmount();
    downloads.requests[0]?.succeed();
    await settle();
    expect(app.images.thumbnailCache.has('f1')).toBe(false);
    expect(downloads.revoked()).toEqual([downloadedUrl('f1', true)]);

    renderWithApp(<FileThumbnail file={fileRecord({ id: 'f1' })} onClickPreview={() => {}} />, app);
    await settle();
    expect(downloads.asked()).toEqual(['f1/thumbnail', 'f1/thumbnail']);
  });

  it.each([
    {
      why: 'another file',
      next: fileRecord({ id: 'f2' }),
      asked: ['f1/thumbnail', 'f2/thumbnail'],
      shown: downloadedUrl('f2', true),
    },
    {
      why: 'the same file now without its thumbnail',
      next: fileRecord({ id: 'f1', thumbnailUrl: null, name: 'f2.png' }),
      asked: ['f1/thumbnail', 'f1/whole'],
      shown: downloadedUrl('f1', false),
    },
  ])('drops the result for the file a row showed before $why', async ({ next, asked, shown }) => {
    const { app, downloads, show } = showThumbnail(fileRecord({ id: 'f1' }), { held: true });
    await settle();
    show(next);
    await settle();
    expect(downloads.asked()).toEqual(asked);

    downloads.requests[0]?.succeed();
    await settle();
    expect(previewButton('f2.png')).toBeNull();
    expect(app.images.thumbnailCache.has('f1')).toBe(false);

    downloads.requests[1]?.succeed();
    expect(await screen.findByRole('button', { name: 'Preview f2.png' })).toBeDefined();
    expect(shownImage('f2.png')).toBe(shown);
    expect(app.images.thumbnailCache.get(next.id)).toBe(shown);
  });
});
