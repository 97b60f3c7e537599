// A small static server for the built page on 127.0.0.1, sending the same
// security headers as the program's HTTP bridge. Used by the browser-preview run.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

/** `marker` writes the HTTP bridge's marker into the index page, as the program does when serving. */
export async function startStaticServer(root, policy, { marker = false } = {}) {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const relative = normalize(path === '/' ? '/index.html' : path);
    if (relative.includes('..') || request.method !== 'GET') {
      response.writeHead(404).end();
      return;
    }
    try {
      let body = await readFile(join(root, relative));
      if (marker && relative === '/index.html') {
        body = body.toString('utf8').replace('<head>', '<head><meta name="quorvel-bridge" content="http">');
      }
      response.writeHead(200, {
        'Content-Type': types[extname(relative)] ?? 'application/octet-stream',
        'Content-Security-Policy': policy,
        'Referrer-Policy': 'no-referrer',
        'Cross-Origin-Opener-Policy': 'same-origin',
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
