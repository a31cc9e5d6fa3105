// Browser tests of `corvaline setup`: each plug-in's page in Debian's
// chromium (playwright-core). After every step the preview's bytes must equal
// `corvaline`'s --preview render of the same record, frame and resolution,
// where the record is made by the `corvaline record` / `fit` commands for the
// same actions; the saved file must equal that record.
// Usage: node setup_test.mjs CORVALINE CORVALINE_GEN SCRATCH SCREENSHOT_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startSetup, stopSetup, launchBrowser, settled, canvasBytes, pictureRgba, writePng } from './lib.mjs';

const [cli, gen, work, shots] = process.argv.slice(2);
const run = (args) => execFileSync(cli, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
rmSync(work, { recursive: true, force: true });
mkdirSync(shots, { recursive: true });
execFileSync(gen, ['demo', work]);
// A three-frame sequence: the shot moved a little each frame.
for (const [n, roll] of [[1, '+0+0'], [2, '+24+0'], [3, '+48+8']])
  execFileSync('convert', [join(work, 'fg_bluescreen.png'), '-roll', roll, join(work, `fg.000${n}.png`)]);

const f32 = (x) => Math.fround(x);
const density = (p) => String(f32(p * f32(0.02)));

// The render of the expected record as the page's view shows it, as RGBA.
// `ext` names the outputs' format: an 8-bit one (bmp) holds a 16-bit render
// narrowed as the page shows it.
function expected(kind, record, inputs, viewName, ext = 'png') {
  const out = join(work, `expect_${kind}`);
  const files = {};
  if (kind === 'corvaline') {
    run(['composite', inputs[0], inputs[1], '--controls', record, '--preview', '-o', `${out}.${ext}`, '--matte', `${out}_matte.${ext}`, '-y', '-q']);
    Object.assign(files, { Foreground: inputs[0], Background: inputs[1], Matte: `${out}_matte.${ext}`, Composite: `${out}.${ext}` });
  } else if (kind === 'veltrane') {
    run(['degrain', inputs[0], '--controls', record, '--preview', '-o', `${out}.${ext}`, '--matte', `${out}_matte.${ext}`, '--area', `${out}_area.${ext}`, '-y', '-q']);
    Object.assign(files, { Foreground: inputs[0], Matte: `${out}_matte.${ext}`, 'Filter Area': `${out}_area.${ext}`, 'Filtered Foreground': `${out}.${ext}` });
  } else {
    run(['correct', inputs[0], inputs[1], '--controls', record, '--preview', '-o', `${out}.${ext}`, '--coverage', `${out}_cov.${ext}`, '-y', '-q']);
    Object.assign(files, { Foreground: inputs[0], Tessamar: inputs[1], Matte: `${out}_cov.${ext}`, 'Corrected Foreground': `${out}.${ext}` });
  }
  const rgba = pictureRgba(files[viewName]);
  // The page shows colour only (the fourth byte is 255).
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  return rgba;
}

class Page {
  constructor(page, kind, record, inputs) {
    Object.assign(this, { page, kind, record, inputs, ext: 'png' });
  }
  async check(step) {
    await settled(this.page);
    const st = await this.page.evaluate(() => window.cvSetup.state);
    const layout = await this.page.evaluate(() => window.cvSetup.layout);
    const shown = await canvasBytes(this.page);
    const want = expected(this.kind, this.record, this.inputs, layout.views[st.view], this.ext);
    assert.equal(shown.length, want.length, `${this.kind}: ${step}: picture size`);
    assert.ok(shown.equals(want), `${this.kind}: ${step}: the preview differs from corvaline's render (${layout.views[st.view]})`);
  }
  async select(id, value) {
    await this.page.selectOption(`#${id}`, String(value));
  }
  async viewByName(name) {
    const layout = await this.page.evaluate(() => window.cvSetup.layout);
    await this.select('view-list', layout.views.indexOf(name));
    await settled(this.page);
  }
  async panelByName(name) {
    const layout = await this.page.evaluate(() => window.cvSetup.layout);
    await this.select('panel-list', layout.panels.findIndex((p) => p.name === name));
    await settled(this.page);
  }
  row(field) { return this.page.locator(`.row input[type=range][aria-label="${field}"]`); }
  box(field) { return this.page.locator(`.row input[aria-label="${field} value"]`); }
  // Client coordinates of the centre of image pixel (x, y).
  async client(x, y) {
    const v = await this.page.evaluate(() => ({ ...window.cvSetup.view }));
    const r = await this.page.locator('#viewport').boundingBox();
    return { x: r.x + v.x + (x + 0.5) * v.scale, y: r.y + v.y + (y + 0.5) * v.scale };
  }
  // A click on image pixel (x, y); returns the pixel the page sampled (with the
  // dropper), which a click at a fraction of a screen pixel may put one beside it.
  async click(x, y, modifiers = []) {
    const p = await this.client(x, y);
    for (const k of modifiers) await this.page.keyboard.down(k);
    await this.page.mouse.click(p.x, p.y);
    for (const k of modifiers) await this.page.keyboard.up(k);
    await settled(this.page);
    const s = (await this.state()).lastSample;
    if (!s) return { x, y };
    assert.ok(Math.abs(s.x - x) <= 1 && Math.abs(s.y - y) <= 1, `clicked ${x},${y}, sampled ${s.x},${s.y}`);
    return s;
  }
  async clickRaw(x, y) {
    const p = await this.client(x, y);
    await this.page.mouse.click(p.x, p.y);
    await settled(this.page);
  }
  async dragRect(x0, y0, x1, y1) {
    const a = await this.client(x0, y0), b = await this.client(x1, y1);
    await this.page.mouse.move(a.x, a.y);
    await this.page.mouse.down();
    await this.page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
    await this.page.mouse.move(b.x, b.y);
    await this.page.mouse.up();
    await settled(this.page);
  }
  // Presses a sample-driven button; every press here is meant to change the record.
  async press(button) {
    const before = await this.page.evaluate(() => window.cvSetup.messages.length);
    await this.page.click(`[data-button="${button}"]`);
    await settled(this.page);
    const said = await this.page.evaluate((n) => window.cvSetup.messages.slice(n), before);
    assert.ok(!said.includes('nothing changed'), `${this.kind}: ${button} changed nothing`);
  }
  // Moves a slider by a mouse click at `fraction` of its track; returns the position.
  async mouseSlider(field, fraction) {
    const r = await this.row(field).boundingBox();
    await this.page.mouse.click(r.x + r.width * fraction, r.y + r.height / 2);
    await settled(this.page);
    return Number(await this.row(field).inputValue());
  }
  async keys(field, keys) {
    await this.row(field).focus();
    for (const k of keys) await this.page.keyboard.press(k);
    await settled(this.page);
    return Number(await this.row(field).inputValue());
  }
  async typed(field, text) {
    await this.box(field).fill(text);
    await this.box(field).press('Enter');
    await settled(this.page);
  }
  async state() { return this.page.evaluate(() => window.cvSetup.state); }
}

const sample = (image, x, y, w = 1, h = 1) => run(['sample', image, `${x},${y},${w},${h}`]).trim();

async function withPage(browser, kind, controls, inputs, body) {
  // The user preferences go to a folder of the test's own.
  const server = await startSetup(cli, [...inputs, '--controls', controls], { XDG_CONFIG_HOME: join(work, 'config') });
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error' && !/favicon/.test(m.text())) problems.push(m.text()); });
  await page.goto(server.url);
  await settled(page);
  assert.ok(!page.url().includes('token='), 'the token leaves the address bar for a cookie');
  try {
    await body(page, server);
  } finally {
    await context.close();
    const code = await stopSetup(server);
    assert.equal(code, 0, `${kind}: corvaline setup exit status`);
  }
  assert.deepEqual(problems, [], `${kind}: the page reported errors`);
}

const cursorOf = (page) => page.evaluate(() => getComputedStyle(document.getElementById('viewport')).cursor);

// About: the logo opens the plug-in's splash (the dialog's 540 x 368 picture); a press anywhere ends it.
// Help: every panel with what its controls do.
async function aboutAndHelp(page, kind) {
  await page.click('#logo');
  assert.equal(await page.locator('#splash').isVisible(), true, `${kind}: the logo opens the About splash`);
  const splash = await page.evaluate(async () => {
    const img = document.getElementById('splash-picture');
    await img.decode();
    return { src: new URL(img.src).pathname, size: [img.naturalWidth, img.naturalHeight] };
  });
  assert.deepEqual(splash, { src: `/splash_${kind}.bmp`, size: [540, 368] });
  await page.mouse.click(20, 20);
  assert.equal(await page.locator('#splash').isVisible(), false, 'a press anywhere ends the splash');
  await page.click('#help');
  assert.equal(await page.locator('#help-dialog').isVisible(), true);
  const text = await page.locator('#help-text').textContent();
  const layout = await page.evaluate(() => window.cvSetup.layout);
  for (const p of layout.panels) assert.ok(text.includes(p.name), `${kind}: Help names the ${p.name} panel`);
  await page.click('#help-close');
  assert.equal(await page.locator('#help-dialog').isVisible(), false);
  return text;
}

async function corvaline(browser) {
  const kind = 'corvaline';
  const fg1 = join(work, 'fg.0001.png'), fg2 = join(work, 'fg.0002.png'), bg = join(work, 'bg_scene.png');
  const exp = join(work, 'exp.orv'), ctl = join(work, 'ctl.orv');
  run(['record', 'defaults', kind, exp, '-y']);
  run(['record', 'defaults', kind, join(work, 'factory.orv'), '-y']);
  run(['record', 'set', exp, '--backing', sample(fg1, 8, 8, 64, 64), 'cleanUp=0.1', 'shadowNoise=0.93']);
  copyFileSync(exp, ctl);
  await withPage(browser, kind, ctl, [join(work, 'fg.####.png'), bg], async (page) => {
    const p = new Page(page, kind, exp, [fg1, bg]);
    assert.equal((await p.state()).view, 3, 'an existing record opens on the Composite view');
    await p.check('opening');
    const before = readFileSync(exp);
    // Slider by mouse, then by keyboard (two line steps and a page step), then typed beyond the track.
    let pos = await p.mouseSlider('matteDensity', 0.3);
    run(['record', 'set', exp, `matteDensity=${density(pos)}`]);
    await p.check('mouse on Matte Density');
    // One line step: its picture comes as a delta, and the wipe shows the picture before it.
    const beforeStep = expected(kind, exp, p.inputs, 'Composite');
    const deltas = await page.evaluate(() => window.cvSetup.picture.deltas);
    const stepped = await p.keys('matteDensity', ['ArrowRight']);
    run(['record', 'set', exp, `matteDensity=${density(stepped)}`]);
    await p.check('a line step on Matte Density');
    assert.equal(await page.evaluate(() => window.cvSetup.picture.deltas), deltas + 1, 'a line step is sent as a delta');
    await page.click('[data-tool="wipe"]');
    const w = await p.client(100, 100);
    await page.mouse.move(w.x, w.y);
    await page.mouse.down();
    assert.ok((await canvasBytes(page, 'previous')).equals(beforeStep), 'the wipe shows the picture before the step');
    await page.mouse.up();
    await page.click('[data-tool="dropper"]');
    const keyed = await p.keys('matteDensity', ['ArrowRight', 'PageUp']);
    assert.equal(keyed, Math.min(100, pos + 12), 'line steps of 1, a page step of 10');
    run(['record', 'set', exp, `matteDensity=${density(keyed)}`]);
    await p.check('keyboard on Matte Density');
    await p.typed('matteDensity', '250');
    assert.equal(await p.row('matteDensity').inputValue(), '100', 'a typed 250 puts the thumb at the end');
    assert.equal(await p.box('matteDensity').inputValue(), '250');
    run(['record', 'set', exp, `matteDensity=${density(250)}`]);
    await p.check('typed 250');
    const afterTyped = readFileSync(exp);
    // A click on the title: the factory value (the record's own factory field).
    const factory = /matteDensity = (\S+)/.exec(run(['record', 'show', join(work, 'factory.orv')]))[1];
    await page.click('.row[data-row="0"] .title');
    await settled(page);
    run(['record', 'set', exp, `matteDensity=${factory}`]);
    await p.check('title click on Matte Density');
    const help = await aboutAndHelp(page, kind);
    assert.match(help, /Matte Density: weight of the non-dominant channels in the matte/);
    assert.match(help, /FG Matte: external matte on the foreground/);
    assert.match(help, /FG to BG: matches the foreground and background samples/);
    // Check boxes and matte source lists.
    await p.panelByName('External Matte');
    await page.check('input[type=checkbox][data-switch="6"]');
    await settled(page);
    run(['record', 'set', exp, 'matteOnly=1']);
    await p.check('Matte Only');
    await page.selectOption('select[data-switch="2"]', '2');
    await settled(page);
    run(['record', 'set', exp, 'bgMatteSource=2']);
    await p.check('BG Matte: BG Image');
    await page.uncheck('input[type=checkbox][data-switch="6"]');
    await settled(page);
    run(['record', 'set', exp, 'matteOnly=0']);
    await p.check('Matte Only off');
    await p.panelByName('Black Matte');
    // Views.
    await p.viewByName('Matte');
    await p.check('Matte view');
    await p.viewByName('Foreground');
    await p.check('Foreground view');
    // Zoom, pan and wipe move the canvas, never its bytes.
    await page.click('#fit-view');
    await page.click('[data-tool="zoom"]');
    const viewOf = () => page.evaluate(() => {
      const vp = document.getElementById('viewport');
      return { ...window.cvSetup.view, width: vp.clientWidth, height: vp.clientHeight };
    });
    const fit = (await viewOf()).scale;
    // The dialog's steps: an eighth of the whole view a click, down to half of it.
    for (const step of [1, 2, 3, 4, 4]) {
      await p.clickRaw(300, 200);
      assert.ok(Math.abs((await viewOf()).scale - (fit * 8) / (8 - step)) < 1e-9, `a zoom click to step ${step}`);
    }
    let v = await viewOf();
    assert.ok(Math.abs((v.width / 2 - v.x) / v.scale - 300.5) < 1 && Math.abs((v.height / 2 - v.y) / v.scale - 200.5) < 1,
      'the point clicked is the centre of the preview');
    // Alt-clicks climb back to the whole view and stay there; the cursor shows zoom out while Alt is held.
    await page.keyboard.down('Alt');
    assert.match(await cursorOf(page), /cursor_zoom_out\.cur"?\)? 5 5/, 'zoom out cursor while Alt is down');
    for (const step of [3, 2, 1, 0, 0]) {
      await p.clickRaw(300, 200);
      assert.ok(Math.abs((await viewOf()).scale - (fit * 8) / (8 - step)) < 1e-9, `an Alt-click to step ${step}`);
    }
    await page.keyboard.up('Alt');
    assert.match(await cursorOf(page), /cursor_zoom_in\.cur"?\)? 5 5/);
    // Zooming in at the bottom-right corner leaves the picture's corner at the preview's.
    for (let i = 0; i < 4; ++i) await p.clickRaw(719, 485);
    v = await viewOf();
    assert.ok(Math.abs(v.x + 720 * v.scale - v.width) < 1e-6 && Math.abs(v.y + 486 * v.scale - v.height) < 1e-6,
      'the view stays inside the picture at its corner');
    // The hand: the closed hand while dragging, and the picture stops at its edges.
    await page.click('[data-tool="hand"]');
    const vp = await page.locator('#viewport').boundingBox();
    for (let i = 0; i < 2; ++i) {
      await page.mouse.move(vp.x + 20, vp.y + 20);
      await page.mouse.down();
      await page.mouse.move(vp.x + vp.width / 2, vp.y + vp.height / 2);
      if (i === 0) assert.match(await cursorOf(page), /cursor_hand_closed\.cur"?\)? 8 8/, 'the closed hand while dragging');
      await page.mouse.move(vp.x + vp.width - 20, vp.y + vp.height - 20);
      await page.mouse.up();
    }
    assert.match(await cursorOf(page), /cursor_hand_open\.cur"?\)? 8 8/);
    v = await viewOf();
    assert.deepEqual([v.x, v.y], [0, 0], 'dragged beyond its edges, the picture stops at its top-left corner');
    await page.click('#fit-view');
    // Each tool's cursor is the dialog's, a cursor file the page's server serves and the browser reads.
    for (const [toolName, file, hot] of [['dropper', 'cursor_dropper.cur', [1, 14]], ['zoom', 'cursor_zoom_in.cur', [5, 5]],
      ['hand', 'cursor_hand_open.cur', [8, 8]], ['wipe', 'cursor_wipe.cur', [15, 15]]]) {
      await page.click(`[data-tool="${toolName}"]`);
      assert.match(await cursorOf(page), new RegExp(`/${file.replace('.', '\\.')}"?\\)? ${hot[0]} ${hot[1]}`), `${toolName} cursor`);
    }
    for (const [file, hot] of [['cursor_dropper.cur', [1, 14]], ['cursor_zoom_in.cur', [5, 5]], ['cursor_zoom_out.cur', [5, 5]],
      ['cursor_hand_open.cur', [8, 8]], ['cursor_hand_closed.cur', [8, 8]], ['cursor_wipe.cur', [15, 15]]]) {
      const c = await page.evaluate(async (f) => {
        const bytes = new Uint8Array(await (await fetch(`/${f}`)).arrayBuffer());
        const bitmap = await createImageBitmap(new Blob([bytes]));
        return { type: bytes[2], hot: [bytes[10] | (bytes[11] << 8), bytes[12] | (bytes[13] << 8)], size: [bitmap.width, bitmap.height] };
      }, file);
      assert.deepEqual(c, { type: 2, hot, size: [32, 32] }, `${file}: a 32 x 32 cursor with its hot spot`);
    }
    await page.click('[data-tool="wipe"]');
    const a = await p.client(100, 100);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    assert.equal(await page.locator('#previous').isVisible(), true, 'the wipe shows the previous picture');
    await page.mouse.up();
    assert.equal(await page.locator('#previous').isVisible(), false);
    await page.click('#fit-view');
    await p.check('after zoom, pan and wipe');
    // Preview resolution: the inputs picked down to 320 x 240 and rendered there.
    await p.select('resolution-list', (await page.evaluate(() => window.cvSetup.layout.resolutions.findIndex((r) => r.name === '320 x 240'))));
    await settled(page);
    writePng(await canvasBytes(page), 320, 240, join(work, 'fg_320.png'));
    await p.viewByName('Background');
    writePng(await canvasBytes(page), 320, 240, join(work, 'bg_320.png'));
    await p.viewByName('Composite');
    p.inputs = [join(work, 'fg_320.png'), join(work, 'bg_320.png')];
    await p.check('Composite at 320 x 240');
    await p.select('resolution-list', 0);
    p.inputs = [fg1, bg];
    await p.check('back at full size');
    // Scrub to the second frame.
    await page.locator('#frame-slider').focus();
    await page.keyboard.press('ArrowRight');
    p.inputs = [fg2, bg];
    await p.check('frame 2');
    // A frame number typed with Enter; a number past the end takes the last frame.
    await page.locator('#frame-number').fill('40000');
    await page.locator('#frame-number').press('Enter');
    p.inputs = [join(work, 'fg.0003.png'), bg];
    await p.check('frame 40000 typed: the last frame');
    await page.locator('#frame-number').fill('2');
    await page.locator('#frame-number').press('Enter');
    p.inputs = [fg2, bg];
    await p.check('frame 2 typed');
    // Dropper and Backing Color: the factory record with the picked backing.
    await page.click('[data-tool="dropper"]');
    await p.viewByName('Foreground');
    const pick = await p.click(20, 20);
    assert.equal((await p.state()).fgSamples.count, 1);
    await p.press('backing');
    run(['record', 'defaults', kind, exp, '-y']);
    run(['record', 'set', exp, '--backing', sample(fg2, pick.x, pick.y)]);
    assert.equal((await p.state()).view, 3, 'Backing Color shows the Composite');
    await p.check('Backing Color');
    // Ignore Data Points forgets a sample and changes nothing else.
    await p.viewByName('Foreground');
    await p.click(100, 100);
    await page.click('[data-button="ignore"]');
    await settled(page);
    let st0 = await p.state();
    assert.equal(st0.fgSamples.count, 0);
    assert.equal(st0.buttons.blackMatte, false);
    await p.check('Ignore Data Points');
    // Black Matte on two samples of the subject: a click, then a Shift-click adds to the set.
    const dark = await p.click(360, 200);
    const dark2 = await p.click(370, 190, ['Shift']);
    st0 = await p.state();
    assert.equal(st0.fgSamples.count, 2);
    const c1 = sample(fg2, dark.x, dark.y).split(',').map(Number), c2 = sample(fg2, dark2.x, dark2.y).split(',').map(Number);
    const mean = c1.map((v, i) => Math.trunc((v + c2[i]) / 2));
    assert.deepEqual(st0.fgSamples.average, mean, "the set's truncated mean");
    await p.press('blackMatte');
    run(['fit', 'black-matte', exp, '--sample', mean.join(',')]);
    await p.viewByName('Composite');
    await p.check('Black Matte');
    // White Matte on a dragged rectangle of backing.
    await p.panelByName('White Matte');
    await p.viewByName('Foreground');
    await p.dragRect(30, 40, 60, 55);
    const r = (await p.state()).lastSample;
    assert.ok(r.w > 20 && r.h > 10, 'a dragged rectangle');
    const rect = `${r.x},${r.y},${r.w},${r.h}`;
    await p.press('whiteMatte');
    run(['fit', 'white-matte', exp, '--sample-rect', rect, fg2]);
    await p.check('White Matte on a rectangle');
    // FG to BG on the FG Level panel: a foreground and a background sample.
    await p.panelByName('FG Level');
    const fgPoint = await p.click(360, 440);
    await p.viewByName('Background');
    const bgPoint = await p.click(360, 440);
    const st = await p.state();
    assert.equal(st.fgSamples.count, 1);
    assert.equal(st.bgSamples.count, 1);
    await p.press('fgToBg');
    run(['fit', 'match', exp, '--press', 'fg:level', '--fg-sample', sample(fg2, fgPoint.x, fgPoint.y), '--bg-sample', sample(bg, bgPoint.x, bgPoint.y)]);
    await p.viewByName('Composite');
    await p.check('FG to BG');
    // Undo and redo.
    const fitted = readFileSync(exp);
    await page.click('#undo');
    copyFileSync(join(work, 'exp.orv'), join(work, 'fitted.orv'));
    // The record before the match press: White Matte's result.
    run(['record', 'defaults', kind, join(work, 'undo.orv'), '-y']);
    run(['record', 'set', join(work, 'undo.orv'), '--backing', sample(fg2, pick.x, pick.y)]);
    run(['fit', 'black-matte', join(work, 'undo.orv'), '--sample', mean.join(',')]);
    run(['fit', 'white-matte', join(work, 'undo.orv'), '--sample-rect', rect, fg2]);
    p.record = join(work, 'undo.orv');
    await p.check('undo');
    await page.click('#redo');
    p.record = exp;
    await p.check('redo');
    // Save writes the control file: the bytes of the command-line record.
    assert.equal((await p.state()).unsaved, true);
    await page.click('#save');
    await settled(page);
    assert.equal((await p.state()).unsaved, false);
    assert.ok(readFileSync(ctl).equals(fitted), 'the saved control file equals the record of the same commands');
    assert.ok(!before.equals(afterTyped));
    // Most of the pictures above came as changes to the one shown, patched in the page.
    const counts = await page.evaluate(() => ({ ...window.cvSetup.picture }));
    assert.ok(counts.deltas > 5 && counts.deltas < counts.count, `pictures patched by a delta: ${counts.deltas} of ${counts.count}`);
    await page.screenshot({ path: join(shots, 'corvaline.png') });
  });
}

async function veltrane(browser) {
  const kind = 'veltrane';
  const fg = join(work, 'fg_bluescreen.png');
  const exp = join(work, 'exp.vtr'), ctl = join(work, 'new.vtr');
  run(['record', 'defaults', kind, exp, '-y']);
  await withPage(browser, kind, ctl, [fg], async (page) => {
    const p = new Page(page, kind, exp, [fg]);
    assert.equal((await p.state()).view, 0, 'a new record opens on the Foreground');
    assert.equal((await p.state()).unsaved, true, 'a control file not yet written is unsaved');
    await p.check('opening');
    const pick = await p.click(10, 10);
    await p.press('backing');
    run(['record', 'set', exp, '--backing', sample(fg, pick.x, pick.y)]);
    assert.equal((await p.state()).view, 1, 'Backing Color shows the Matte');
    await p.check('Backing Color');
    await p.panelByName('Filter Area');
    await p.viewByName('Foreground');
    const screen = await p.click(5, 400);
    await p.press('screenValues');
    run(['fit', 'screen-values', exp, '--sample', sample(fg, screen.x, screen.y)]);
    await p.viewByName('Filter Area');
    await p.check('Screen Values');
    const pos = await p.mouseSlider('masterOffset', 0.2);
    run(['record', 'set', exp, `masterOffset=${pos}`]);
    const keyed = await p.keys('masterOffset', ['ArrowLeft']);
    run(['record', 'set', exp, `masterOffset=${keyed}`]);
    await p.viewByName('Filter Area');
    await p.check('Master Offset by mouse and keyboard');
    await p.typed('redOffset', '57');
    run(['record', 'set', exp, 'redOffset=7']);
    await p.check('typed Red Offset');
    await page.screenshot({ path: join(shots, 'veltrane.png') });
    await p.panelByName('Black Matte');
    await p.viewByName('Foreground');
    const dark = await p.click(360, 200);
    await p.press('blackMatte');
    run(['fit', 'black-matte', exp, '--sample', sample(fg, dark.x, dark.y)]);
    await p.viewByName('Filtered Foreground');
    await p.check('Black Matte');
    // The dropper refuses the filtered picture.
    await p.clickRaw(5, 5);
    assert.match(await page.locator('#message').textContent(), /Pixel selection must be/);
    // Reset To Factory Defaults, undone.
    copyFileSync(exp, join(work, 'before_reset.vtr'));
    await p.panelByName('Preferences');
    await page.click('#factory');
    await settled(page);
    run(['record', 'defaults', kind, exp, '-y']);
    await p.check('Reset To Factory Defaults');
    await page.click('#undo');
    copyFileSync(join(work, 'before_reset.vtr'), exp);
    await p.check('Reset undone');
    await page.click('#save');
    await settled(page);
    assert.ok(readFileSync(ctl).equals(readFileSync(exp)), 'saved Veltrane record');
  });
}

async function tessamar(browser) {
  const kind = 'tessamar';
  const fg = join(work, 'fg_uneven.png'), plate = join(work, 'clean_plate.png');
  const exp = join(work, 'exp.tmr'), ctl = join(work, 'ctl.tmr');
  run(['record', 'defaults', kind, exp, '-y']);
  run(['record', 'set', exp, '--backing', sample(plate, 300, 200, 100, 80)]);
  copyFileSync(exp, ctl);
  await withPage(browser, kind, ctl, [fg, plate], async (page) => {
    const p = new Page(page, kind, exp, [fg, plate]);
    await p.check('opening');
    await p.viewByName('Foreground');
    const pick = await p.click(40, 30);
    await p.press('backing');
    run(['record', 'defaults', kind, exp, '-y']);
    run(['record', 'set', exp, '--backing', sample(fg, pick.x, pick.y)]);
    await p.check('Backing Color');
    await p.viewByName('Foreground');
    const dark = await p.click(420, 300);
    await p.press('blackMatte');
    run(['fit', 'black-matte', exp, '--sample', sample(fg, dark.x, dark.y)]);
    await p.check('Black Matte');
    const pos = await p.mouseSlider('blackGloss', 0.4);
    run(['record', 'set', exp, `blackGloss=${String(f32(pos * 0.5))}`]);
    await p.viewByName('Matte');
    await p.check('Black Gloss by mouse, coverage view');
    await page.screenshot({ path: join(shots, 'tessamar.png') });
    assert.match(await aboutAndHelp(page, kind), /Black Gloss: constant subtracted in the matte/);
    // User preferences: saved, then loaded by Backing Color; reset to the factory values.
    const prefs = join(work, 'config', 'corvaline', 'Preference.tmr');
    await p.panelByName('Preferences');
    await page.click('#save-preferences');
    await settled(page);
    assert.ok(readFileSync(prefs).equals(readFileSync(exp)), 'the preferences hold the current settings');
    await p.panelByName('Black Matte');
    await p.viewByName('Foreground');
    const pick2 = await p.click(60, 50);
    await p.press('backing');
    copyFileSync(prefs, exp);
    run(['record', 'set', exp, '--backing', sample(fg, pick2.x, pick2.y)]);
    await p.check('Backing Color from the user preferences');
    await p.panelByName('Preferences');
    await page.click('#reset-preferences');
    await settled(page);
    run(['record', 'defaults', kind, join(work, 'factory.tmr'), '-y']);
    assert.ok(readFileSync(prefs).equals(readFileSync(join(work, 'factory.tmr'))), 'the preferences are the factory record');
    await p.check('the settings stay after the preferences reset');
    await page.click('#undo');
    await page.click('#redo');
    await p.check('undo and redo');
    await page.keyboard.press('Control+s');
    await settled(page);
    assert.ok(readFileSync(ctl).equals(readFileSync(exp)), 'saved Tessamar record');
  });
}

// The demo clip's keyed frame at 1920 x 1080, as scripts/demo.sh keys it.
async function clip(browser) {
  const kind = 'corvaline';
  const dir = join(work, 'clip');
  execFileSync(gen, ['clip', dir, '--frames', '2']);
  const ctl = join(dir, 'clip.orv');
  run(['record', 'defaults', kind, ctl, '-y']);
  run(['record', 'set', ctl, '--backing', sample(join(dir, 'plate.png'), 100, 100, 200, 200), 'cleanUp=0.1', 'shadowNoise=0.93']);
  await withPage(browser, kind, ctl, [join(dir, 'fg.####.png'), join(dir, 'bg.png')], async (page) => {
    const p = new Page(page, kind, ctl, [join(dir, 'fg.1001.png'), join(dir, 'bg.png')]);
    await p.check('the demo clip at 1920 x 1080');
    await page.screenshot({ path: join(shots, 'corvaline_clip.png') });
  });
}

// 16-bit PNGs, whose samples lie between the 8-bit levels: the page keys them
// at 16 bits, shows corvaline's 16-bit preview narrowed to 8 bits, and its
// dropper and fits take the samples `corvaline sample` and `fit` take.
async function deep(browser) {
  const kind = 'corvaline';
  const fg = join(work, 'fg16.png'), bg = join(work, 'bg16.png');
  // About three quarters of an 8-bit level added to every sample.
  execFileSync('convert', [join(work, 'fg_bluescreen.png'), '-depth', '16', '-evaluate', 'add', '0.3%', `PNG64:${fg}`]);
  execFileSync('convert', [join(work, 'bg_scene.png'), '-depth', '16', `PNG64:${bg}`]);
  const exp = join(work, 'deep.orv'), ctl = join(work, 'deep_ctl.orv');
  run(['record', 'defaults', kind, exp, '-y']);
  run(['record', 'set', exp, '--backing', sample(fg, 8, 8, 64, 64)]);
  copyFileSync(exp, ctl);
  await withPage(browser, kind, ctl, [fg, bg], async (page) => {
    const p = new Page(page, kind, exp, [fg, bg]);
    p.ext = 'bmp';
    assert.equal((await page.evaluate(() => window.cvSetup.layout)).depth, 16, 'a 16-bit PNG is keyed at 16 bits');
    assert.equal(await page.locator('#depth').textContent(), '16-bit');
    await p.check('16-bit opening');
    await p.viewByName('Matte');
    await p.check('16-bit matte');
    // A pixel of the subject's dark edge: its 16-bit sample, and Black Matte on it.
    await p.viewByName('Foreground');
    const dark = await p.click(360, 200);
    const want = sample(fg, dark.x, dark.y);
    assert.deepEqual((await p.state()).fgSamples.average, want.split(',').map(Number), 'the 16-bit sample');
    await p.press('blackMatte');
    run(['fit', 'black-matte', exp, '--sample-rect', `${dark.x},${dark.y},1,1`, fg]);
    await p.viewByName('Composite');
    await p.check('Black Matte at 16 bits');
    await page.screenshot({ path: join(shots, 'corvaline_deep.png') });
    await page.click('#save');
    await settled(page);
    assert.ok(readFileSync(ctl).equals(readFileSync(exp)), 'the saved record equals corvaline fit on the same footage');
  });
  // Veltrane's and Tessamar's 16-bit previews, every rendered view.
  const uneven = join(work, 'fg_uneven16.png'), plate = join(work, 'clean_plate16.png');
  execFileSync('convert', [join(work, 'fg_uneven.png'), '-depth', '16', '-evaluate', 'add', '0.3%', `PNG64:${uneven}`]);
  execFileSync('convert', [join(work, 'clean_plate.png'), '-depth', '16', '-evaluate', 'add', '0.2%', `PNG64:${plate}`]);
  for (const [other, inputs, views] of [
    ['veltrane', [fg], ['Matte', 'Filter Area', 'Filtered Foreground']],
    ['tessamar', [uneven, plate], ['Matte', 'Corrected Foreground']],
  ]) {
    const record = join(work, `deep.${other === 'veltrane' ? 'vtr' : 'tmr'}`);
    run(['record', 'defaults', other, record, '-y']);
    run(['record', 'set', record, '--backing', sample(inputs[inputs.length - 1], 8, 8, 64, 64)]);
    await withPage(browser, other, record, inputs, async (page) => {
      const p = new Page(page, other, record, inputs);
      p.ext = 'bmp';
      assert.equal((await page.evaluate(() => window.cvSetup.layout)).depth, 16, `${other}: keyed at 16 bits`);
      for (const view of views) {
        await p.viewByName(view);
        await p.check(`16-bit ${view}`);
      }
    });
  }
}

const browser = await launchBrowser();
let failed = 0;
for (const [name, test] of [['corvaline', corvaline], ['veltrane', veltrane], ['tessamar', tessamar], ['clip', clip], ['deep', deep]]) {
  try {
    await test(browser);
    console.log(`ok ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${name}: ${e.stack}`);
  }
}
await browser.close();
process.exit(failed ? 1 : 0);
