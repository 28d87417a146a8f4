// Pictures for cards and questions: shrunk in the page (longer side at most 1280 px), encoded as WebP
// (JPEG where the web view cannot encode WebP), and handed to the native side as base64, which
// stores the file, registers it for sync and answers the name to use in texts.
import { writeLocal } from '../../client/local';
import type { ItemKind } from './libraryModel';

export const PICTURE_MAX_BYTES = 20 * 1024 * 1024;
export const PICTURE_MAX_SIDE = 1280;
const BASE64_CHUNK = 32_768;

export type UploadResult = { ok: true; path: string; sha256: string; url: string } | { ok: false; error: string; reason?: string };

// The size a picture is drawn at: the longer side at most `max`, never enlarged, each side ≥ 1 px.
export function fitSize(width: number, height: number, max = PICTURE_MAX_SIDE): { width: number; height: number } {
  const scale = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Base64 of the bytes, built from 32 KiB pieces so that no argument list grows with the picture.
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_CHUNK) {
    binary += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + BASE64_CHUNK)));
  }
  return btoa(binary);
}

interface Decoded {
  source: CanvasImageSource;
  width: number;
  height: number;
  close: () => void;
}

async function decode(file: Blob): Promise<Decoded> {
  if (typeof createImageBitmap === 'function') {
    const bmp = await createImageBitmap(file);
    return { source: bmp, width: bmp.width, height: bmp.height, close: () => bmp.close() };
  }
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, close: () => {} };
  } finally {
    URL.revokeObjectURL(url);
  }
}

function toBlob(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((b) => resolve(b), type, quality);
    } catch {
      resolve(null);
    }
  });
}

// The picture shrunk and encoded; null when it cannot be decoded or encoded.
export async function encodePicture(file: Blob): Promise<Blob | null> {
  let decoded: Decoded;
  try {
    decoded = await decode(file);
  } catch {
    return null;
  }
  try {
    if (!(decoded.width > 0 && decoded.height > 0)) return null;
    const size = fitSize(decoded.width, decoded.height);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(decoded.source, 0, 0, size.width, size.height);
    const webp = await toBlob(canvas, 'image/webp', 0.85);
    if (webp && webp.type === 'image/webp') return webp;
    // JPEG has no transparency: a transparent picture is laid on white rather than on black.
    ctx.globalCompositeOperation = 'destination-over';
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    const jpeg = await toBlob(canvas, 'image/jpeg', 0.88);
    return jpeg && jpeg.type === 'image/jpeg' ? jpeg : null;
  } finally {
    decoded.close();
  }
}

// Shrinks, encodes and stores one picture for a test or deck.
export async function uploadPicture(owner: { kind: ItemKind; id: string }, file: File): Promise<UploadResult> {
  if (!file.type.startsWith('image/')) return { ok: false, error: 'bad_image' };
  // Too large to take in at all: said as such, before anything is read.
  if (file.size > PICTURE_MAX_BYTES) return { ok: false, error: 'too_large' };
  // The page's share of an upload, as "telv-picture-encode" in the performance timeline.
  const started = performance.now();
  const encoded = await encodePicture(file);
  if (!encoded) return { ok: false, error: 'bad_image' };
  const data = bytesToBase64(new Uint8Array(await encoded.arrayBuffer()));
  performance.measure('telv-picture-encode', { start: started, end: performance.now() });
  const r = await writeLocal<{ path?: unknown; sha256?: unknown }>('/api/telv/library/image', { kind: owner.kind, id: owner.id, data });
  if (!r.ok) return r.reason ? { ok: false, error: r.error, reason: r.reason } : { ok: false, error: r.error };
  if (typeof r.data.path !== 'string' || r.data.path === '' || typeof r.data.sha256 !== 'string') return { ok: false, error: 'failed' };
  return { ok: true, path: r.data.path, sha256: r.data.sha256, url: URL.createObjectURL(encoded) };
}
