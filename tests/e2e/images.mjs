// Remote images end to end: the test build of the program (its image loader
// reaches a loopback image server under a public-looking name) serves a
// mailbox with one HTML message; opening it shows the image in the reading
// frame as a data URL, and a second reading is served from the cache.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './browser.mjs';
import { assertClean } from './flow.mjs';
import { assert, assertEqual, screenshotDir, Skip, waitFor } from './harness.mjs';
import { startServing, stop } from './serve.mjs';

// A 24 x 24 PNG, served as text/html: the bytes decide what it is.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAANUlEQVR4nGM4oaGBhjAEThCjhmHUIDoaRJ42TDWjBtHTIPK0YaoZNYieBpGnDVPNqEF0NAgATSx2H3S92i4AAAAASUVORK5CYII=',
  'base64',
);

function startImageServer() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ path: request.url, host: request.headers.host, agent: request.headers['user-agent'] });
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(png);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, port: server.address().port })));
}

const message = (page) => page.locator('.list-scroll [role="option"][data-ref^="e2e-account/"]');

async function shownImages(page) {
  const frame = page.frames().find((f) => f !== page.mainFrame() && f.url().startsWith('about:srcdoc'));
  if (!frame) return null;
  return frame.evaluate(() => [...document.querySelectorAll('img')]
    .filter((i) => (i.getAttribute('src') ?? '').startsWith('data:image/png;base64,') && i.naturalWidth === 24)
    .map((i) => i.getAttribute('src')));
}

export async function remoteImages(browser) {
  const binary = process.env.QUORVEL_IMAGE_SEAM_BIN;
  const seed = process.env.QUORVEL_IMAGE_SEED_BIN;
  if (!binary || !seed) {
    throw new Skip('QUORVEL_IMAGE_SEAM_BIN and QUORVEL_IMAGE_SEED_BIN are not set; build quorvel_image_seam and e2e_image_seed');
  }
  const dataDir = mkdtempSync(join(tmpdir(), 'quorvel-e2e-images-'));
  const images = await startImageServer();
  const { context, page, problems } = await openPage(browser);
  let child;
  try {
    const data = join(dataDir, 'Quorvel', 'data');
    mkdirSync(data, { recursive: true, mode: 0o700 });
    execFileSync(seed, [join(data, 'mailbox.db'), 'http://img.example.com/mail/banner.png']);
    const serving = startServing(binary, dataDir, {
      QUORVEL_TEST_IMAGE_SERVER: `,${images.port}`,
      QUORVEL_TEST_IMAGE_HOSTS: 'img.example.com=93.184.216.34',
    });
    child = serving.child;
    const { url } = await serving.address;
    await page.goto(url);
    await waitFor(async () => (await message(page).count()) === 1, 'the message with the remote image');
    await message(page).click();
    const shown = await waitFor(async () => {
      const srcs = await shownImages(page);
      return srcs && srcs.length === 1 ? srcs : null;
    }, 'the remote image in the reading frame', 15000);
    assert(shown[0].startsWith(`data:image/png;base64,${png.toString('base64')}`), 'the frame shows the fetched PNG');
    assertEqual(images.seen.length, 1, 'one request to the image server');
    assertEqual(images.seen[0].path, '/mail/banner.png', 'the image path');
    assertEqual(images.seen[0].host, 'img.example.com', 'the Host header names the image host');
    assertEqual(images.seen[0].agent, 'Quorvel/0.1 image-loader', 'the loader identifies itself');
    await page.screenshot({ path: join(screenshotDir, 'served-remote-image.png') });

    // A new page has no image cache of its own: the program's cache answers.
    await page.reload();
    await waitFor(async () => (await message(page).count()) === 1, 'the message after reloading');
    await message(page).click();
    await waitFor(async () => ((await shownImages(page)) ?? []).length === 1, 'the cached image in the reading frame', 15000);
    assertEqual(images.seen.length, 1, 'no second request for a cached image');
    assertClean(problems);
  } finally {
    await context.close();
    if (child) await stop(child);
    images.server.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}
