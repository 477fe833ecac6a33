// The header, the table of links and its bulk work, a link's page and the
// selection's export, in Debian's Chromium at 1280 and 390 px, light and
// dark; axe-core (injected into each page) finds no serious or critical
// violation on any of them. With KURZO_SHOTS=DIR set, screenshots of /links
// and a link's page in each look are saved there.
//
// node table.test.mjs KURZO_SHARE CHROMIUM

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import {
  DesktopAgent, PhoneAgent, Skip, work, startService, launchChromium, watchedPage, run,
} from './harness.mjs';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node table.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const shots = process.env.KURZO_SHOTS;

const Looks = [];
for (const [width, viewport, agent] of [
  ['1280', { width: 1280, height: 900 }, DesktopAgent],
  ['390', { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 }, PhoneAgent],
]) {
  for (const scheme of ['light', 'dark']) Looks.push({ name: `${width}-${scheme}`, viewport, agent, scheme });
}
const Password = 'browser-test-password';

function addAccount(db, name, admin) {
  const made = spawnSync(kurzoShare, ['user', 'add', name, ...(admin ? ['--admin'] : []), '--db', db],
    { input: `${Password}\n`, encoding: 'utf8', timeout: 20_000 });
  assert.equal(made.status, 0, `user add: ${made.stderr}`);
}

function addKey(db, name) {
  const made = spawnSync(kurzoShare, ['key', 'create', name, '--db', db], { encoding: 'utf8', timeout: 20_000 });
  assert.equal(made.status, 0, `key create: ${made.stderr}`);
  return /kzk_[A-Za-z0-9_-]+/.exec(made.stdout)[0];
}

async function follow(page, action) {
  await Promise.all([page.waitForNavigation(), action]);
}

async function accessible(page, what) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => (await window.axe.run(document)).violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`));
  assert.deepEqual(found, [], `${what}: axe-core's serious and critical findings`);
}

async function noSidewaysScroll(page, what) {
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `${what}: no sideways scrolling`);
}

const rows = (page) => page.$$eval('tr[data-code]', (l) => l.map((e) => e.dataset.code));

