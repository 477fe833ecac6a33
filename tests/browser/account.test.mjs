// The account page in Debian's Chromium: a new password (the old one asked),
// a key made (shown once, copied with script, selectable without) and
// revoked (then refused by the API), the second factor set up from its page,
// asked at sign-in, refused when wrong, turned off from the command line,
// and signing in with the password alone again. The codes come from Debian's
// oathtool, as an authenticator app would make them.
//
// node account.test.mjs KURZO_SHARE CHROMIUM OATHTOOL

import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { work, startService, launchChromium, run } from './harness.mjs';

const [kurzoShare, chromium, oathtool] = process.argv.slice(2);
if (!kurzoShare || !chromium || !oathtool) {
  console.error('usage: node account.test.mjs KURZO_SHARE CHROMIUM OATHTOOL');
  process.exit(2);
}
const db = join(work, 'links.sqlite3');

function command(args, input) {
  const done = spawnSync(kurzoShare, [...args, '--db', db], { input, encoding: 'utf8', timeout: 30_000 });
  assert.equal(done.status, 0, done.stderr);
  return done.stdout;
}

// The authenticator's code for Secret, Ahead seconds from now.
function codeOf(secret, ahead = 0) {
  const made = spawnSync(oathtool, ['--totp', '-b', '-N', `now + ${ahead} seconds`, secret],
    { encoding: 'utf8', timeout: 10_000 });
  assert.equal(made.status, 0, made.stderr);
  return made.stdout.trim();
}

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

async function signIn(page, service, password) {
  await page.goto(`${service}/login?next=%2Faccount`);
  await page.type('#name', 'alice');
  await page.type('#password', password);
  await submit(page, '#sign-in-button');
}

async function apiStatus(service, key) {
  const reply = await fetch(`${service}/api/v1/links`, { headers: { Authorization: `Bearer ${key}` } });
  return reply.status;
}

async function main() {
  command(['user', 'add', 'alice'], 'alice-password-1\n');
  const service = await startService(kurzoShare, ['--sign-ins-per-minute', '1000', '--sign-ins-burst', '1000']);
  const browser = await launchChromium(chromium);
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.setDefaultTimeout(20_000);
  page.setDefaultNavigationTimeout(20_000);

  // A new password, the old one asked.
  await signIn(page, service, 'alice-password-1');
  assert.equal(new URL(page.url()).pathname, '/account', 'sign-in goes on to the account');
  assert.equal(await page.$eval('#account-name', (e) => e.textContent), 'alice');
  assert.ok(await page.$('#current-session'), 'this session is marked');
  await page.type('#old', 'not-the-password');
  await page.type('#new', 'brand-new-pass');
  await page.type('#again', 'brand-new-pass');
  await submit(page, '#password-button');
  assert.match(await page.$eval('#error', (e) => e.textContent), /当前密码不正确/);
  await page.type('#old', 'alice-password-1');
  await page.type('#new', 'brand-new-pass');
  await page.type('#again', 'brand-new-pass');
  await submit(page, '#password-button');
  assert.match(await page.$eval('#notice', (e) => e.textContent), /请用新密码重新登录/);
  await page.goto(`${service}/account`);
  assert.equal(new URL(page.url()).pathname, '/login', 'the session ended with the old password');
  await signIn(page, service, 'alice-password-1');
  assert.equal(new URL(page.url()).pathname, '/login', 'the old password no longer signs in');
  await signIn(page, service, 'brand-new-pass');
  assert.equal(new URL(page.url()).pathname, '/account');

  // A key, shown once with a copy button, then revoked.
  await page.type('#key-name', '聊天机器人');
  await submit(page, '#key-button');
  const key = await page.$eval('#new-key', (e) => e.value);
  assert.match(key, /^kzk_/);
  assert.equal(await page.$eval('button[data-copy=new-key]', (e) => e.hidden), false, 'the copy button shows');
  await page.click('button[data-copy=new-key]');
  await page.waitForFunction(() => document.querySelector('button[data-copy=new-key]').textContent === '已复制');
  assert.equal(await apiStatus(service, key), 200);
  await submit(page, '#back');
  const listed = await page.$eval('#keys', (e) => e.textContent);
  assert.match(listed, /聊天机器人/);
  assert.ok(!(await page.content()).includes(key), 'the key is not shown again');
  await submit(page, '#keys button.danger');
  assert.equal(await page.$eval('#notice', (e) => e.textContent), '密钥已吊销。');
  assert.equal(await apiStatus(service, key), 401, 'the revoked key is refused');

  // Without script the key is still there to select, its copy button hidden.
  const bare = await context.newPage();
  await bare.setJavaScriptEnabled(false);
  await bare.goto(`${service}/account`);
  await bare.type('#key-name', 'no script');
  await submit(bare, '#key-button');
  assert.match(await bare.$eval('#new-key', (e) => e.value), /^kzk_/);
  assert.equal(await bare.$eval('#new-key', (e) => e.readOnly), true);
  assert.equal(await bare.$eval('button[data-copy=new-key]', (e) => e.hidden), true);
  await bare.close();

  // The second factor: the QR code and the secret, a wrong code refused, the right one switches it on.
  await page.goto(`${service}/account`);
  await submit(page, '#totp-start');
  assert.ok(await page.$('#totp-qr svg'), 'the QR code');
  const secret = await page.$eval('#totp-secret', (e) => e.value);
  assert.match(await page.$eval('#totp-uri', (e) => e.textContent), new RegExp(`^otpauth://totp/.*secret=${secret}`));
  await page.type('#confirm-code', '000000');
  await submit(page, '#totp-confirm');
  assert.match(await page.$eval('#error', (e) => e.textContent), /验证码不正确/);
  assert.equal(await page.$eval('#totp-secret', (e) => e.value), secret, 'the same secret again');
  await page.type('#confirm-code', codeOf(secret));
  await submit(page, '#totp-confirm');
  const recovery = (await page.$eval('#recovery-codes', (e) => e.value)).split('\n');
  assert.equal(recovery.length, 10);
  await submit(page, '#back');
  assert.equal(await page.$eval('#recovery-left', (e) => e.textContent), '10');
  await submit(page, '#end-all');
  assert.equal(new URL(page.url()).pathname, '/login', 'signed out everywhere');

  // Sign-in asks for the code after the password; a wrong one is refused.
  await signIn(page, service, 'brand-new-pass');
  assert.ok(await page.$('#second-step'), 'the code is asked');
  assert.equal((await page.cookies()).find((c) => c.name === 'kurzo_session'), undefined, 'no session yet');
  await page.type('#code', '000000');
  await submit(page, '#code-button');
  assert.match(await page.$eval('#error', (e) => e.textContent), /验证码不正确/);
  // The next step's code: the one that confirmed the set-up is spent.
  await page.type('#code', codeOf(secret, 30));
  await submit(page, '#code-button');
  assert.equal(new URL(page.url()).pathname, '/account', 'signed in with the code');
  assert.match(await page.$eval('#totp-state', (e) => e.textContent), /已开启/);

  // Off from the command line for a user locked out; the password alone signs in again.
  assert.match(command(['user', '2fa-off', 'alice']), /turned off/);
  await submit(page, '#end-all');
  await signIn(page, service, 'brand-new-pass');
  assert.equal(new URL(page.url()).pathname, '/account', 'no code asked');
  assert.match(await page.$eval('#totp-state', (e) => e.textContent), /未开启/);
  await context.close();
}

await run('browser test: the account page', 170, main);
