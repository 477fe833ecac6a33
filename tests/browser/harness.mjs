// What the browser tests share: bounded waits, kurzo-share on a port the OS
// picks with a fresh database, a landing page of the test's own, Debian's
// Chromium, and cleanups that run whatever happened.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, openSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

// Everything talks to loopback only; a proxy from the environment would send it elsewhere.
for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) {
  delete process.env[name];
}

// Chromium's own agent names it headless, which the service rightly takes for a
// crawler and leaves uncounted; the tests visit as the person they stand for.
export const DesktopAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36';
export const PhoneAgent = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/156.0 Mobile Safari/537.36';

export const work = mkdtempSync(join(tmpdir(), 'kurzo-browser-'));
const cleanups = [() => rmSync(work, { recursive: true, force: true })];

export function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Cleanup runs after the test, whatever happened (a server of the test's own, say).
export function afterwards(cleanup) {
  cleanups.push(cleanup);
}

// The page a short link should lead to, served by the test itself.
export async function startLanding() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><title>到达</title><h1 id="landed">到达了 ${req.url.replace(/[<&>"]/g, '')}</h1>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

// kurzo-share with a fresh database; its standard error goes to a file (a
// pipe could fill) that is read for the bound address.
export async function startService(kurzoShare, extraArgs = []) {
  const logFile = join(work, 'kurzo-share.log');
  const log = openSync(logFile, 'w');
  const child = spawn(kurzoShare, ['--listen', '127.0.0.1:0', '--db', join(work, 'links.sqlite3'), ...extraArgs], {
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

// ExtraArgs: more Chromium flags, such as --host-resolver-rules for names mapped to loopback.
export async function launchChromium(chromium, extraArgs = []) {
  const browser = await within(60_000, puppeteer.launch({
    executablePath: chromium,
    headless: false, // the flag below asks for the headless mode itself
    userDataDir: join(work, 'chromium-profile'),
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-proxy-server', ...extraArgs,
    ],
  }), 'starting chromium');
  cleanups.unshift(() => browser.close());
  return browser;
}

// A page that collects script errors and policy violations into Problems.
export async function watchedPage(browser, problems) {
  const page = await browser.newPage();
  page.setDefaultTimeout(20_000);
  page.setDefaultNavigationTimeout(20_000);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  // A page answered with an error status is logged as a failed load; anything else is a fault.
  page.on('console', (message) => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console: ${message.text()}`);
    }
  });
  return page;
}

// Thrown by a test that cannot run here: it ends with status 77 (skipped), cleanups done.
export class Skip extends Error {}

// Runs Main within Seconds, then every cleanup; the process's exit tells.
export async function run(name, seconds, main) {
  const overall = setTimeout(() => {
    console.error(`${name}: no end after ${seconds} s`);
    process.exit(1);
  }, seconds * 1000);
  let failed = false;
  let skipped = false;
  try {
    await main();
    console.log(`${name}: passed`);
  } catch (error) {
    if (error instanceof Skip) {
      skipped = true;
      console.log(`${name}: skipped, ${error.message}`);
    } else {
      failed = true;
      console.error(`${name} failed:`, error);
    }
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
  process.exit(failed ? 1 : skipped ? 77 : 0);
}
