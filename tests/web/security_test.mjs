// The server of `corvaline setup` against requests a page of another site, a
// DNS-rebinding attacker or a confused client could send: each is refused or
// answered with an error, and the real page is still served afterwards.
// Usage: node security_test.mjs CORVALINE CORVALINE_GEN SCRATCH
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { networkInterfaces } from 'node:os';
import { join } from 'node:path';
import { connect as tcpConnect } from 'node:net';
import { startSetup, stopSetup, rawRequest, statusOf, openWebSocket, wsSend, wsWait } from './lib.mjs';

const [cli, gen, work] = process.argv.slice(2);
rmSync(work, { recursive: true, force: true });
execFileSync(gen, ['demo', work]);
const fg = join(work, 'fg_bluescreen.png'), bg = join(work, 'bg_scene.png');
const controls = join(work, 'sec.orv');
execFileSync(cli, ['record', 'defaults', 'corvaline', controls, '-y']);
const original = readFileSync(controls);

const server = await startSetup(cli, [fg, bg, '--controls', controls]);
const { host, token } = server;
const cookie = `corvaline_setup_${host.split(':')[1]}=${token}`;
const get = (path, headers = {}) => {
  const h = { Host: host, ...headers };
  const lines = [`GET ${path} HTTP/1.1`, ...Object.entries(h).filter(([, v]) => v !== undefined).map(([k, v]) => `${k}: ${v}`)];
  return rawRequest(host, lines.join('\r\n') + '\r\n\r\n');
};
const pictureCount = (response) => Number(/\r\nX-Picture-Count: (\d+)\r\n/.exec(response.toString('latin1', 0, 2000))[1]);
const csp = (response) => /\r\nContent-Security-Policy: default-src 'none'; script-src 'self'/.test(response.toString('latin1'));

async function pageStillServed(step) {
  const r = await get('/', { Cookie: cookie });
  assert.equal(statusOf(r), 200, `${step}: the page is still served`);
  assert.match(r.toString(), /<script type="module" src="\/app.js">/);
}

let failed = 0;
async function check(name, body) {
  try {
    await body();
    await pageStillServed(name);
    console.log(`ok ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${name}: ${e.stack}`);
  }
}

await check('loopback only by default', async () => {
  assert.match(host, /^127\.0\.0\.1:\d+$/);
  // The machine's other addresses, IPv6 ones too (link-local ones need a zone: left out).
  const others = Object.values(networkInterfaces()).flat()
    .filter((i) => i && !i.internal && !(i.family === 'IPv6' && i.address.startsWith('fe80')));
  for (const i of others) {
    const refused = await new Promise((resolve) => {
      const s = tcpConnect(Number(host.split(':')[1]), i.address);
      s.on('connect', () => { s.destroy(); resolve(false); });
      s.on('error', () => resolve(true));
    });
    assert.ok(refused, `nothing listens on ${i.address}`);
  }
});

// The loopback's IPv6 address: the same port relayed to the server (whose
// CivetWeb has no IPv6), with the same checks.
const hasIpv6Loopback = existsSync('/proc/net/if_inet6') &&
  /^0{31}1 .* lo$/m.test(readFileSync('/proc/net/if_inet6', 'utf8'));
