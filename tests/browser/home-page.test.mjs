// The page at "/" of kurzo-share as a person uses it, in Debian's Chromium
// over the DevTools protocol: type a long link, press the button, read the
// short link, copy it, open it and land on this test's own loopback page,
// decode the QR code with zbarimg, and open the preview.
//
// node home-page.test.mjs KURZO_SHARE ZBARIMG CHROMIUM

import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  DesktopAgent, work, startLanding, startService, launchChromium, watchedPage, run,
} from './harness.mjs';

const [kurzoShare, zbarimg, chromium] = process.argv.slice(2);
if (!kurzoShare || !zbarimg || !chromium) {
  console.error('usage: node home-page.test.mjs KURZO_SHARE ZBARIMG CHROMIUM');
  process.exit(2);
}

function decodeQr(pngFile) {
  return execFileSync(zbarimg, ['--quiet', '--raw', pngFile], { encoding: 'utf8', timeout: 20_000 }).trim();
}

async function main() {
  const landing = await startLanding();
  const service = await startService(kurzoShare);
  const longLink = `${landing}/ziel/路径?q=一二三&x=1#frag`;

  const browser = await launchChromium(chromium);
  const problems = [];
  const page = await watchedPage(browser, problems);
  await page.setUserAgent(DesktopAgent);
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

  // The QR code on the page, as the browser draws it, decodes to the short link marked as a scan.
  const qr = await page.$('#qr svg');
  assert.ok(qr, 'a QR code on the page');
  const shot = join(work, 'qr-on-page.png');
  await qr.screenshot({ path: shot });
  assert.equal(decodeQr(shot), `${shortUrl}?_qr=1`);
  // And so does the PNG the service serves for it.
  const code = new URL(shortUrl).pathname.slice(1);
  const png = await fetch(`${service}/${code}.png`);
  assert.equal(png.status, 200);
  assert.equal(png.headers.get('content-type'), 'image/png');
  const served = join(work, 'qr-served.png');
  writeFileSync(served, Buffer.from(await png.arrayBuffer()));
  assert.equal(decodeQr(served), `${shortUrl}?_qr=1`);

  // The short link leads to the test's own page.
  await page.goto(shortUrl);
  assert.equal(decodeURI(page.url()), longLink);
  assert.match(await page.$eval('#landed', (e) => e.textContent), /^到达了 \/ziel\//);

  // The preview shows where it goes and stays put.
  const preview = await page.goto(`${shortUrl}+`);
  assert.equal(preview.status(), 200);
  assert.equal(page.url(), `${shortUrl}+`);
  assert.equal(await page.$eval('#target', (e) => e.textContent), longLink);
  // Its statistics are its owner's until made public: a link made here has none, so nobody sees them.
  assert.equal(await page.$('#visits'), null);
  assert.notEqual(await page.$('#stats-private'), null);

  // A refusal comes back on the same page, with what was typed kept.
  await page.goto(`${service}/`);
  await page.type('#url', `http://${new URL(service).host}/loop`);
  await Promise.all([page.waitForNavigation(), page.click('#shorten')]);
  assert.match(await page.$eval('#error', (e) => e.textContent), /本服务自身/);
  assert.equal(await page.$eval('#url', (e) => e.value), `http://${new URL(service).host}/loop`);

  assert.deepEqual(problems, [], 'no script error and no policy violation');
}

await run('browser test: the page at / works in Chromium', 150, main);
