// The JSON API of a real kurzo-share (loopback, a port the OS picks, a fresh
// database) against its own OpenAPI description: the description must pass
// a real validator, and every answer below must be one it describes, with a
// body that fits its schema. An answer it does not describe fails the test.
//   node openapi.test.mjs KURZO_SHARE

import { spawn, spawnSync } from 'node:child_process';
import { get } from 'node:http';
import { mkdtempSync, rmSync, writeFileSync, openSync, readFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import SwaggerParser from '@apidevtools/swagger-parser';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const [kurzoShare] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'kurzo-api-'));
const token = 'openapi-test-token-0123456789abcdef';
const cleanups = [];

async function startService() {
  const tokenFile = join(work, 'token');
  writeFileSync(tokenFile, `${token}\n`);
  chmodSync(tokenFile, 0o600);
  const logFile = join(work, 'kurzo-share.log');
  const log = openSync(logFile, 'w');
  const child = spawn(kurzoShare, ['--listen', '127.0.0.1:0', '--db', join(work, 'links.sqlite3'),
    '--api-token-file', tokenFile, '--cors-origin', 'https://app.example', '--no-webhooks'], { stdio: ['ignore', 'ignore', log] });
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

// Checks each answer against the operation of the description it belongs to.
class Checker {
  constructor(described) {
    this.doc = described;
    this.ajv = new Ajv2020({ strict: false, allErrors: true });
    addFormats(this.ajv);
    this.checked = 0;
  }

  check(method, template, status, contentType, body) {
    const operation = this.doc.paths[template]?.[method.toLowerCase()];
    assert.ok(operation, `${method} ${template} is not described`);
    const response = operation.responses[String(status)];
    assert.ok(response, `${method} ${template} answered ${status}, which the description does not list`);
    const media = response.content?.['application/json'];
    assert.ok(media, `${method} ${template} ${status}: no JSON described`);
    assert.match(contentType ?? '', /^application\/json/, `${method} ${template} ${status}: ${contentType}`);
    const validate = this.ajv.compile(media.schema);
    assert.ok(validate(body), `${method} ${template} ${status}: ${JSON.stringify(validate.errors)}\n${JSON.stringify(body)}`);
    this.checked += 1;
  }

  // A streamed export: its media type must be described; NDJSON's every line fits its schema.
  checkExport(template, status, contentType, text) {
    const response = this.doc.paths[template]?.get?.responses[String(status)];
    assert.ok(response, `GET ${template} answered ${status}, which the description does not list`);
    const type = (contentType ?? '').split(';')[0];
    const media = response.content?.[type];
    assert.ok(media, `GET ${template} ${status}: ${contentType} is not described`);
    if (type === 'application/x-ndjson') {
      const validate = this.ajv.compile(media.schema);
      const lines = text.split('\n').filter((line) => line !== '');
      for (const line of lines)
        assert.ok(validate(JSON.parse(line)), `${template}: ${JSON.stringify(validate.errors)}\n${line}`);
      this.checked += 1;
      return lines.map((line) => JSON.parse(line));
    }
    this.checked += 1;
    return text.split('\r\n').filter((line) => line !== '');
  }
}

// The description on a connection of its own that closes after it: the
// validator below holds the event loop for seconds on a loaded machine, long
// enough for the service to close an idle kept connection (after its 5 s)
// before this process has read that close, and fetch would send the next
// request on it.
function description(base) {
  return new Promise((resolve, reject) => {
    const request = get(`${base}/api/v1/openapi.json`, { agent: false, timeout: 20_000 }, (reply) => {
      let text = '';
      reply.setEncoding('utf8');
      reply.on('data', (piece) => { text += piece; });
      reply.on('end', () => { try { resolve(JSON.parse(text)); } catch (error) { reject(error); } });
      reply.on('error', reject);
    });
    request.on('timeout', () => request.destroy(new Error('no description within 20 s')));
    request.on('error', reject);
  });
}

async function main() {
  const base = await startService();
  const raw = await description(base);
  assert.equal(raw.openapi, '3.1.0');
  await SwaggerParser.validate(structuredClone(raw));
  const checker = new Checker(await SwaggerParser.dereference(structuredClone(raw)));

  const auth = { authorization: `Bearer ${token}`, 'content-type': 'application/json' };
  const call = async (method, path, template, body, headers = auth) => {
    const reply = await fetch(`${base}${path}`, {
      method, headers, body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
      redirect: 'manual', signal: AbortSignal.timeout(20_000),
    });
    const json = await reply.json();
    checker.check(method, template, reply.status, reply.headers.get('content-type'), json);
    return { status: reply.status, json };
  };
  const links = '/api/v1/links';
  const one = '/api/v1/links/{code}';
  const soon = new Date(Date.now() + 3_600_000).toISOString();

  assert.equal((await call('POST', links, links, { url: 'https://example.com/a', alias: 'api-a' })).status, 201);
  assert.equal((await call('POST', links, links, { url: 'https://example.com/plain' })).status, 201);
  assert.equal((await call('POST', links, links, { url: 'https://example.com/plain' })).status, 200);
  const ruled = await call('POST', links, links, {
    url: 'https://example.com/b', tags: ['docs', 'zh'], expiresAt: soon, maxVisits: 10, password: 'long enough',
    redirectStatus: 307, forwardQuery: true,
  });
  assert.equal(ruled.status, 201);
  assert.equal(ruled.json.passwordProtected, true);
  assert.equal('password' in ruled.json, false);
  const code = ruled.json.code;

  assert.equal((await call('GET', `${links}/${code}`, one)).json.redirectStatus, 307);
  const edited = await call('PATCH', `${links}/${code}`, one, { url: 'https://example.com/c', maxVisits: null, password: null });
  assert.equal(edited.json.longUrl, 'https://example.com/c');
  assert.equal(edited.json.passwordProtected, false);
  const page = await call('GET', `${links}?limit=1&tag=docs`, links);
  assert.equal(page.json.links.length, 1);
  assert.equal(page.json.nextCursor, null);
  const first = await call('GET', `${links}?limit=1`, links);
  assert.notEqual(first.json.nextCursor, null);
  await call('GET', `${links}?limit=1&cursor=${encodeURIComponent(first.json.nextCursor)}`, links);

  // Refusals, each with its stable code.
  const refusals = [
    ['POST', links, links, { url: 'https://example.com/x', expires: 'soon' }, auth, 422, 'unknown_field'],
    ['POST', links, links, { url: `https://example.com/${'a'.repeat(9000)}` }, auth, 422, 'url_too_long'],
    ['POST', links, links, { url: 'https://example.com/y', alias: 'api-a' }, auth, 409, 'alias_taken'],
    ['POST', links, links, { url: 'https://example.com/z' }, { 'content-type': 'application/json' }, 401, 'unauthorized'],
    ['POST', links, links, ' '.repeat(17 * 1024), auth, 413, 'body_too_large'],
    ['POST', links, links, { url: 'https://example.com/z', maxVisits: 0 }, auth, 422, 'invalid_max_visits'],
    ['PATCH', `${links}/${code}`, one, { redirectStatus: 303 }, auth, 422, 'invalid_redirect_status'],
    ['PATCH', `${links}/nothing-here`, one, { tags: [] }, auth, 404, 'link_not_found'],
    ['GET', `${links}?limit=0`, links, undefined, auth, 400, 'invalid_limit'],
    ['GET', links, links, undefined, {}, 401, 'unauthorized'],
    ['GET', `${links}/nothing-here`, one, undefined, auth, 404, 'link_not_found'],
    ['GET', `${links}/${code}?domain=nowhere.example`, one, undefined, auth, 422, 'unknown_domain'],
    ['DELETE', `${links}/${code}?domain=nowhere.example`, one, undefined, auth, 422, 'unknown_domain'],
  ];
  // A key held to links:read, made by the command, refused the rest by the scope it lacks.
  const command = (args, input) => {
    const run = spawnSync(kurzoShare, [...args, '--db', join(work, 'links.sqlite3')],
      { input, encoding: 'utf8', timeout: 20_000 });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim();
  };
  command(['user', 'add', 'reader'], 'reader-password-1\n');
  const reader = { authorization: `Bearer ${command(['key', 'create', 'reader', '--scope', 'links:read'])}`,
    'content-type': 'application/json' };
  const maker = { authorization: `Bearer ${command(['key', 'create', 'reader', '--scope', 'links:create'])}`,
    'content-type': 'application/json' };
  refusals.push(
    ['POST', links, links, { url: 'https://example.com/r' }, reader, 403, 'scope_missing'],
    ['PATCH', `${links}/${code}`, one, { tags: [] }, reader, 403, 'scope_missing'],
    ['DELETE', `${links}/${code}`, one, undefined, reader, 403, 'scope_missing'],
    ['GET', links, links, undefined, maker, 403, 'scope_missing'],
    ['GET', `${links}/${code}`, one, undefined, maker, 403, 'scope_missing'],
  );
  for (const [method, path, template, body, headers, status, codeName] of refusals) {
    const reply = await call(method, path, template, body, headers);
    assert.equal(reply.status, status, `${method} ${path}`);
    assert.equal(reply.json.code, codeName, `${method} ${path}`);
    if (codeName === 'scope_missing')
      assert.ok(['links:create', 'links:edit', 'links:read'].includes(reply.json.scope), JSON.stringify(reply.json));
  }

  // Webhooks (none is sent: --no-webhooks): registered with the secret shown once, listed, read,
  // the delivery log, a redelivery, a resume, refusals, and the endpoint removed.
  const hooks = '/api/v1/webhooks';
  const hook = '/api/v1/webhooks/{id}';
  const made = await call('POST', hooks, hooks, { url: 'https://hooks.example/in', events: ['link.created', 'link.visited'] });
  assert.equal(made.status, 201);
  assert.match(made.json.secret, /^whsec_/);
  const hookId = made.json.id;
  assert.equal((await call('GET', hooks, hooks)).json.items.length, 1);
  assert.equal('secret' in (await call('GET', `${hooks}/${hookId}`, hook)).json, false);
  assert.equal((await call('POST', links, links, { url: 'https://example.com/hooked' })).status, 201);
  const hookLog = await call('GET', `${hooks}/${hookId}/deliveries`, `${hook}/deliveries`);
  assert.equal(hookLog.json.items.length, 1);
  assert.equal(hookLog.json.items[0].type, 'link.created');
  assert.equal(hookLog.json.items[0].state, 'pending');
  const redeliver = `${hook}/deliveries/{delivery}/redeliver`;
  assert.equal((await call('POST', `${hooks}/${hookId}/deliveries/${hookLog.json.items[0].id}/redeliver`, redeliver)).status, 202);
  assert.equal((await call('POST', `${hooks}/${hookId}/resume`, `${hook}/resume`)).json.paused, false);
  const hookRefusals = [
    ['POST', hooks, hooks, { url: 'http://hooks.example/in', events: ['link.created'] }, 422, 'invalid_webhook'],
    ['POST', hooks, hooks, { url: 'https://hooks.example/in', events: ['link.exploded'] }, 422, 'invalid_webhook'],
    ['POST', hooks, hooks, { url: 'https://hooks.example/in' }, 422, 'invalid_webhook'],
    ['GET', `${hooks}/999`, hook, undefined, 404, 'not_found'],
    ['POST', `${hooks}/${hookId}/deliveries/999999/redeliver`, redeliver, undefined, 404, 'not_found'],
  ];
  for (const [method, path, template, body, status, codeName] of hookRefusals) {
    const reply = await call(method, path, template, body);
    assert.equal(reply.status, status, `${method} ${path}`);
    assert.equal(reply.json.code, codeName, `${method} ${path}`);
  }
  const unhooked = await fetch(`${base}${hooks}/${hookId}`, { method: 'DELETE', headers: auth, signal: AbortSignal.timeout(20_000) });
  assert.equal(unhooked.status, 204);
  assert.ok(checker.doc.paths[hook].delete.responses['204']);
  assert.equal((await call('GET', `${hooks}/${hookId}`, hook)).status, 404);

  // Every link out, streamed; the same links in again add nothing; bad rows by line.
  const exportPath = '/api/v1/links/export';
  const exported = async (format) => {
    const reply = await fetch(`${base}${exportPath}?format=${format}`, { headers: auth, signal: AbortSignal.timeout(20_000) });
    return checker.checkExport(exportPath, reply.status, reply.headers.get('content-type'), await reply.text());
  };
  const ndjson = await exported('ndjson');
  assert.ok(ndjson.some((link) => link.code === 'api-a'));
  const csv = await exported('csv');
  assert.equal(csv.length, ndjson.length + 1);
  assert.match(csv[0], /^code,shortUrl,longUrl,createdAt,visits,tags,/);
  const importPath = '/api/v1/links/import';
  const again = await call('POST', importPath, importPath, csv.join('\r\n'), { ...auth, 'content-type': 'text/csv' });
  assert.equal(again.json.added, 0);
  assert.equal(again.json.format, 'kurzo-csv');
  const peers = await call('POST', `${importPath}?format=yourls`, importPath,
    'keyword,url,title,timestamp,ip,clicks\nyr-1,https://example.com/y,Y,2024-01-02 03:04:05,10.0.0.1,3\nyr-2,javascript:x,,,,1\n',
    { ...auth, 'content-type': 'text/csv' });
  assert.equal(peers.json.added, 1);
  assert.deepEqual(peers.json.refusedRows.map((row) => row.line), [3]);
  for (const [path, headers, status, codeName] of [
    [`${exportPath}?format=xml`, auth, 400, 'invalid_format'],
    [exportPath, { 'content-type': 'application/json' }, 401, 'unauthorized'],
  ]) {
    const reply = await call('GET', path, exportPath, undefined, headers);
    assert.equal(reply.status, status, path);
    assert.equal(reply.json.code, codeName, path);
  }

  // Many links at once: by codes, then by a filter; each link's outcome in the order asked.
  const bulk = '/api/v1/links/bulk';
  for (const alias of ['bulk-1', 'bulk-2', 'bulk-3'])
    assert.equal((await call('POST', links, links, { url: `https://example.com/${alias}`, alias })).status, 201);
  const tagged = await call('POST', bulk, bulk, { action: 'tag', codes: ['bulk-1', 'bulk-2', 'nothing-here'], tags: ['team'] });
  assert.equal(tagged.status, 200);
  assert.deepEqual(tagged.json.results.map((r) => r.result), ['tagged', 'tagged', 'not_found']);
  assert.equal(tagged.json.changed, 2);
  const again2 = await call('POST', bulk, bulk, { action: 'tag', codes: ['bulk-1'], tags: ['team'] });
  assert.deepEqual(again2.json.results.map((r) => r.result), ['unchanged']);
  const removed = await call('POST', bulk, bulk, { action: 'delete', filter: { tag: 'team' } });
  assert.deepEqual(removed.json.results.map((r) => r.code).sort(), ['bulk-1', 'bulk-2']);
  assert.equal(removed.json.more, false);
  assert.equal((await call('GET', `${links}/bulk-2`, one)).status, 404);
  assert.equal((await call('GET', `${links}/bulk-3`, one)).status, 200);
  for (const [body, headers, status, codeName] of [
    [{ action: 'rename', codes: ['bulk-3'] }, auth, 422, 'invalid_bulk'],
    [{ action: 'delete', codes: ['bulk-3'], filter: {} }, auth, 422, 'invalid_bulk'],
    [{ action: 'tag', codes: ['bulk-3'] }, auth, 422, 'invalid_bulk'],
    [{ action: 'tag', codes: ['bulk-3'], tags: [''] }, auth, 422, 'invalid_tags'],
    [{ action: 'delete', codes: ['a b'] }, auth, 422, 'invalid_code'],
    [{ action: 'delete', codes: ['bulk-3'] }, { 'content-type': 'application/json' }, 401, 'unauthorized'],
  ]) {
    const reply = await call('POST', bulk, bulk, body, headers);
    assert.equal(reply.status, status, JSON.stringify(body));
    assert.equal(reply.json.code, codeName, JSON.stringify(body));
  }

  assert.equal((await call('DELETE', `${links}/${code}`, one)).status, 200);
  assert.equal((await call('GET', `${links}/${code}`, one)).status, 404);
  console.log(`openapi: the description validates; ${checker.checked} answers fit it`);
}

let failed = false;
try {
  await main();
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