await check('also on ::1, with the same checks', async () => {
  if (!hasIpv6Loopback) return console.log('(no ::1 on this machine: not checked)');
  const v6 = `[::1]:${host.split(':')[1]}`;
  const ask = (headers) => rawRequest(v6, ['GET / HTTP/1.1', ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)].join('\r\n') + '\r\n\r\n');
  assert.equal(statusOf(await ask({ Host: v6, Cookie: cookie })), 200, 'the page on [::1]');
  assert.equal(statusOf(await ask({ Host: v6 })), 403, 'no token');
  assert.equal(statusOf(await ask({ Host: 'evil.example', Cookie: cookie })), 421, 'a foreign Host');
  const ws = await openWebSocket(v6, '/ws', { Origin: `http://${v6}`, Cookie: cookie });
  assert.equal(ws.status, 101, 'the WebSocket on [::1]');
  await wsWait(ws, (m) => m.type === 'layout');
  ws.socket.destroy();
  const foreign = await openWebSocket(v6, '/ws', { Origin: 'http://evil.example', Cookie: cookie });
  assert.notEqual(foreign.status, 101, 'a foreign Origin on [::1]');
  foreign.socket.destroy();
  // Many connections at once: at most 32 are relayed, the others closed; then the page again.
  const sockets = await Promise.all(Array.from({ length: 40 }, () => new Promise((resolve) => {
    const s = tcpConnect(Number(host.split(':')[1]), '::1');
    s.on('connect', () => resolve(s));
    s.on('error', () => resolve(s));
  })));
  await new Promise((r) => setTimeout(r, 300));
  for (const s of sockets) s.destroy();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(statusOf(await ask({ Host: v6, Cookie: cookie })), 200, 'the page on [::1] after 40 connections');
});

await check('token: none, wrong, right', async () => {
  for (const [path, headers, want] of [
    ['/', {}, 403],
    ['/app.js', {}, 403],
    [`/?token=${'0'.repeat(32)}`, {}, 403],
    ['/', { Cookie: `corvaline_setup_${host.split(':')[1]}=${token.slice(0, -1)}x` }, 403],
    ['/', { Cookie: cookie }, 200],
    ['/app.js', { Cookie: cookie }, 200],
    ['/picture', {}, 403],
  ]) {
    const r = await get(path, headers);
    assert.equal(statusOf(r), want, `${path} ${JSON.stringify(headers)}`);
    assert.ok(csp(r), `${path}: every response carries the Content-Security-Policy`);
  }
  // The picture, once the first render is done.
  let picture = 0;
  for (let i = 0; i < 200 && picture !== 200; ++i) {
    picture = statusOf(await get('/picture', { Cookie: cookie }));
    if (picture !== 200) await new Promise((done) => setTimeout(done, 50));
  }
  assert.equal(picture, 200, '/picture with the cookie');
  const r = await get(`/?token=${token}`);
  assert.equal(statusOf(r), 303);
  assert.match(r.toString(), new RegExp(`Set-Cookie: ${cookie}; Path=/; HttpOnly; SameSite=Strict`));
});

await check('foreign Host and Origin', async () => {
  for (const [headers, want] of [
    [{ Host: 'evil.example:80', Cookie: cookie }, 421],
    [{ Host: `evil.example:${host.split(':')[1]}`, Cookie: cookie }, 421],
    [{ Host: undefined, Cookie: cookie }, 421],
    [{ Cookie: cookie, Origin: 'http://evil.example' }, 403],
    [{ Cookie: cookie, Origin: `http://${host}.evil.example` }, 403],
  ]) {
    const r = await get('/', headers);
    assert.equal(statusOf(r), want, JSON.stringify(headers));
    assert.ok(csp(r));
  }
  for (const headers of [{ Cookie: cookie, Origin: 'http://evil.example' }, { Cookie: cookie, Host: 'evil.example', Origin: `http://${host}` },
    { Origin: `http://${host}` }, { Origin: `http://${host}`, Cookie: `${cookie.slice(0, -1)}${cookie.endsWith('0') ? '1' : '0'}` }]) {
    const ws = await openWebSocket(host, '/ws', headers);
    assert.notEqual(ws.status, 101, `WebSocket refused: ${JSON.stringify(headers)}`);
    ws.socket.destroy();
  }
});

