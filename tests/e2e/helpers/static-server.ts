// A tiny loopback server that serves the built front end the way the sidecar
// does (exact file, else index.html) while chosen paths answer something broken.
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import type net from 'node:net';
import path from 'node:path';
import { webDistDir } from './sidecar';

const MIME_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
};

export interface CannedResponse {
  status: number;
  contentType: string;
  body: string;
}

export interface StaticServer {
  url: string;
  /** How many requests each overridden path has received. */
  hits(pathname: string): number;
  stop(): Promise<void>;
}

export async function startStaticServer(
  overrides: Record<string, CannedResponse>,
  root: string = webDistDir,
): Promise<StaticServer> {
  const counts = new Map<string, number>();
  const sockets = new Set<net.Socket>();

  const server = http.createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const canned = overrides[pathname];
    if (canned) {
      counts.set(pathname, (counts.get(pathname) ?? 0) + 1);
      response.writeHead(canned.status, { 'Content-Type': canned.contentType, 'Cache-Control': 'no-store' });
      response.end(canned.body);
      return;
    }
    const requested = path.resolve(root, `.${pathname}`);
    const file = requested.startsWith(path.resolve(root) + path.sep) ? requested : path.join(root, 'index.html');
    try {
      const bytes = await readFile(file);
      response.writeHead(200, { 'Content-Type': MIME_TYPES[path.extname(file)] ?? 'application/octet-stream' });
      response.end(bytes);
    } catch {
      // Paths without a file get the single-page entry, like the sidecar's fallback.
      response.writeHead(200, { 'Content-Type': MIME_TYPES['.html'] });
      response.end(await readFile(path.join(root, 'index.html')));
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.once('close', () => sockets.delete(socket));
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve());
  });
  const { port } = server.address() as net.AddressInfo;

  return {
    url: `http://127.0.0.1:${port}`,
    hits: (pathname) => counts.get(pathname) ?? 0,
    stop: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
