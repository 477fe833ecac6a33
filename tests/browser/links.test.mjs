// The signed-in viewer's pages: the list of links with its lines, one link's
// page with its chart, an edit and a deletion, in Debian's Chromium at a
// desktop and a phone width, and once more with JavaScript off.
//
// node links.test.mjs KURZO_SHARE CHROMIUM
//
// Signing in needs accounts and /login; a service without them answers
// /login with 404, and then this test is skipped (exit status 77).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import {
  DesktopAgent, PhoneAgent, Skip, work, startLanding, startService, launchChromium, watchedPage, run,
} from './harness.mjs';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node links.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}

const Widths = [
  { name: 'desktop', viewport: { width: 1280, height: 900 }, agent: DesktopAgent, script: true },
  { name: 'phone', viewport: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
    agent: PhoneAgent, script: true },
  { name: 'no script', viewport: { width: 1280, height: 900 }, agent: DesktopAgent, script: false },
];
const Password = 'browser-test-password';

// An admin of the test's own, made by the service's account command before it serves.
function addAccount(db) {
  const made = spawnSync(kurzoShare, ['user', 'add', 'tester', '--admin', '--db', db],
    { input: `${Password}\n`, encoding: 'utf8', timeout: 20_000 });
  assert.equal(made.status, 0, `user add: ${made.stderr}`);
}

async function signIn(page, service) {
  await page.goto(`${service}/login?next=%2Flinks`);
  await page.type('input[name=name]', 'tester');
  await page.type('input[type=password]', Password);
  await Promise.all([page.waitForNavigation(), page.click('form [type=submit]')]);
  assert.equal(new URL(page.url()).pathname, '/links', 'back where sign-in was asked for');
}

async function noSidewaysScroll(page, what) {
  const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.ok(fits, `${what}: no sideways scrolling`);
}

async function follow(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

async function makeLink(page, service, target) {
  await page.goto(`${service}/`);
  await page.type('#url', target);
  await follow(page, '#shorten');
  return (await page.$eval('#short', (e) => e.value)).split('/').pop();
}

async function walk(page, service, landing, width) {
  const target = `${landing}/${width.name.replace(/ /g, '-')}/<b>"引号"</b>/${'长'.repeat(300)}`;
  const code = await makeLink(page, service, target);

  // The list: the row, its whole target (cut only in looks), its line of 30 days.
  await page.goto(`${service}/links`);
  const row = `tr[data-code="${code}"]`;
  await page.waitForSelector(row);
  assert.equal(await page.$eval(`${row} .target`, (e) => e.textContent), target, 'the target, escaped, not cut');
  assert.equal(await page.$eval(`${row} .target`, (e) => getComputedStyle(e).textOverflow), 'ellipsis');
  // No visits yet: no line, which would read as a stray underline, but a plain 0.
  assert.equal(await page.$$eval(`${row} svg.spark polyline`, (l) => l.length), 0);
  assert.equal(await page.$eval(`${row} [aria-label="最近 30 天共 0 次访问"]`, (e) => e.textContent), '0');
  assert.equal(await page.$eval('label[for=q]', (e) => e.textContent), '搜索网址或短码');
  await noSidewaysScroll(page, `${width.name} list`);
  if (width.script) {
    // Focus shows: Tab reaches the search field, and its outline is drawn.
    await page.focus('#q');
    assert.notEqual(await page.$eval('#q', (e) => getComputedStyle(e).outlineStyle), 'none');
  }

  // One link: the copy field, the QR code, the chart and its tables.
  assert.match(await page.$eval(`${row} a.short`, (e) => e.href), new RegExp(`/${code}$`), 'the short link opens the link');
  await follow(page, `${row} a.manage`);
  assert.equal(new URL(page.url()).pathname, `/links/${code}`);
  assert.match(await page.$eval('#short', (e) => e.value), new RegExp(`/${code}$`));
  assert.equal(await page.$eval('#copy', (e) => e.hidden), !width.script, 'copy button only with script');
  assert.ok(await page.$eval('#qr', (e) => e.complete && e.naturalWidth > 0), 'the QR code loads');
  assert.ok(await page.$('#visit-chart'), 'the visits chart');
  assert.ok(await page.$('#top-referrers'), 'the referrers table');
  await noSidewaysScroll(page, `${width.name} link page`);

  // An edit: stored, and the page after it says so.
  await page.$eval('#tags', (e, tags) => { e.value = tags; }, `浏览器, ${width.name}`);
  await follow(page, '#save');
  assert.equal(new URL(page.url()).search, '?saved=1', 'a redirect after the post');
  assert.equal(await page.$eval('#notice', (e) => e.getAttribute('role')), 'status');
  assert.equal(await page.$eval('#notice', (e) => e.textContent), '已保存。');
  assert.deepEqual((await page.$eval('#tags', (e) => e.value)).split(', ').sort(), [width.name, '浏览器'].sort());
  await page.goto(`${service}/links?tag=${encodeURIComponent(width.name)}`);
  assert.deepEqual(await page.$$eval('tr[data-code]', (l) => l.map((e) => e.dataset.code)), [code]);

  // A deletion: asked first, then done and said.
  await page.goto(`${service}/links/${code}`);
  await follow(page, '#delete');
  assert.equal(new URL(page.url()).pathname, `/links/${code}/delete`);
  await follow(page, '#confirm');
  assert.equal(new URL(page.url()).pathname, '/links');
  assert.match(await page.$eval('#notice', (e) => e.textContent), new RegExp(`已删除短网址 ${code}`));
  assert.equal(await page.$(row), null);
}

await run('links', 180, async () => {
  const db = join(work, 'links.sqlite3');
  const service = await startService(kurzoShare);
  const login = await fetch(`${service}/login`);
  if (login.status === 404) throw new Skip('this service has no /login to sign in with');
  addAccount(db);
  const landing = await startLanding();
  const browser = await launchChromium(chromium);
  for (const width of Widths) {
    const problems = [];
    const context = await browser.createBrowserContext();
    const page = await watchedPage(context, problems);
    await page.setViewport(width.viewport);
    await page.setUserAgent(width.agent);
    await page.setJavaScriptEnabled(width.script);
    await signIn(page, service);
    await walk(page, service, landing, width);
    assert.deepEqual(problems, [], `${width.name}: no script errors or policy violations`);
    await context.close();
  }
});
