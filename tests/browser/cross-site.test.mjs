// A page of another site must not make links on kurzo-share through the
// visitor's browser: in Debian's Chromium, a page on another loopback port
// embeds share requests and /new as images and submits a form to /new; each
// is refused with 403, while the same share request opened directly works.
//
// node cross-site.test.mjs KURZO_SHARE CHROMIUM

import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { work, afterwards, startService, launchChromium, run } from './harness.mjs';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node cross-site.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}

const appKey = '0123456789abcdef0123456789abcdef';
const antiForgery = '4321';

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
  afterwards(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

async function main() {
  const service = await startService(kurzoShare, ['--app-key', appKey, '--anti-forgery', antiForgery]);
  const other = await startOtherSite(service);
  const browser = await launchChromium(chromium);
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

await run('cross-site test', 150, main);
