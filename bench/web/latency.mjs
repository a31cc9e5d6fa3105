// Slider change to picture through the real browser: `corvaline setup` on a
// 1920 x 1080 clip, Debian's chromium headless (playwright-core), Matte
// Density stepped by the keyboard; each step is timed in the page from its
// input event to the first animation frame after the new picture is drawn.
// Then a soak: slider moves and frame changes, with the server's resident
// memory after the warm-up and at the end. Also the transport's measurement:
// the raw RGBA message beside a PNG of the same picture (corvaline's writer,
// and the browser's decode of it), and the whole picture's other ways.
// Usage: node latency.mjs CORVALINE GEN WORKDIR [STEPS] [SOAK_MOVES] [SOAK_FRAMES] [DEPTH]
// (DEPTH: setup's --depth, 8, 16 or auto, the default: the clip is 8-bit, so
// 16 keys its frames widened at 16 bits)
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSetup, stopSetup, launchBrowser, settled } from '../../tests/web/lib.mjs';

const [cli, gen, work, stepsText = '60', movesText = '1000', framesText = '200', depth = 'auto'] = process.argv.slice(2);
const steps = Number(stepsText), moves = Number(movesText), frameChanges = Number(framesText);
if (!existsSync(join(work, 'fg.1001.png'))) execFileSync(gen, ['clip', work, '--frames', '24']);
const controls = join(work, 'bench.orv');
execFileSync(cli, ['record', 'defaults', 'corvaline', controls, '-y']);
const backing = execFileSync(cli, ['sample', join(work, 'plate.png'), '100,100,200,200']).toString().trim();
execFileSync(cli, ['record', 'set', controls, '--backing', backing, 'cleanUp=0.1', 'shadowNoise=0.93']);

const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  return { median: q(0.5), p90: q(0.9), max: s[s.length - 1] };
};

const server = await startSetup(cli, [join(work, 'fg.####.png'), join(work, 'bg.png'), '--controls', controls, '--depth', depth]);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
await page.goto(server.url);
await settled(page);
const range = page.locator('.row input[type=range]').first();
await range.focus();
const renders = [];
const arrivals = [];
for (let i = 0; i < steps + 5; ++i) {
  const n = await page.evaluate(() => window.cvSetup.latencies.length);
  await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
  // Polled slowly, so that the polling takes little of the page's time.
  while ((await page.evaluate(() => window.cvSetup.latencies.length)) === n) await new Promise((r) => setTimeout(r, 25));
  await settled(page);
  const p = await page.evaluate(() => window.cvSetup.picture);
  renders.push(p.renderMicros / 1000);
  arrivals.push(p.arrivedAfter);
  await new Promise((r) => setTimeout(r, 50));
}
const latencies = (await page.evaluate(() => window.cvSetup.latencies)).slice(-steps);
const l = stats(latencies), r = stats(renders.slice(-steps));
const cpus = spawnSync('nproc').stdout.toString().trim();
const bits = (await page.evaluate(() => window.cvSetup.layout)).depth;
console.log(`corvaline setup, 1920 x 1080 Corvaline preview at ${bits} bits, ${cpus} processors available, ${latencies.length} slider steps`);
console.log(`  slider change to picture on screen: median ${l.median.toFixed(1)} ms, p90 ${l.p90.toFixed(1)} ms, max ${l.max.toFixed(1)} ms`);
const a = stats(arrivals.slice(-steps).filter((x) => x !== null && x !== undefined));
console.log(`  change to the picture's arrival:    median ${a.median.toFixed(1)} ms, p90 ${a.p90.toFixed(1)} ms`);
console.log(`  of which the server's render:       median ${r.median.toFixed(1)} ms, p90 ${r.p90.toFixed(1)} ms`);
const splits = (await page.evaluate(() => window.cvSetup.splits)).slice(-steps);
const med = (k) => { const v = splits.map((s) => s[k]).filter((x) => x !== undefined); return v.length ? stats(v).median.toFixed(1) : '-'; };
console.log(`  medians after the input event: headers ${med('headers')}, body ${med('body')}, drawn ${med('drawn')}, on screen ${med('frame')} ms`);

// Transport: the raw message against a PNG of the same picture.
const shot = join(work, 'transport');
const time = (args) => { const t = process.hrtime.bigint(); execFileSync(cli, args, { maxBuffer: 1 << 26 }); return Number(process.hrtime.bigint() - t) / 1e6; };
const base = ['composite', join(work, 'fg.1001.png'), join(work, 'bg.png'), '--controls', controls, '--preview', '-y', '-q'];
let raw = Infinity, png = Infinity;
for (let i = 0; i < 5; ++i) {
  raw = Math.min(raw, time([...base, '-o', '-']));
  png = Math.min(png, time([...base, '-o', `${shot}.png`]));
}
const pngBytes = readFileSync(`${shot}.png`);
const decode = await page.evaluate(async (b64) => {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  let best = Infinity;
  for (let i = 0; i < 5; ++i) {
    const t = performance.now();
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    c.getContext('2d').drawImage(bitmap, 0, 0);
    c.getContext('2d').getImageData(0, 0, 1, 1);
    best = Math.min(best, performance.now() - t);
  }
  return best;
}, pngBytes.toString('base64'));
console.log(`  transport: raw RGBA ${(1920 * 1080 * 4 / 1e6).toFixed(1)} MB a picture; PNG ${(pngBytes.length / 1e6).toFixed(1)} MB,` +
  ` ${(png - raw).toFixed(1)} ms more to write than raw (corvaline's PNG writer, best of 5), ${decode.toFixed(1)} ms to decode in the browser`);

