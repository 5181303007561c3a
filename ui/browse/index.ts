// Browsing: the patient directory and the file catalog with their page caches, the gallery with
// its image caches and preview, and the History tab.

export { createImageCaches } from './imageCaches';
export type { ImageCaches } from './imageCaches';
