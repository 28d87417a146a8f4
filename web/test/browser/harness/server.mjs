// Serves a built page the way the shell does: the asset lookup with its fallback to the page, and the
// release content-security policy on every answer. Loopback only.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';

export const BACKEND_ORIGIN = 'https://backend.telv.invalid';

export const RELEASE_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  'connect-src ipc: http://ipc.localhost',
  `img-src 'self' data: blob: telv-asset: http://telv-asset.localhost telv-blob: http://telv-blob.localhost ${BACKEND_ORIGIN}`,
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'none'",
  "frame-src 'none'",
].join('; ');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

async function readEntry(root, rel) {
  const full = path.resolve(root, rel);
  if (!full.startsWith(root + path.sep)) return null;
  try {
    const st = await fs.stat(full);
    if (!st.isFile()) return null;
    return { full, bytes: await fs.readFile(full) };
  } catch {
    return null;
  }
}

// The path without its leading "/", then path + ".html", path + "/index.html", then "index.html".
export async function lookup(root, urlPath) {
  let p = decodeURIComponent(urlPath.split('?')[0].split('#')[0]).replace(/^\/+/, '');
  if (p === '') p = 'index.html';
  for (const candidate of [p, `${p}.html`, `${p}/index.html`, 'index.html']) {
    const hit = await readEntry(root, candidate);
    if (hit) return hit;
  }
  return null;
}

export async function startServer(rootDir) {
  const root = path.resolve(rootDir);
  const requests = [];
  const server = http.createServer(async (req, res) => {
    requests.push(req.url);
    const hit = await lookup(root, req.url ?? '/');
    if (!hit) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'content-type': types[path.extname(hit.full)] ?? 'application/octet-stream',
      'content-security-policy': RELEASE_CSP,
      'cache-control': 'no-store',
    });
    res.end(hit.bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