// The whole picture's ways into the page, each the median of nine: the body
// read as a Blob (the page's way), as a stream, with arrayBuffer(); and what
// two other forms would cost in the page: RGB without the constant fourth
// byte put back into RGBA, and a 24-bit BMP decoded by createImageBitmap.
const ways = await page.evaluate(async () => {
  const median = async (f) => {
    const t = [];
    for (let k = 0; k < 9; ++k) {
      const s = performance.now();
      await f();
      t.push(performance.now() - s);
    }
    return t.sort((a, b) => a - b)[4];
  };
  const get = () => fetch('/picture', { cache: 'no-store' });
  const blob = await median(async () => (await (await get()).blob()).arrayBuffer());
  const stream = await median(async () => {
    const r = await get();
    const bytes = new Uint8Array(Number(r.headers.get('Content-Length')));
    const reader = r.body.getReader();
    for (let at = 0; ;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes.set(value, at);
      at += value.length;
    }
  });
  const whole = await median(async () => (await get()).arrayBuffer());
  const raw = new Uint8Array(await (await (await get()).blob()).arrayBuffer()).subarray(32);
  const w = 1920, h = raw.length / 4 / 1920;
  const rgb = new Uint8Array(w * h * 3);
  for (let i = 0, j = 0; i < raw.length; i += 4, j += 3) rgb.set(raw.subarray(i, i + 3), j);
  const image = new ImageData(w, h);
  const d32 = new Uint32Array(image.data.buffer);
  const expand = await median(async () => {
    for (let i = 0, j = 0; i < d32.length; ++i, j += 3) d32[i] = rgb[j] | (rgb[j + 1] << 8) | (rgb[j + 2] << 16) | 0xff000000;
  });
  const bmp = new Uint8Array(54 + rgb.length);
  const v = new DataView(bmp.buffer);
  bmp.set([66, 77]);
  v.setUint32(2, bmp.length, true); v.setUint32(10, 54, true); v.setUint32(14, 40, true);
  v.setInt32(18, w, true); v.setInt32(22, -h, true); v.setUint16(26, 1, true); v.setUint16(28, 24, true);
  for (let i = 0; i < w * h; ++i) bmp.set([rgb[i * 3 + 2], rgb[i * 3 + 1], rgb[i * 3]], 54 + i * 3);
  const file = new Blob([bmp], { type: 'image/bmp' });
  const decode = await median(async () => (await createImageBitmap(file, { colorSpaceConversion: 'none' })).close());
  return { blob, stream, whole, expand, decode };
});
console.log(`  the whole picture into the page: as a Blob ${ways.blob.toFixed(1)} ms, as a stream ${ways.stream.toFixed(1)} ms,` +
  ` arrayBuffer() ${ways.whole.toFixed(1)} ms; RGB put back into RGBA ${ways.expand.toFixed(1)} ms; a BMP decoded ${ways.decode.toFixed(1)} ms`);

// Soak: slider moves and frame changes; the server's memory after warm-up and at the end.
const frames = (await page.evaluate(() => window.cvSetup.layout.frames.length));
const soak = async (n, m) => {
  for (let i = 0; i < n; ++i) {
    await page.evaluate((k) => window.cvSetup.send({ op: 'slider', row: 0, position: 30 + (k % 40), final: k % 10 === 9 }), i);
    if (i % 5 === 4) await settled(page);
  }
  for (let i = 0; i < m; ++i) {
    await page.evaluate((k) => window.cvSetup.send({ op: 'frame', index: k }), i % frames);
    await settled(page);
  }
};
if (moves + frameChanges > 0) {
  await soak(100, frames);
  // Resident memory after the warm-up, then after each fifth of the soak: flat is the point.
  const series = [rss(server.child.pid)];
  for (let part = 0; part < 5; ++part) {
    await soak(Math.round(moves / 5), Math.round(frameChanges / 5));
    series.push(rss(server.child.pid));
  }
  console.log(`  soak: ${moves} slider moves and ${frameChanges} frame changes in five parts: resident memory ` +
    `${series.map((k) => (k / 1024).toFixed(0)).join(', ')} MiB (after the warm-up, then after each part)`);
}
await browser.close();
await stopSetup(server);
