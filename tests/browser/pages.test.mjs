// The home page's announcements, limits and errors, and a link's visit
// chart, in Debian's Chromium at a desktop and a phone width, and once more
// with JavaScript off.
//
// node pages.test.mjs KURZO_SHARE CHROMIUM

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  DesktopAgent, PhoneAgent, startLanding, startService, launchChromium, watchedPage, run, work,
} from './harness.mjs';

// A link's statistics are shown to everyone only once its owner (here the token's admin) makes them public.
const Token = 'pages-test-token-0123456789abcdef';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node pages.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}

const Widths = [
  { name: 'desktop', viewport: { width: 1280, height: 900 }, agent: DesktopAgent },
  { name: 'phone', viewport: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
    agent: PhoneAgent },
];

async function submit(page) {
  await Promise.all([page.waitForNavigation(), page.click('#shorten')]);
}

// Typing 2,000 characters one key at a time is slow; the field gets them at once.
async function fill(page, text) {
  await page.$eval('#url', (field, value) => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
}

async function homePage(page, service, landing, width) {
  await page.goto(`${service}/`);
  assert.equal(await page.$eval('link[rel=icon]', (e) => e.getAttribute('href')), '/favicon.svg');
  // The alias field is labelled and tells its rule, in the browser's message too.
  await page.click('details summary');
  assert.equal(await page.$eval('label[for=alias]', (e) => e.textContent), '自定义短码');
  await page.type('#alias', 'ab');
  assert.match(await page.$eval('#alias', (e) => e.validationMessage), /3 到 32 个字符/);
  await page.$eval('#alias', (e) => {
    e.value = '';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });

  // No scheme: said before it is made, then made with https.
  await page.type('#url', 'www.example.com/不带协议');
  assert.equal(await page.$eval('#url-scheme', (e) => e.textContent), '将按 https://www.example.com/不带协议 生成');
  await submit(page);
  assert.match(await page.$eval('#result', (e) => e.textContent), /https:\/\/www\.example\.com\//);

  // A 2,000-character Chinese link goes by POST, never in the URL.
  const chinese = `${landing}/${'长'.repeat(2000)}`;
  await page.goto(`${service}/`);
  await fill(page, chinese);
  await submit(page);
  assert.equal(new URL(page.url()).search, '', 'nothing of the link in the URL');
  assert.equal(await page.$eval('#result', (e) => e.getAttribute('role')), 'status');
  assert.equal(await page.$eval('#result', (e) => e.getAttribute('aria-live')), 'polite');
  // Focus on the short link; one Tab to "复制"; "已复制" goes back.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'short');
  await page.waitForSelector('#copy:not([hidden])');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'copy');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#copy').textContent === '已复制');
  await page.waitForFunction(() => document.querySelector('#copy').textContent === '复制', { timeout: 5000 });
  // The short link is never clipped.
  const fits = await page.$eval('#short', (e) => [e.scrollWidth, e.clientWidth]);
  assert.ok(fits[0] <= fits[1], `${width}: the short link fits its field (${fits[0]} of ${fits[1]})`);
  const pageFits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.ok(pageFits, `${width}: no sideways scrolling`);

  // Past the limit: refused with the limit named, and what was typed is kept.
  const tooLong = `${landing}/${'x'.repeat(9000)}`;
  await page.goto(`${service}/`);
  await fill(page, tooLong);
  await submit(page);
  assert.match(await page.$eval('#error', (e) => e.textContent), /太长/);
  assert.equal(await page.$eval('#url', (e) => e.value), tooLong);
  return page.$eval('#short', (e) => e.value).catch(() => null);
}

async function errorPage(page, service) {
  const missing = await page.goto(`${service}/NoSuchCode9`);
  assert.equal(missing.status(), 404);
  assert.match(missing.headers()['content-security-policy'], /frame-ancestors 'none'/);
  await Promise.all([page.waitForNavigation(), page.click('#back')]);
  assert.equal(new URL(page.url()).pathname, '/');
}

// Visits from this browser with a referrer (http: a browser sends none from https to http);
// the chart and tables show them once written.
async function visitChart(page, service, landing, width) {
  await page.goto(`${service}/`);
  await fill(page, `${landing}/counted-${width}`);
  await submit(page);
  const shortUrl = await page.$eval('#short', (e) => e.value);
  const opened = await fetch(`${service}/api/v1/links/${new URL(shortUrl).pathname.slice(1)}`, {
    method: 'PATCH',
    headers: { Authorization: `Bearer ${Token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ publicStats: true }),
  });
  assert.equal(opened.status, 200, `${width}: statistics made public`);
  for (let i = 0; i < 3; ++i) {
    await page.goto(shortUrl, { referer: 'http://news.example/item' });
    await page.waitForSelector('#landed');
  }
  const deadline = Date.now() + 10_000;
  let total = 0;
  while (Date.now() < deadline) {
    await page.goto(`${shortUrl}+`);
    total = await page.$$eval('#visit-chart rect.bar', (bars) =>
      bars.reduce((sum, bar) => sum + Number(bar.dataset.visits), 0));
    if (total === 3) break;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  assert.equal(total, 3, `${width}: three visits drawn`);
  assert.equal(await page.$$eval('#visit-chart rect.bar', (bars) => bars.length), 30);
  assert.match(await page.$eval('#top-referrers', (e) => e.textContent), /news\.example\s*3/);
  assert.match(await page.$eval('#top-browsers', (e) => e.textContent), /Chrome\s*3/);
  const chart = await page.$eval('#visit-chart', (e) => e.getBoundingClientRect().width);
  assert.ok(chart > 0 && chart <= page.viewport().width, `${width}: the chart fits (${chart})`);
  return shortUrl;
}

async function main() {
  const landing = await startLanding();
  const tokenFile = join(work, 'token');
  writeFileSync(tokenFile, `${Token}\n`, { mode: 0o600 });
  const service = await startService(kurzoShare, ['--api-token-file', tokenFile]);
  const browser = await launchChromium(chromium);
  const problems = [];

  for (const { name, viewport, agent } of Widths) {
    const page = await watchedPage(browser, problems);
    await page.setViewport(viewport);
    await page.setUserAgent(agent);
    await page.emulateTimezone('Asia/Shanghai');
    await homePage(page, service, landing, name);
    await errorPage(page, service);
    const shortUrl = await visitChart(page, service, landing, name);
    // With script, the time is the viewer's own.
    assert.doesNotMatch(await page.$eval('#created', (e) => e.textContent), /UTC/);
    await page.close();

    // Without JavaScript: the form, the result and the chart still work; times name their zone.
    const plain = await watchedPage(browser, problems);
    await plain.setJavaScriptEnabled(false);
    await plain.setViewport(viewport);
    await plain.setUserAgent(agent);
    await plain.goto(`${service}/`);
    await plain.type('#url', `${landing}/no-script-${name}`);
    await submit(plain);
    assert.match(await plain.$eval('#short', (e) => e.value), new RegExp(`^${service}/`));
    assert.equal(await plain.$eval('#copy', (e) => e.hidden), true, 'no copy button that cannot copy');
    await plain.goto(`${shortUrl}+`);
    assert.match(await plain.$eval('#created', (e) => e.textContent), /UTC$/);
    assert.equal(await plain.$$eval('#visit-chart rect.bar', (bars) => bars.length), 30);
    await plain.close();
  }
  assert.deepEqual(problems, [], 'no script error and no policy violation');
}

await run('browser test: home page and visit chart', 170, main);
