// The page at "/" of kurzo-share as a person uses it, in Debian's Chromium
// over the DevTools protocol: type a long link, press the button, read the
// short link, copy it, open it and land on this test's own loopback page,
// decode the QR code with zbarimg, and open the preview.
//
// node home-page.test.mjs KURZO_SHARE ZBARIMG CHROMIUM

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, openSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

const [kurzoShare, zbarimg, chromium] = process.argv.slice(2);
if (!kurzoShare || !zbarimg || !chromium) {
  console.error('usage: node home-page.test.mjs KURZO_SHARE ZBARIMG CHROMIUM');
  process.exit(2);
}

// Everything talks to loopback only; a proxy from the environment would send it elsewhere.
for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) {
  delete process.env[name];
}

const work = mkdtempSync(join(tmpdir(), 'kurzo-browser-'));
const cleanups = [() => rmSync(work, { recursive: true, force: true })];

// Every wait of the test has a bound; the whole run too.
const overall = setTimeout(() => {
  console.error('browser test: no end after 150 s');
  process.exit(1);
}, 150_000);

function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The page a short link should lead to, served by the test itself.
async function startLanding() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><title>到达</title><h1 id="landed">到达了 ${req.url.replace(/[<&>"]/g, '')}</h1>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

// kurzo-share on a port the OS picks, with a fresh database; its standard
// error goes to a file (a pipe could fill) that is read for the bound address.
async function startService() {
  const logFile = join(work, 'kurzo-share.log');
  const log = openSync(logFile, 'w');
  const child = spawn(kurzoShare, ['--listen', '127.0.0.1:0', '--db', join(work, 'links.sqlite3')], {
    stdio: ['ignore', 'ignore', log],
  });
  cleanups.push(() => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const kill = setTimeout(() => child.kill('SIGKILL'), 10_000);
    child.once('exit', () => { clearTimeout(kill); resolve(); });
    child.kill('SIGTERM');
  }));
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    const text = readFileSync(logFile, 'utf8');
    const bound = /listening on (127\.0\.0\.1:\d+)/.exec(text);
    if (bound) return `http://${bound[1]}`;
    if (child.exitCode !== null) throw new Error(`kurzo-share ended: ${text}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('kurzo-share did not say where it listens');
}

function decodeQr(pngFile) {
  return execFileSync(zbarimg, ['--quiet', '--raw', pngFile], { encoding: 'utf8', timeout: 20_000 }).trim();
}

async function main() {
  const landing = await startLanding();
  const service = await startService();
  const longLink = `${landing}/ziel/路径?q=一二三&x=1#frag`;

  const browser = await within(60_000, puppeteer.launch({
    executablePath: chromium,
    headless: false, // the flag below asks for the headless mode itself
    userDataDir: join(work, 'chromium-profile'),
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-proxy-server',
    ],
  }), 'starting chromium');
  cleanups.unshift(() => browser.close());
  const page = await browser.newPage();
  page.setDefaultTimeout(20_000);
  page.setDefaultNavigationTimeout(20_000);
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  // A page answered with an error status (the refusal below, the favicon
  // nobody serves) is logged as a failed load; anything else is a fault.
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console: ${message.text()}`);
    }
  });
  await browser.defaultBrowserContext().overridePermissions(service, ['clipboard-read', 'clipboard-write',
    'clipboard-sanitized-write']);

  // The page at "/": one field and one button, in Chinese.
  const home = await page.goto(`${service}/`);
  assert.equal(home.status(), 200);
  assert.equal(await page.$eval('html', (e) => e.lang), 'zh-CN');
  assert.equal(await page.$eval('#shorten', (e) => e.textContent), '生成短网址');

  await page.type('#url', longLink);
  await Promise.all([page.waitForNavigation(), page.click('#shorten')]);
  assert.equal(new URL(page.url()).pathname, '/new');
  const shortUrl = await page.$eval('#short', (e) => e.value);
  assert.match(shortUrl, new RegExp(`^${service}/[2-9A-HJ-NP-Za-km-z]{7}$`), 'a short link without look-alikes');
  assert.equal(await page.$eval('#short-link', (e) => e.href), shortUrl);

  // The copy button shows up (the script ran under the page's policy) and copies.
  await page.waitForSelector('#copy:not([hidden])');
  await page.click('#copy');
  await page.waitForFunction(() => document.querySelector('#copy').textContent === '已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shortUrl);

  // The QR code on the page, as the browser draws it, decodes to the short link.
  const qr = await page.$('#qr svg');
  assert.ok(qr, 'a QR code on the page');
  const shot = join(work, 'qr-on-page.png');
  await qr.screenshot({ path: shot });
  assert.equal(decodeQr(shot), shortUrl);
  // And so does the PNG the service serves for it.
  const code = new URL(shortUrl).pathname.slice(1);
  const png = await fetch(`${service}/${code}.png`);
  assert.equal(png.status, 200);
  assert.equal(png.headers.get('content-type'), 'image/png');
  const served = join(work, 'qr-served.png');
  writeFileSync(served, Buffer.from(await png.arrayBuffer()));
  assert.equal(decodeQr(served), shortUrl);

  // The short link leads to the test's own page.
  await page.goto(shortUrl);
  assert.equal(decodeURI(page.url()), longLink);
  assert.match(await page.$eval('#landed', (e) => e.textContent), /^到达了 \/ziel\//);

  // The preview shows where it goes and stays put.
  const preview = await page.goto(`${shortUrl}+`);
  assert.equal(preview.status(), 200);
  assert.equal(page.url(), `${shortUrl}+`);
  assert.equal(await page.$eval('#target', (e) => e.textContent), longLink);
  assert.equal(await page.$eval('#visits', (e) => e.textContent), '1');

  // A refusal comes back on the same page, with what was typed kept.
  await page.goto(`${service}/`);
  await page.type('#url', `http://${new URL(service).host}/loop`);
  await Promise.all([page.waitForNavigation(), page.click('#shorten')]);
  assert.match(await page.$eval('#error', (e) => e.textContent), /本服务自身/);
  assert.equal(await page.$eval('#url', (e) => e.value), `http://${new URL(service).host}/loop`);

  assert.deepEqual(problems, [], 'no script error and no policy violation');
}

let failed = false;
try {
  await main();
  console.log('browser test: the page at / works in Chromium');
} catch (error) {
  failed = true;
  console.error('browser test failed:', error);
} finally {
  for (const cleanup of cleanups) {
    try {
      await within(20_000, Promise.resolve(cleanup()), 'cleanup');
    } catch (error) {
      console.error('cleanup:', error.message);
    }
  }
  clearTimeout(overall);
}
process.exit(failed ? 1 : 0);
