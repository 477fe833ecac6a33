// Signing in and out in Debian's Chromium, at desktop and phone widths and
// once without JavaScript: a wrong password is refused without saying which
// part was wrong, the right one leads home with the account named, and
// signing out ends it. Each round in a fresh browser context, so no cookie
// carries over.
//
// node sign-in.test.mjs KURZO_SHARE CHROMIUM

import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { work, startService, launchChromium, run, DesktopAgent, PhoneAgent } from './harness.mjs';

const [kurzoShare, chromium] = process.argv.slice(2);
if (!kurzoShare || !chromium) {
  console.error('usage: node sign-in.test.mjs KURZO_SHARE CHROMIUM');
  process.exit(2);
}

const Rounds = [
  { name: 'desktop', viewport: { width: 1280, height: 900 }, agent: DesktopAgent, script: true },
  { name: 'phone', viewport: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 },
    agent: PhoneAgent, script: true },
  { name: 'no script', viewport: { width: 390, height: 844 }, agent: PhoneAgent, script: false },
];

async function signIn(page, service, password) {
  await page.goto(`${service}/login`);
  await page.type('#name', 'alice');
  await page.type('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('#sign-in-button')]);
}

async function fitsTheWidth(page, what) {
  const [scroll, inner] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(scroll <= inner, `${what}: ${scroll} px wide in ${inner}`);
}

async function main() {
  const made = spawnSync(kurzoShare, ['user', 'add', 'alice', '--db', join(work, 'links.sqlite3')],
    { input: 'alice-password-1\n', encoding: 'utf8', timeout: 30_000 });
  assert.equal(made.status, 0, made.stderr);
  const service = await startService(kurzoShare);
  const browser = await launchChromium(chromium);

  for (const { name, viewport, agent, script } of Rounds) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    page.setDefaultTimeout(20_000);
    page.setDefaultNavigationTimeout(20_000);
    await page.setJavaScriptEnabled(script);
    await page.setViewport(viewport);
    await page.setUserAgent(agent);

    await page.goto(`${service}/`);
    await Promise.all([page.waitForNavigation(), page.click('#sign-in-link')]);
    assert.equal(new URL(page.url()).pathname, '/login', `${name}: the home page leads to signing in`);
    await signIn(page, service, 'not-the-password');
    assert.equal(new URL(page.url()).pathname, '/login', name);
    assert.equal(await page.$eval('#error', (e) => e.textContent), '账户名或密码不正确。', name);
    assert.equal(await page.$eval('#name', (e) => e.value), 'alice', `${name}: the name is kept`);
    assert.equal(await page.$eval('label[for=password]', (e) => e.textContent), '密码');
    await fitsTheWidth(page, `${name} sign-in page`);

    await signIn(page, service, 'alice-password-1');
    assert.equal(new URL(page.url()).pathname, '/', name);
    assert.equal(await page.$eval('#signed-in-name', (e) => e.textContent), 'alice', name);
    const cookies = await page.cookies();
    const session = cookies.find((c) => c.name === 'kurzo_session');
    assert.ok(session && session.httpOnly && session.sameSite === 'Lax', `${name}: ${JSON.stringify(session)}`);
    await fitsTheWidth(page, `${name} home page signed in`);

    await Promise.all([page.waitForNavigation(), page.click('#sign-out-button')]);
    assert.equal(new URL(page.url()).pathname, '/login', name);
    assert.ok(await page.$('#sign-in'), `${name}: the form again`);
    await page.goto(`${service}/`);
    assert.equal(await page.$('#signed-in-name'), null, `${name}: signed out`);
    await context.close();
  }
}

await run('browser test: signing in and out', 170, main);
