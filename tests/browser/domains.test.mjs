// Two domains in Debian's Chromium, both names mapped to the service on
// loopback: a link made on the home page of the first for the second is
// written with the second's name, leads to the test's own page from there,
// and is unknown on the first.
//
// node domains.test.mjs KURZO_SHARE CHROMIUM

import assert from 'node:assert/strict';
import { DesktopAgent, startLanding, startService, launchChromium, watchedPage, run } from './harness.mjs';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node domains.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}

async function main() {
  const landing = await startLanding();
  const service = await startService(kurzoShare, ['--domain', 'a.example', '--domain', 'b.example']);
  const at = new URL(service).host;
  // Every request for either name goes to the service, on whatever port the URL says. Over plain
  // HTTP on these names Chromium sends no Sec-Fetch-Site: the service knows its own form by its Origin.
  const browser = await launchChromium(chromium, [
    `--host-resolver-rules=MAP a.example ${at},MAP b.example ${at}`,
  ]);
  const problems = [];
  const page = await watchedPage(browser, problems);
  await page.setUserAgent(DesktopAgent);

  const home = await page.goto('http://a.example/');
  assert.equal(home.status(), 200);
  // The choice is labelled and starts at the domain the page was asked on.
  assert.equal(await page.$eval('label[for="domain"]', (e) => e.textContent), '短网址的域名');
  assert.equal(await page.$eval('#domain', (e) => e.value), 'a.example');
  assert.deepEqual(await page.$$eval('#domain option', (all) => all.map((e) => e.value)), ['a.example', 'b.example']);

  await page.select('#domain', 'b.example');
  await page.type('#url', `${landing}/ziel/b`);
  await Promise.all([page.waitForNavigation(), page.click('#shorten')]);
  if (!(await page.$('#short'))) throw new Error(`no short link: ${await page.$eval('#error', (e) => e.textContent).catch(() => '')}`);
  const shortUrl = await page.$eval('#short', (e) => e.value);
  assert.match(shortUrl, /^http:\/\/b\.example\/[2-9A-HJ-NP-Za-km-z]{7}$/);
  assert.equal(await page.$eval('#domain', (e) => e.value), 'b.example', 'the next link is on the same domain');

  await Promise.all([page.waitForNavigation(), page.click('#short-link')]);
  assert.equal(page.url(), `${landing}/ziel/b`);
  assert.match(await page.$eval('#landed', (e) => e.textContent), /^到达了 \/ziel\/b/);

  const elsewhere = await page.goto(shortUrl.replace('b.example', 'a.example'));
  assert.equal(elsewhere.status(), 404, "b's code is unknown on a");
  assert.deepEqual(problems, []);
}

run('domains', 150, main);