async function walk(page, service, look, api, key) {
  const prefix = look.name.replace('-', '');
  // Links of this look's own, made through the API: three to work on, visits to sort by.
  const codes = ['a', 'b', 'c', 'd'].map((x) => `${prefix}-${x}`);
  for (const code of codes) {
    const made = await api('POST', '/api/v1/links', { url: `https://example.com/${code}/${'长'.repeat(80)}`, alias: code, tags: [prefix] }, key);
    assert.equal(made.status, 201);
  }
  for (let i = 0; i < 3; ++i) await fetch(`${service}/${codes[3]}`, { redirect: 'manual' });

  // The header: the ways around, a skip link first, signing out a quiet form.
  await page.goto(`${service}/links?tag=${prefix}`);
  assert.deepEqual(await page.$$eval('header.site nav a', (l) => l.map((a) => a.getAttribute('href'))),
    ['/', '/links', '/account', '/admin/accounts']);
  assert.equal(await page.$eval('header.site nav a[aria-current=page]', (a) => a.textContent), '我的短网址');
  assert.equal(await page.title(), '我的短网址 · Kurzo');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  assert.notEqual(await page.$eval('.skip', (e) => getComputedStyle(e).outlineStyle), 'none', 'focus is drawn');
  assert.notEqual(await page.$eval('#sign-out-button', (e) => getComputedStyle(e).backgroundColor),
    await page.$eval('#search', (e) => getComputedStyle(e).backgroundColor), 'signing out is not the main action');
  const dark = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
  assert.equal(dark, look.scheme === 'dark');

  // The table: the total, sorting in the store, rows that stay one height.
  assert.match(await page.$eval('#links caption', (e) => e.textContent), /^共 4 个短网址，第 1 页。$/);
  // Made within a second or two: newest first, then by code; all four either way.
  assert.deepEqual((await rows(page)).sort(), codes);
  await follow(page, page.click('#sort-visits'));
  const sorted = page.url();
  // Visits are written in batches: the store sorts them once they are in, within a bound.
  for (const deadline = Date.now() + 20_000; (await rows(page))[0] !== codes[3] && Date.now() < deadline;) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    await page.goto(sorted);
  }
  assert.equal((await rows(page))[0], codes[3], 'most visited first');
  assert.equal(await page.$eval('th[aria-sort] a', (e) => e.id), 'sort-visits');
  await follow(page, page.click('#sort-code'));
  assert.deepEqual(await rows(page), codes);
  assert.ok(await page.$eval(`tr[data-code="${codes[0]}"] .target`, (e) => e.scrollWidth > e.clientWidth), 'target on one line');
  assert.equal(await page.$eval(`tr[data-code="${codes[0]}"] .target`, (e) => e.title.endsWith('长')), true, 'whole target on hover');
  const heading = await page.$eval('h1', (e) => e.getClientRects().length);
  assert.equal(heading, 1, 'the heading on one line');
  const newLink = await page.$eval('#new-link', (e) => e.getClientRects().length);
  assert.equal(newLink, 1, '新建短网址 unbroken');
  await noSidewaysScroll(page, `${look.name} /links`);
  await accessible(page, `${look.name} /links`);
  if (shots) await page.screenshot({ path: join(shots, `links-${look.name}.png`), fullPage: true });

  // A bulk tag of three, asked first, then done in one request.
  for (const code of codes.slice(0, 3)) await page.click(`tr[data-code="${code}"] input[type=checkbox]`);
  await page.type('#bulk-tags', '团队，共享');
  await follow(page, page.click('#bulk-tag'));
  assert.equal(await page.$eval('h1', (e) => e.textContent), '给这些短网址加上标签？');
  assert.equal(await page.$$eval('#ask-links li', (l) => l.length), 3);
  await accessible(page, `${look.name} bulk ask`);
  await follow(page, page.click('#confirm'));
  assert.equal(await page.$eval('#notice', (e) => e.textContent), '已给 3 个短网址加上标签。');
  await page.goto(`${service}/links?tag=${encodeURIComponent('团队')}&q=${prefix}`);
  assert.deepEqual((await rows(page)).sort(), codes.slice(0, 3));

  // A bulk delete of the same three.
  await page.goto(`${service}/links?tag=${prefix}&sort=code`);
  for (const code of codes.slice(0, 3)) await page.click(`tr[data-code="${code}"] input[type=checkbox]`);
  await follow(page, page.click('#bulk-delete'));
  assert.equal(await page.$eval('h1', (e) => e.textContent), '删除这些短网址？');
  await follow(page, page.click('#confirm'));
  assert.equal(await page.$eval('#notice', (e) => e.textContent), '已删除 3 个短网址。');
  assert.deepEqual(await rows(page), [codes[3]]);
  assert.match(await page.$eval('#links caption', (e) => e.textContent), /^共 1 个短网址/);

  // The selection's export: the form's own fields with the session's cookie, as the browser sends
  // it to download (the page's policy lets no script of its own fetch).
  const fields = await page.$$eval('#selection input[type=hidden]', (l) => l.map((e) => [e.name, e.value]));
  const cookie = (await page.cookies()).map((c) => `${c.name}=${c.value}`).join('; ');
  const body = new URLSearchParams([...fields, ['action', 'export'], ['code', codes[3]]]);
  const reply = await fetch(`${service}/links`, {
    method: 'POST', body, headers: { cookie, origin: service }, signal: AbortSignal.timeout(20_000),
  });
  const exported = { type: reply.headers.get('content-type'), text: await reply.text() };
  assert.match(exported.type, /^text\/csv/);
  assert.equal(exported.text.split('\r\n').filter((l) => l).length, 2);
  assert.ok(exported.text.includes(`\r\n${codes[3]},`));

  // A link's page, from the row's second link.
  await follow(page, page.click(`tr[data-code="${codes[3]}"] a.manage`));
  assert.equal(await page.title(), '管理短网址 · Kurzo');
  await noSidewaysScroll(page, `${look.name} link page`);
  await accessible(page, `${look.name} link page`);
  if (shots) await page.screenshot({ path: join(shots, `link-${look.name}.png`), fullPage: true });

  // The home page and the sign-in page carry the header too.
  await page.goto(`${service}/`);
  assert.equal(await page.$eval('header.site nav a[aria-current=page]', (a) => a.textContent), '首页');
  await accessible(page, `${look.name} /`);
}

await run('table', 190, async () => {
  const db = join(work, 'links.sqlite3');
  const service = await startService(kurzoShare);
  const login = await fetch(`${service}/login`);
  if (login.status === 404) throw new Skip('this service has no /login to sign in with');
  addAccount(db, 'tester', true);
  const key = addKey(db, 'tester');
  const api = async (method, path, body, bearer) => {
    const reply = await fetch(`${service}${path}`, {
      method, body: JSON.stringify(body), signal: AbortSignal.timeout(20_000),
      headers: { authorization: `Bearer ${bearer}`, 'content-type': 'application/json' },
    });
    return { status: reply.status, json: await reply.json() };
  };
  const browser = await launchChromium(chromium);
  for (const look of Looks) {
    const problems = [];
    const context = await browser.createBrowserContext();
    const page = await watchedPage(context, problems);
    await page.setViewport(look.viewport);
    await page.setUserAgent(look.agent);
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: look.scheme }]);
    await page.goto(`${service}/login?next=%2Flinks`);
    await page.type('input[name=name]', 'tester');
    await page.type('input[type=password]', Password);
    await follow(page, page.click('form [type=submit]'));
    await walk(page, service, look, api, key);
    // Signing out says so.
    await follow(page, page.click('#sign-out-button'));
    assert.equal(await page.$eval('#notice', (e) => e.textContent), '你已退出登录。');
    assert.deepEqual(problems, [], `${look.name}: no script errors or policy violations`);
    await context.close();
  }
});