await check('paths from the client', async () => {
  for (const path of ['/../../../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/index.html/../../etc/passwd', '/sec.orv', `/${controls}`]) {
    const r = await get(path, { Cookie: cookie });
    assert.ok([400, 404].includes(statusOf(r)), `${path}: ${statusOf(r)}`);
    assert.ok(!r.toString().includes('root:'), path);
  }
  const r = await rawRequest(host, `POST / HTTP/1.1\r\nHost: ${host}\r\nCookie: ${cookie}\r\nContent-Length: 4\r\n\r\nabcd`);
  assert.equal(statusOf(r), 405);
  const ws = await openWebSocket(host, '/ws', { Origin: `http://${host}`, Cookie: cookie });
  assert.equal(ws.status, 101);
  await wsWait(ws, (m) => m.type === 'state');
  const target = join(work, 'elsewhere.orv');
  const from = ws.messages.length;
  wsSend(ws, JSON.stringify({ op: 'save', path: target, seq: 1 }));
  const e = await wsWait(ws, (m) => m.seq === 1, from);
  assert.equal(e.type, 'error');
  assert.match(e.message, /unknown field 'path'/);
  assert.ok(!existsSync(target));
  assert.ok(readFileSync(controls).equals(original), 'the control file is untouched');
  ws.socket.destroy();
});

await check('oversized and malformed messages', async () => {
  const big = await get('/', { Cookie: cookie, 'X-Padding': 'a'.repeat(40000) });
  assert.ok([400, 413, 431, 0].includes(statusOf(big)), `a 40 KB header: ${statusOf(big)}`);
  const ws = await openWebSocket(host, '/ws', { Origin: `http://${host}`, Cookie: cookie });
  assert.equal(ws.status, 101);
  await wsWait(ws, (m) => m.type === 'state');
  const cases = [
    ['{"op":"slider","row":0,"position":5,"pad":"' + 'x'.repeat(70000) + '"}', /too large/],
    ['{{{', /not JSON/],
    ['[1,2,3]', /JSON object/],
    ['{"op":"nope","seq":3}', /unknown op/],
    ['{"op":"slider","row":9999,"position":5,"seq":4}', /'row' must lie/],
    ['{"op":"slider","row":0,"position":"5","seq":5}', /'position' must be an integer/],
    ['{"op":"slider","row":0,"position":101,"seq":6}', /'position' must lie/],
    ['{"op":"typed","row":0,"value":1000,"seq":7}', /'value' must lie/],
    ['{"op":"sample","x":-1,"y":0,"seq":8}', /'x' must lie/],
    ['{"op":"sample","x":0,"y":0,"w":100000,"h":1,"seq":9}', /'w' must lie/],
    ['{"op":"button","id":"blackMatte","seq":10}', /needs a sample/],
    ['{"op":"undo","seq":11}', /nothing to undo/],
    ['{"op":"frame","index":1,"seq":12}', /'index' must lie/],
  ];
  for (const [text, want] of cases) {
    const from = ws.messages.length;
    wsSend(ws, text);
    const reply = await wsWait(ws, (m) => m.type === 'error', from);
    assert.match(reply.message, want, text.slice(0, 60));
  }
  const from = ws.messages.length;
  wsSend(ws, Buffer.from([1, 2, 3]), 2);
  assert.match((await wsWait(ws, (m) => m.type === 'error', from)).message, /JSON text/);
  // Still answering: a real change renders a new picture, which a request
  // waiting for a picture newer than the last one gets.
  const count = pictureCount(await get('/picture', { Cookie: cookie }));
  const next = get(`/picture?have=${count}&wait=1`, { Cookie: cookie });
  const seen = ws.messages.length;
  wsSend(ws, '{"op":"slider","row":0,"position":40,"seq":20}');
  await wsWait(ws, (m) => m.type === 'state' && m.seq === 20, seen);
  const r = await next;
  assert.equal(statusOf(r), 200);
  assert.equal(pictureCount(r), count + 1, 'the next picture');
  ws.socket.destroy();
});

