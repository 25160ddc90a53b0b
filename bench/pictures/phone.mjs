// The image bytes a phone loads from a page: Chromium through playwright-core
// at 390 x 844 CSS pixels and device pixel ratio 3, no cache. Prints one JSON
// line: the bytes of every image loaded on arrival, and after scrolling to
// the page's end (lazy pictures load as they come near).
// Usage: node bench/pictures/phone.mjs URL
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const url = process.argv[2];
const executablePath =
  process.env.CHROMIUM || execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
const args = ['--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const browser = await chromium.launch({ executablePath, headless: true, args });
try {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const images = new Map();  // request id -> url
  const bytes = new Map();   // url -> bytes on the wire
  cdp.on('Network.requestWillBeSent', (e) => {
    if (e.type === 'Image') images.set(e.requestId, e.request.url);
  });
  cdp.on('Network.loadingFinished', (e) => {
    if (images.has(e.requestId)) bytes.set(images.get(e.requestId), e.encodedDataLength);
  });
  const total = () => [...bytes.values()].reduce((a, b) => a + b, 0);
  const uploads = () => [...bytes.keys()].filter((u) => new URL(u).pathname.startsWith('/uploads/'));

  await page.goto(url, { waitUntil: 'networkidle' });
  const onArrival = { bytes: total(), images: uploads().length };
  for (let y = 0; y < 20; ++y) {
    await page.mouse.wheel(0, 800);
    await page.waitForTimeout(150);
  }
  await page.waitForLoadState('networkidle');
  const scrolled = { bytes: total(), images: uploads().length };
  const chosen = uploads().map((u) => path.basename(new URL(u).pathname)).sort();
  console.log(JSON.stringify({ onArrival, scrolled, chosen }));
} finally {
  await browser.close();
}
