// A page of another site must not make links on kurzo-share through the
// visitor's browser: in Debian's Chromium, a page on another loopback port
// embeds share requests and /new as images and submits a form to /new; each
// is refused with 403, while the same share request opened directly works.
//
// node cross-site.test.mjs KURZO_SHARE CHROMIUM

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, openSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node cross-site.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}
for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) {
  delete process.env[name];
}

const appKey = '0123456789abcdef0123456789abcdef';
const antiForgery = '4321';
const work = mkdtempSync(join(tmpdir(), 'kurzo-cross-site-'));
const cleanups = [() => rmSync(work, { recursive: true, force: true })];
const overall = setTimeout(() => {
  console.error('cross-site test: no end after 150 s');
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

async function startService() {
  const logFile = join(work, 'kurzo-share.log');
  const log = openSync(logFile, 'w');
  const child = spawn(kurzoShare, ['--listen', '127.0.0.1:0', '--db', join(work, 'links.sqlite3'),
    '--app-key', appKey, '--anti-forgery', antiForgery], { stdio: ['ignore', 'ignore', log] });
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

const shareOf = (service, n) => `${service}/index.php?c=share&a=index&title=&url=` +
  encodeURIComponent(`https://example.com/${n}`) + `&appkey=${appKey}&site=&pic=&g_tk=${antiForgery}`;
const newOf = (service, n) => `${service}/new?url=` + encodeURIComponent(`https://example.com/new${n}`);

// The other site: images pointing at the service and a form that goes there.
async function startOtherSite(service) {
  const images = [1, 2, 3].map((n) => `<img src="${shareOf(service, n)}"><img src="${newOf(service, n)}">`).join('');
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><title>别的网站</title>${images}` +
      `<form id="f" action="${service}/new" method="get"><input name="url" value="https://example.com/form"></form>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

async function main() {
  const service = await startService();
  const other = await startOtherSite(service);
  const browser = await within(60_000, puppeteer.launch({
    executablePath: chromium,
    headless: false, // the flag below asks for the headless mode itself
    userDataDir: join(work, 'chromium-profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-proxy-server'],
  }), 'starting chromium');
  cleanups.unshift(() => browser.close());
  const page = await browser.newPage();
  page.setDefaultTimeout(20_000);
  page.setDefaultNavigationTimeout(20_000);

  // The service's request log says what each request was answered; the
  // image requests' answers are not the page's to see.
  const logged = () => [...readFileSync(join(work, 'kurzo-share.log'), 'utf8')
    .matchAll(/ GET \/(index\.php|new) (\d{3})$/gm)].map((m) => `${m[1]} ${m[2]}`);
  await page.goto(`${other}/`, { waitUntil: 'load' });
  // The log is written in batches a few times a second: wait for all six lines, within a bound.
  let answered = logged();
  for (const until = Date.now() + 10_000; answered.length < 6 && Date.now() < until; answered = logged())
    await new Promise((done) => setTimeout(done, 50));
  assert.equal(answered.length, 6, `every image was asked for: ${answered}`);
  for (const line of answered) assert.match(line, / 403$/);

  const submitted = await Promise.all([page.waitForNavigation(), page.$eval('#f', (form) => form.submit())]);
  assert.equal(submitted[0].status(), 403);
  assert.match(await page.$eval('body', (e) => e.textContent), /其他网站/);

  // Opened directly, as a person pastes it, the same request makes its link.
  const direct = await page.goto(shareOf(service, 1));
  assert.equal(direct.status(), 200);
  assert.ok(await page.$('input[name="shorturl"]'), 'the share page holds the short link');
}

let failed = false;
try {
  await main();
  console.log('cross-site test: other sites\' pages make no links');
} catch (error) {
  failed = true;
  console.error('cross-site test failed:', error);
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