await check('requests waiting for a picture are bounded', async () => {
  // Twelve requests for a picture that will not come: eight wait, the others
  // are answered at once with no picture, and the page is still served.
  const started = Date.now();
  const waiting = [];
  for (let i = 0; i < 12; ++i) waiting.push(get('/picture?have=1000000&wait=1', { Cookie: cookie }));
  const answered = await Promise.all(waiting.map((w) => Promise.race([w, new Promise((r) => setTimeout(() => r(null), 3000))])));
  const early = answered.filter((r) => r !== null);
  assert.equal(early.length, 4, `${early.length} of 12 answered at once`);
  for (const r of early) assert.equal(statusOf(r), 204);
  assert.ok(Date.now() - started < 10000);
  assert.equal(statusOf(await get('/', { Cookie: cookie })), 200, 'the page while eight requests wait');
});

await check('many concurrent connections', async () => {
  const requests = [];
  for (let i = 0; i < 60; ++i) requests.push(get(i % 2 ? '/' : '/app.js', i % 3 ? {} : { Cookie: cookie }));
  const sockets = [];
  for (let i = 0; i < 12; ++i) sockets.push(openWebSocket(host, '/ws', { Origin: `http://${host}`, Cookie: cookie }));
  const responses = await Promise.all(requests);
  for (const [i, r] of responses.entries()) assert.equal(statusOf(r), i % 3 ? 403 : 200);
  const opened = await Promise.all(sockets);
  const accepted = opened.filter((w) => w.status === 101).length;
  assert.ok(accepted <= 8 && accepted >= 1, `${accepted} of 12 WebSockets accepted (at most 8)`);
  for (const w of opened) w.socket.destroy();
  await new Promise((r) => setTimeout(r, 300));
  const ws = await openWebSocket(host, '/ws', { Origin: `http://${host}`, Cookie: cookie });
  assert.equal(ws.status, 101, 'closed clients make room again');
  ws.socket.destroy();
});

const code = await stopSetup(server);
if (code !== 0) { failed += 1; console.log(`FAIL exit status ${code}`); }

// --listen [::1]:PORT serves there, without a warning; another IPv6 address is refused.
try {
  if (hasIpv6Loopback) {
    const other = await startSetup(cli, [fg, bg, '--controls', controls, '--listen', '[::1]:0']);
    assert.match(other.host, /^\[::1\]:\d+$/);
    assert.equal(statusOf(await rawRequest(other.host, `GET /?token=${other.token} HTTP/1.1\r\nHost: ${other.host}\r\n\r\n`)), 303);
    assert.doesNotMatch(other.stderr(), /warning/);
    await stopSetup(other);
  }
  const refused = spawnSync(cli, ['setup', fg, bg, '--controls', controls, '--listen', '[fe80::1]:0']);
  assert.equal(refused.status, 2);
  assert.match(refused.stderr.toString(), /IPv6 addresses this server listens on \[::1\] only/);
  console.log('ok --listen [::1]');
} catch (e) {
  failed += 1;
  console.log(`FAIL --listen [::1]: ${e.stack}`);
}

// --listen elsewhere warns.
try {
  const other = await startSetup(cli, [fg, bg, '--controls', controls, '--listen', '0.0.0.0:0']);
  await new Promise((r) => setTimeout(r, 200));
  assert.match(other.stderr(), /warning: listening on 0\.0\.0\.0, not on loopback only/);
  // On every address, the Host of each of this machine's addresses is the server's own; another is not.
  const port = other.host.split(':')[1];
  const address = Object.values(networkInterfaces()).flat().find((i) => i && i.family === 'IPv4' && !i.internal);
  const at = address ? `${address.address}:${port}` : other.host;
  const pick = (h, c) => rawRequest(at, `GET / HTTP/1.1\r\nHost: ${h}\r\nCookie: corvaline_setup_${port}=${other.token}\r\n\r\n`);
  assert.equal(statusOf(await pick(at, true)), 200);
  assert.equal(statusOf(await pick(`evil.example:${port}`, true)), 421);
  await stopSetup(other);
  console.log('ok --listen elsewhere warns');
} catch (e) {
  failed += 1;
  console.log(`FAIL --listen: ${e.stack}`);
}
process.exit(failed ? 1 : 0);
