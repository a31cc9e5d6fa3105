// Shared pieces of the browser tests and the latency bench: starting
// `corvaline setup`, starting Debian's chromium through playwright-core,
// and reading pictures as RGBA bytes.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export function which(name) {
  return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
}

// Starts `corvaline setup ARGS...`; resolves with { url, origin, child } once it prints its URL.
// `env` adds to the environment (the tests give it a private XDG_CONFIG_HOME).
export function startSetup(cli, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cli, ['setup', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let out = '', err = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /corvaline setup: (http:\/\/[^\s]+)/.exec(out);
      if (m) resolve({ url: m[1], origin: new URL(m[1]).origin, host: new URL(m[1]).host, token: new URL(m[1]).searchParams.get('token'), child, stderr: () => err });
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => reject(new Error(`corvaline setup exited ${code}: ${err}`)));
  });
}

export function stopSetup(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve(server.child.exitCode);
    server.child.removeAllListeners('exit');
    server.child.on('exit', (code) => resolve(code));
    server.child.kill('SIGINT');
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: which('chromium'),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Waits until the page has every answer and shows the newest state's picture.
// (Polled from here: the page's Content-Security-Policy forbids the string
// evaluation that waitForFunction's in-page polling uses.)
export async function settled(page, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(() => Boolean(window.cvSetup && window.cvSetup.settled()))) return;
    if (Date.now() > end) throw new Error('the page did not settle');
    await new Promise((r) => setTimeout(r, 5));
  }
}

export async function canvasBytes(page, id = 'picture') {
  const b64 = await page.evaluate((c) => window.cvSetup.canvasBase64(c), id);
  return Buffer.from(b64, 'base64');
}

// A picture file as RGBA bytes, rows top-down (ImageMagick).
export function pictureRgba(path) {
  return execFileSync('convert', [path, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 28 });
}

// RGBA bytes written as a PNG.
export function writePng(rgba, width, height, path) {
  execFileSync('convert', ['-size', `${width}x${height}`, '-depth', '8', 'rgba:-', path], { input: rgba });
}

export function scratch() {
  return mkdtempSync(join(tmpdir(), 'corvaline-web-'));
}

export { readFileSync };

// ---- raw HTTP and WebSocket, for requests no browser would send ----------------

import { connect as tcpConnect } from 'node:net';
import { randomBytes } from 'node:crypto';

// "127.0.0.1:80" or "[::1]:80" as the address and port to connect to.
function splitHostPort(hostPort) {
  const at = hostPort.lastIndexOf(':');
  return [hostPort.slice(0, at).replace(/^\[(.*)\]$/, '$1'), hostPort.slice(at + 1)];
}

// Sends `request` (the whole text) to host:port; resolves with everything read until the server closes.
export function rawRequest(hostPort, request, { timeout = 10000 } = {}) {
  const [host, port] = splitHostPort(hostPort);
  return new Promise((resolve, reject) => {
    const socket = tcpConnect(Number(port), host);
    const chunks = [];
    socket.setTimeout(timeout, () => { socket.destroy(); resolve(Buffer.concat(chunks)); });
    socket.on('connect', () => socket.write(request));
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => resolve(Buffer.concat(chunks)));
    socket.on('error', reject);
  });
}

export function statusOf(response) {
  const m = /^HTTP\/1\.1 (\d{3})/.exec(response.toString('latin1'));
  return m ? Number(m[1]) : 0;
}

// A WebSocket client: opens with the given headers; `status` is the handshake's
// HTTP status (101 when accepted); text messages arrive in `messages`.
export function openWebSocket(hostPort, path, headers = {}) {
  const [host, port] = splitHostPort(hostPort);
  return new Promise((resolve, reject) => {
    const socket = tcpConnect(Number(port), host);
    const ws = { socket, status: 0, messages: [], binary: 0, closed: false, waiters: [] };
    let buffer = Buffer.alloc(0);
    let handshake = true;
    const key = randomBytes(16).toString('base64');
    const lines = [`GET ${path} HTTP/1.1`, `Host: ${headers.Host ?? hostPort}`, 'Upgrade: websocket', 'Connection: Upgrade',
      `Sec-WebSocket-Key: ${key}`, 'Sec-WebSocket-Version: 13'];
    for (const [k, v] of Object.entries(headers)) if (k !== 'Host' && v !== undefined) lines.push(`${k}: ${v}`);
    socket.on('connect', () => socket.write(lines.join('\r\n') + '\r\n\r\n'));
    socket.on('data', (d) => {
      buffer = Buffer.concat([buffer, d]);
      if (handshake) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        ws.status = statusOf(buffer.subarray(0, end));
        buffer = buffer.subarray(end + 4);
        handshake = false;
        resolve(ws);
        if (ws.status !== 101) return;
      }
      for (;;) {
        if (buffer.length < 2) return;
        let len = buffer[1] & 0x7f, at = 2;
        if (len === 126) { if (buffer.length < 4) return; len = buffer.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buffer.length < 10) return; len = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + len) return;
        const opcode = buffer[0] & 0x0f;
        const payload = buffer.subarray(at, at + len);
        buffer = buffer.subarray(at + len);
        if (opcode === 1) ws.messages.push(JSON.parse(payload.toString('utf8')));
        if (opcode === 2) ws.binary += 1;
        for (const w of ws.waiters.splice(0)) w();
      }
    });
    socket.on('close', () => { ws.closed = true; if (handshake) resolve(ws); for (const w of ws.waiters.splice(0)) w(); });
    socket.on('error', (e) => { if (handshake) reject(e); });
  });
}

// One masked text frame (or `opcode`), as a client sends it.
export function wsSend(ws, text, opcode = 1, fin = true) {
  const payload = Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8');
  const mask = randomBytes(4);
  let header;
  if (payload.length < 126) header = Buffer.from([(fin ? 0x80 : 0) | opcode, 0x80 | payload.length]);
  else if (payload.length < 65536) { header = Buffer.alloc(4); header[0] = (fin ? 0x80 : 0) | opcode; header[1] = 0x80 | 126; header.writeUInt16BE(payload.length, 2); }
  else { header = Buffer.alloc(10); header[0] = (fin ? 0x80 : 0) | opcode; header[1] = 0x80 | 127; header.writeBigUInt64BE(BigInt(payload.length), 2); }
  const masked = Buffer.alloc(payload.length);
  for (let i = 0; i < payload.length; ++i) masked[i] = payload[i] ^ mask[i & 3];
  ws.socket.write(Buffer.concat([header, mask, masked]));
}

// Resolves with the first message (after `from`) that `match` accepts.
export async function wsWait(ws, match, from = 0, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const found = ws.messages.slice(from).find(match);
    if (found) return found;
    if (ws.closed) throw new Error('the WebSocket closed');
    if (Date.now() > end) throw new Error('no such message');
    await new Promise((r) => { ws.waiters.push(r); setTimeout(r, 100); });
  }
}
