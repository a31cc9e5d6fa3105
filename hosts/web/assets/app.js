// The setup page: builds the panels from the server's layout, sends every
// change over the WebSocket and shows the state it gets back; it keeps one
// request for the next preview picture out (/picture: raw RGBA, or only the
// pixels changed since the picture the page shows). The server renders; the
// page only draws the bytes it receives (no scaling of the bytes: zoom and
// pan transform the canvas).
const $ = (id) => document.getElementById(id);

let layout = null;
let state = null;
let ws = null;
let seq = 0;
let acked = 0;
let tool = 'dropper';
let panelIndex = 0;
const pic = { width: 0, height: 0, generation: 0, view: 0, frame: 0, renderMicros: 0, count: 0, deltas: 0 };
const view = { scale: 1, x: 0, y: 0, step: 0 };
let lastInputAt = null;
let currentImage = null;
let previousImage = null;
let undo = null;  // the runs of the last delta and the values it overwrote
let split = {};

// For the browser tests and the latency bench.
const hooks = {
  get layout() { return layout; },
  get state() { return state; },
  picture: pic,
  latencies: [],
  // Per measured change, the times (ms after the input event) of each stage of its picture's way.
  splits: [],
  errors: [],
  messages: [],
  // True once every message sent has been answered and the picture shows the newest state.
  settled() { return state !== null && acked >= seq && pic.generation >= state.generation && pic.count > 0; },
  canvasBase64(id = 'picture') {
    const c = $(id);
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(s);
  },
  send: (m) => send(m),
  view,
};
window.cvSetup = hooks;

function send(message) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  message.seq = ++seq;
  ws.send(JSON.stringify(message));
}

function showMessage(text) {
  $('message').textContent = text || '';
}

// ---- building the page from the layout ------------------------------------

function option(select, text, value) {
  const o = document.createElement('option');
  o.textContent = text;
  o.value = String(value);
  select.appendChild(o);
}

function buildLayout() {
  document.title = `corvaline setup: ${layout.controls}`;
  $('caption').textContent = layout.caption;
  $('logo').src = `/logo_${layout.kind}.bmp`;
  $('splash-picture').src = `/splash_${layout.kind}.bmp`;
  $('controls-name').textContent = layout.controls;
  $('depth').textContent = `${layout.depth}-bit`;
  const panels = $('panel-list');
  panels.textContent = '';
  layout.panels.forEach((p, i) => option(panels, p.name, i));
  const views = $('view-list');
  views.textContent = '';
  layout.views.forEach((v, i) => option(views, v, i));
  const res = $('resolution-list');
  res.textContent = '';
  layout.resolutions.forEach((r, i) => option(res, r.name, i));
  const slider = $('frame-slider');
  slider.max = String(layout.frames.length - 1);
  $('frame-number').min = String(layout.frames[0]);
  $('frame-number').max = String(layout.frames[layout.frames.length - 1]);
  buildPanel();
}

function buildPanel() {
  const p = layout.panels[panelIndex];
  const root = $('panel');
  root.textContent = '';
  for (const r of p.rows) {
    const row = document.createElement('div');
    row.className = 'row';
    row.dataset.row = r.row;
    const title = document.createElement('span');
    title.className = 'title';
    title.title = 'Click: back to the factory value';
    title.addEventListener('click', () => change({ op: 'title', row: r.row }));
    const range = document.createElement('input');
    range.type = 'range';
    range.min = '0';
    range.max = '100';
    range.step = '1';
    range.setAttribute('aria-label', r.field);
    range.addEventListener('input', () => change({ op: 'slider', row: r.row, position: Number(range.value), final: false }));
    range.addEventListener('change', () => change({ op: 'slider', row: r.row, position: Number(range.value), final: true }));
    const box = document.createElement('input');
    box.type = 'text';
    box.maxLength = 3;
    box.inputMode = 'numeric';
    box.setAttribute('aria-label', r.field + ' value');
    const apply = () => {
      // As the dialog reads it: an unsigned number of up to three digits, 0 when it does not parse.
      const v = /^[0-9]{1,3}$/.test(box.value.trim()) ? Number(box.value.trim()) : 0;
      change({ op: 'typed', row: r.row, value: v });
    };
    box.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); apply(); } });
    row.append(title, range, box);
    root.appendChild(row);
  }
  for (const i of p.switches) {
    const s = layout.switches[i];
    const label = document.createElement('label');
    label.className = 'switch';
    if (s.entries.length) {
      label.append(s.label + ' ');
      const sel = document.createElement('select');
      sel.dataset.switch = i;
      s.entries.forEach((e, k) => option(sel, e, k));
      sel.addEventListener('change', () => change({ op: 'switch', index: i, value: Number(sel.value) }));
      label.appendChild(sel);
    } else {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.switch = i;
      box.addEventListener('change', () => change({ op: 'switch', index: i, value: box.checked ? 1 : 0 }));
      label.append(box, ' ' + s.label);
    }
    root.appendChild(label);
  }
  const buttons = document.createElement('div');
  buttons.className = 'buttons';
  for (const b of p.buttons) {
    const button = document.createElement('button');
    button.textContent = b.caption;
    button.dataset.button = b.id;
    button.addEventListener('click', () => change({ op: 'button', id: b.id }));
    buttons.appendChild(button);
  }
  if (p.preferences) {
    const reset = document.createElement('button');
    reset.textContent = 'Reset To Factory Defaults';
    reset.id = 'factory';
    reset.addEventListener('click', () => change({ op: 'factory' }));
    const save = document.createElement('button');
    save.textContent = 'Save Control File';
    save.addEventListener('click', () => change({ op: 'save' }));
    buttons.append(reset, save);
    if (layout.preferences) {
      const resetPrefs = document.createElement('button');
      resetPrefs.textContent = 'Reset Preferences To Factory Defaults';
      resetPrefs.id = 'reset-preferences';
      resetPrefs.title = layout.preferences;
      resetPrefs.addEventListener('click', () => change({ op: 'resetPreferences' }));
      const savePrefs = document.createElement('button');
      savePrefs.textContent = 'Save Current Settings As User Preferences';
      savePrefs.id = 'save-preferences';
      savePrefs.title = layout.preferences;
      savePrefs.addEventListener('click', () => change({ op: 'savePreferences' }));
      buttons.append(resetPrefs, savePrefs);
    }
  }
  root.appendChild(buttons);
  if (state) showState();
}

// ---- help ------------------------------------------------------------------------

// The plug-in's help: every panel with what its controls do, then the tools and keys.
const kToolsHelp = [
  ['Dropper', 'a click samples the picture shown by the plug-in\'s rule and starts a new set; Shift-click adds to it (up to 20); a drag averages a rectangle'],
  ['Zoom', 'a click zooms in one step (an eighth of the whole view, down to half of it) and centres the point clicked; Alt-click zooms out; the wheel steps the same way'],
  ['Hand', 'drag to pan; the picture stops at its edges'],
  ['Wipe', 'press and drag: above the line the current picture, below it the picture before the last change'],
  ['Logo', 'About'],
];
const kKeysHelp = [
  ['Arrow keys, Page Up / Page Down', 'on a focused slider: one step, ten steps'],
  ['Enter', 'in a number box: applies the number typed (up to 999)'],
  ['A click on a slider\'s title', 'the factory value'],
  ['Ctrl+Z, Ctrl+Shift+Z', 'Undo, Redo'],
  ['Ctrl+S', 'Save Control File'],
];

function showHelp() {
  const root = $('help-text');
  root.textContent = '';
  $('help-title').textContent = `Help: ${layout.caption}`;
  const section = (title, items) => {
    const h = document.createElement('h3');
    h.textContent = title;
    const list = document.createElement('ul');
    for (const [name, text] of items) {
      const li = document.createElement('li');
      const b = document.createElement('b');
      b.textContent = name;
      li.append(b, text ? `${name.endsWith(':') ? '' : ':'} ${text}` : '');
      list.appendChild(li);
    }
    root.append(h, list);
  };
  for (const p of layout.panels) {
    const items = p.rows.map((r) => [state ? state.rows[r.row].title : r.field, r.help]);
    for (const i of p.switches) items.push([layout.switches[i].label, layout.switches[i].help]);
    for (const b of p.buttons) items.push([b.caption, b.help]);
    if (p.preferences) {
      items.push(['Reset To Factory Defaults', 'every setting to its factory value'], ['Save Control File', 'writes the control file']);
      if (layout.preferences) {
        items.push(['Reset Preferences To Factory Defaults', `the user preferences (${layout.preferences}) get the factory values; the settings stay`],
          ['Save Current Settings As User Preferences', 'Backing Color starts from them']);
      }
    }
    section(p.name, items);
  }
  section('Tools', kToolsHelp);
  section('Keys', kKeysHelp);
  $('help-dialog').showModal();
}

// ---- state ---------------------------------------------------------------------

function showState() {
  for (const row of $('panel').querySelectorAll('.row')) {
    const r = state.rows[Number(row.dataset.row)];
    const [title, range, box] = row.children;
    title.textContent = r.title;
    // The thumb stays within its track; the box shows the position as stored.
    const thumb = Math.max(0, Math.min(100, r.position));
    if (document.activeElement !== range || Number(range.value) !== thumb) {
      if (document.activeElement !== range) range.value = String(thumb);
    }
    if (document.activeElement !== box) box.value = String(r.position);
    row.title = `${layout.panels[panelIndex].rows.find((x) => x.row === Number(row.dataset.row)).field} = ${r.value}`;
  }
  for (const el of $('panel').querySelectorAll('[data-switch]')) {
    const v = state.switches[Number(el.dataset.switch)];
    if (el.type === 'checkbox') el.checked = v !== 0;
    else el.value = String(v);
  }
  for (const el of $('panel').querySelectorAll('[data-button]')) el.disabled = !state.buttons[el.dataset.button];
  $('undo').disabled = !state.canUndo;
  $('redo').disabled = !state.canRedo;
  $('unsaved').hidden = !state.unsaved;
  $('view-list').value = String(state.view);
  $('resolution-list').value = String(state.resolution);
  $('panel-list').value = String(panelIndex);
  if (document.activeElement !== $('frame-slider')) $('frame-slider').value = String(state.frame);
  if (document.activeElement !== $('frame-number')) $('frame-number').value = String(layout.frames[state.frame]);
  const fg = state.fgSamples, bg = state.bgSamples;
  let text = `FG samples: ${fg.count}` + (fg.count ? `, average ${fg.average.join(',')}` : '');
  if (layout.kind === 'corvaline') text += `\nBG samples: ${bg.count}` + (bg.count ? `, average ${bg.average.join(',')}` : '');
  const refs = Object.entries(state.references).map(([k, v]) => `${k} = ${v.join(',')}`).join('\n');
  $('samples').textContent = text + '\n' + refs;
  if (state.message) {
    hooks.messages.push(state.message);
    showMessage(state.message);
  }
}

// ---- pictures -----------------------------------------------------------------

// A whole picture (magic "CVP1"): a 32-byte header, then RGBA rows top-down.
// A delta (magic "CVD1", sent when the page shows the picture before): the
// same header, a run count, runs of (skip, copy) pixels and the copied
// pixels' RGBA values; it patches the page's copy of the picture it shows.
// The overwritten values are kept, so that the wipe can show the picture before.
const kWhole = 0x43565031, kDelta = 0x43564431;

function patch(image, runs, values, undoValues) {
  const dst = new Uint32Array(image.data.buffer, image.data.byteOffset, image.width * image.height);
  const count = runs.length, size = dst.length, valueCount = values.length;
  let p = 0, q = 0, first = -1;
  for (let i = 0; i < count; i += 2) {
    p += runs[i];
    const end = p + runs[i + 1];
    if (end > size || q + runs[i + 1] > valueCount) return null;
    if (first < 0 && end > p) first = p;
    while (p < end) {
      undoValues[q] = dst[p];
      dst[p++] = values[q++];
    }
  }
  if (q !== valueCount) return null;
  // The rows the delta touched.
  return first < 0 ? [0, 0] : [Math.floor(first / image.width), Math.floor((p - 1) / image.width) + 1];
}

// The picture shown before the current one.
function previousPicture() {
  if (!undo) return previousImage || currentImage;
  const copy = new ImageData(new Uint8ClampedArray(currentImage.data), currentImage.width, currentImage.height);
  patch(copy, undo.runs, undo.values, new Uint32Array(undo.values.length));
  return copy;
}

// Draws a picture or a delta; false when it does not fit what the page shows.
function drawPicture(buffer) {
  const h = new DataView(buffer);
  if (buffer.byteLength < 32) return false;
  const magic = h.getUint32(0, false);
  const width = h.getUint32(8, true), height = h.getUint32(12, true);
  const canvas = $('picture');
  let rows = [0, height];
  if (magic === kWhole) {
    if (buffer.byteLength !== 32 + width * height * 4) return false;
    // The picture before this one is kept for the wipe (drawn only when a wipe starts).
    previousImage = currentImage;
    undo = null;
    currentImage = new ImageData(new Uint8ClampedArray(buffer, 32), width, height);
  } else if (magic === kDelta) {
    if (!currentImage || currentImage.width !== width || currentImage.height !== height || buffer.byteLength < 36) return false;
    const pairs = h.getUint32(32, true);
    if (36 + pairs * 4 > buffer.byteLength || (buffer.byteLength - 36 - pairs * 4) % 4) return false;
    const runs = new Uint16Array(buffer, 36, pairs * 2);
    const values = new Uint32Array(buffer, 36 + pairs * 4);
    const undoValues = new Uint32Array(values.length);
    rows = patch(currentImage, runs, values, undoValues);
    if (!rows) return false;  // the page's copy is now unknown: the next fetch takes a whole picture
    previousImage = null;
    undo = { runs, values: undoValues };
  } else {
    return false;
  }
  const resized = canvas.width !== width || canvas.height !== height;
  if (resized) {
    canvas.width = width;
    canvas.height = height;
    rows = [0, height];
  }
  if (rows[1] > rows[0]) canvas.getContext('2d').putImageData(currentImage, 0, 0, 0, rows[0], width, rows[1] - rows[0]);
  pic.width = width;
  pic.height = height;
  pic.generation = h.getUint32(4, true);
  pic.view = h.getUint32(16, true);
  pic.frame = h.getUint32(20, true);
  pic.renderMicros = h.getUint32(24, true);
  pic.count += 1;
  if (resized) fitView();
  const rendered = `render ${(pic.renderMicros / 1000).toFixed(1)} ms at ${width} x ${height}`;
  if (lastInputAt !== null) {
    const started = lastInputAt;
    lastInputAt = null;
    const s = split;
    split = {};
    s.drawn = performance.now() - started;
    requestAnimationFrame(() => {
      const latency = performance.now() - started;
      s.frame = latency;
      hooks.splits.push(s);
      hooks.latencies.push(latency);
      $('timing').textContent = `${rendered}; change to picture ${latency.toFixed(1)} ms`;
    });
  } else {
    $('timing').textContent = rendered;
  }
  return true;
}

// ---- view: zoom, pan, wipe ------------------------------------------------------

function applyView() {
  const t = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
  $('picture').style.transform = t;
  $('previous').style.transform = t;
}

// Zoom in steps as the dialog takes them: each step takes an eighth of the
// whole view off the part of the picture shown, down to half of it (one
// picture pixel on two screen pixels of the whole view's size): steps 0 (the
// whole picture fits the preview) to 4.
const kZoomSteps = 4;
function fitScale() {
  const vp = $('viewport');
  return Math.min(vp.clientWidth / pic.width, vp.clientHeight / pic.height);
}

// The view stays inside the picture: along a side where the picture is larger
// than the preview no edge comes inside it; along a smaller side it is centred.
function keepInside() {
  const vp = $('viewport');
  const axis = (at, size, room) => (size <= room ? (room - size) / 2 : Math.min(0, Math.max(room - size, at)));
  view.x = axis(view.x, pic.width * view.scale, vp.clientWidth);
  view.y = axis(view.y, pic.height * view.scale, vp.clientHeight);
}

function fitView() {
  if (!pic.width) return;
  view.step = 0;
  view.scale = fitScale();
  keepInside();
  applyView();
}

// One zoom step in (or out) at preview point (px, py): the dialog's zoom tool
// makes the point the preview's centre; the wheel keeps it under the pointer.
function zoomStep(px, py, out, centre) {
  const step = Math.max(0, Math.min(kZoomSteps, view.step + (out ? -1 : 1)));
  const ix = (px - view.x) / view.scale, iy = (py - view.y) / view.scale;
  const vp = $('viewport');
  view.step = step;
  view.scale = fitScale() / (1 - step / 8);
  view.x = (centre ? vp.clientWidth / 2 : px) - ix * view.scale;
  view.y = (centre ? vp.clientHeight / 2 : py) - iy * view.scale;
  keepInside();
  applyView();
}

function imagePoint(e) {
  const r = $('viewport').getBoundingClientRect();
  const px = e.clientX - r.left, py = e.clientY - r.top;
  return { px, py, x: Math.floor((px - view.x) / view.scale), y: Math.floor((py - view.y) / view.scale) };
}
const inside = (p) => p.x >= 0 && p.y >= 0 && p.x < pic.width && p.y < pic.height;
const clampX = (x) => Math.max(0, Math.min(pic.width - 1, x));
const clampY = (y) => Math.max(0, Math.min(pic.height - 1, y));

function setupViewport() {
  const vp = $('viewport');
  let drag = null;
  let readoutBusy = false;
  vp.className = tool;
  vp.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !pic.width) return;
    e.preventDefault();
    const p = imagePoint(e);
    drag = { start: p, last: p, moved: false, shift: e.shiftKey, alt: e.altKey };
    if (tool === 'hand') vp.classList.add('dragging');
    if (tool === 'wipe') {
      const previous = $('previous');
      const image = previousPicture();
      previous.width = image.width;
      previous.height = image.height;
      previous.getContext('2d').putImageData(image, 0, 0);
      wipeTo(p.py);
    }
  });
  window.addEventListener('mousemove', (e) => {
    const p = imagePoint(e);
    if (!drag) {
      if (inside(p) && !readoutBusy && e.target.closest && e.target.closest('#viewport')) {
        readoutBusy = true;
        send({ op: 'readout', x: p.x, y: p.y });
        setTimeout(() => { readoutBusy = false; }, 30);
      }
      return;
    }
    if (Math.abs(p.px - drag.start.px) + Math.abs(p.py - drag.start.py) > 3) drag.moved = true;
    if (tool === 'hand') {
      // The picture follows the pointer, and stops at its edges.
      view.x += p.px - drag.last.px;
      view.y += p.py - drag.last.py;
      keepInside();
      applyView();
    } else if (tool === 'wipe') {
      wipeTo(p.py);
    } else if (tool === 'dropper' && drag.moved) {
      const rb = $('rubber');
      rb.hidden = false;
      rb.style.left = `${Math.min(p.px, drag.start.px)}px`;
      rb.style.top = `${Math.min(p.py, drag.start.py)}px`;
      rb.style.width = `${Math.abs(p.px - drag.start.px)}px`;
      rb.style.height = `${Math.abs(p.py - drag.start.py)}px`;
    }
    drag.last = p;
  });
  window.addEventListener('mouseup', (e) => {
    if (!drag) return;
    const p = imagePoint(e);
    const d = drag;
    drag = null;
    vp.classList.remove('dragging');
    if (tool === 'dropper') {
      $('rubber').hidden = true;
      if (d.moved) {
        const x0 = clampX(Math.min(d.start.x, p.x)), x1 = clampX(Math.max(d.start.x, p.x));
        const y0 = clampY(Math.min(d.start.y, p.y)), y1 = clampY(Math.max(d.start.y, p.y));
        change({ op: 'sample', x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1, add: d.shift });
      } else if (inside(d.start)) {
        change({ op: 'sample', x: d.start.x, y: d.start.y, add: d.shift });
      }
    } else if (tool === 'zoom' && !d.moved) {
      zoomStep(d.start.px, d.start.py, d.alt, true);
    } else if (tool === 'wipe') {
      endWipe();
    }
  });
  vp.addEventListener('wheel', (e) => {
    e.preventDefault();
    const p = imagePoint(e);
    zoomStep(p.px, p.py, e.deltaY > 0, false);
  }, { passive: false });
  // The zoom tool's cursor shows zoom out while Alt is held (at once, as the key goes down or up).
  const alt = (e) => vp.classList.toggle('alt', e.altKey);
  window.addEventListener('keydown', alt);
  window.addEventListener('keyup', alt);
  vp.addEventListener('mousemove', alt);
}

// Above the line the current picture, below it the previous one.
function wipeTo(py) {
  const prev = $('previous');
  const top = Math.max(0, Math.min(pic.height, (py - view.y) / view.scale));
  prev.style.clipPath = `inset(${top}px 0 0 0)`;
  prev.hidden = false;
  const line = $('wipe-line');
  line.hidden = false;
  line.style.top = `${py}px`;
}
function endWipe() {
  $('previous').hidden = true;
  $('wipe-line').hidden = true;
}

// ---- changes ---------------------------------------------------------------------

// A change that makes a new picture: its time to the picture is measured.
function change(message) {
  if (!['sample', 'save', 'panel', 'savePreferences', 'resetPreferences'].includes(message.op)) {
    lastInputAt = performance.now();
    split = {};
  }
  showMessage('');
  send(message);
}

function setupControls() {
  $('panel-list').addEventListener('change', () => {
    panelIndex = Number($('panel-list').value);
    send({ op: 'panel', index: panelIndex });
    buildPanel();
  });
  $('view-list').addEventListener('change', () => change({ op: 'view', index: Number($('view-list').value) }));
  $('resolution-list').addEventListener('change', () =>
    change({ op: 'resolution', index: Number($('resolution-list').value) }));
  $('frame-slider').addEventListener('input', () => change({ op: 'frame', index: Number($('frame-slider').value) }));
  $('frame-number').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const n = Number($('frame-number').value);
    // The nearest frame at or below the number typed, within the range.
    let index = 0;
    layout.frames.forEach((f, i) => { if (f <= n) index = i; });
    change({ op: 'frame', index });
  });
  $('undo').addEventListener('click', () => change({ op: 'undo' }));
  $('redo').addEventListener('click', () => change({ op: 'redo' }));
  $('save').addEventListener('click', () => change({ op: 'save' }));
  $('quit').addEventListener('click', () => {
    if (state && state.unsaved && !window.confirm('The control file has unsaved changes. Quit anyway?')) return;
    send({ op: 'quit' });
    document.body.textContent = 'corvaline setup has ended.';
  });
  $('fit-view').addEventListener('click', fitView);
  for (const b of document.querySelectorAll('.tool')) {
    b.addEventListener('click', () => {
      tool = b.dataset.tool;
      for (const o of document.querySelectorAll('.tool')) o.classList.toggle('active', o === b);
      $('viewport').className = tool;
    });
  }
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') $('splash').hidden = true;
    if (!(e.ctrlKey || e.metaKey)) return;
    const k = e.key.toLowerCase();
    if (k === 'z' && !e.shiftKey) { e.preventDefault(); change({ op: 'undo' }); }
    else if ((k === 'z' && e.shiftKey) || k === 'y') { e.preventDefault(); change({ op: 'redo' }); }
    else if (k === 's') { e.preventDefault(); change({ op: 'save' }); }
  });
  window.addEventListener('beforeunload', (e) => {
    if (state && state.unsaved) { e.preventDefault(); e.returnValue = ''; }
  });
  window.addEventListener('resize', fitView);
  // About: the logo opens the plug-in's splash; a press anywhere ends it.
  $('logo').addEventListener('click', () => { $('splash').hidden = false; });
  $('splash').addEventListener('mousedown', () => { $('splash').hidden = true; });
  $('help').addEventListener('click', showHelp);
  $('help-close').addEventListener('click', () => $('help-dialog').close());
}

// Pictures come over HTTP. The page always has one request out, for a
// picture newer than the one it shows, which the server answers as soon as
// it has one (or after a while with none, 204). So a burst of changes gives
// the newest picture, never a queue of stale ones. The page names the
// picture it shows, and gets only the change when it shows the one before.
// The body is read as a Blob: Chromium hands a large body over in one piece
// that way, in about half the time a stream of it takes.
let shown = 0;  // the number of the picture the canvas shows, 0 for none or unknown
let polling = false;
async function pollPictures() {
  if (polling) return;
  polling = true;
  let failures = 0;
  while (ws && ws.readyState === WebSocket.OPEN) {
    let response;
    const asked = performance.now();
    try {
      response = await fetch(`/picture?have=${shown}&wait=1`, { cache: 'no-store', credentials: 'same-origin' });
    } catch (e) {
      response = null;
    }
    if (!response || !response.ok) {
      // A refused or failed request is tried again after a pause, not in a tight loop.
      failures += 1;
      await new Promise((r) => setTimeout(r, Math.min(2000, 100 * failures)));
      continue;
    }
    failures = 0;
    if (response.status === 204) {
      // No picture: at once only when the server had no room to wait; then not in a tight loop.
      if (performance.now() - asked < 1000) await new Promise((r) => setTimeout(r, 250));
      continue;
    }
    if (lastInputAt !== null) split.headers = performance.now() - lastInputAt;
    const length = Number(response.headers.get('Content-Length'));
    const buffer = await (await response.blob()).arrayBuffer();
    const count = Number(response.headers.get('X-Picture-Count'));
    const base = response.headers.get('X-Picture-Base');
    const t = performance.now();
    if (lastInputAt !== null) split.body = t - lastInputAt;
    pic.arrivedAfter = lastInputAt === null ? null : t - lastInputAt;
    const fits = buffer.byteLength === length && (base === null || Number(base) === shown) && drawPicture(buffer);
    // A picture that does not fit leaves the page with no known picture: the next one is whole.
    shown = fits ? count : 0;
    if (fits && base !== null) pic.deltas += 1;
    pic.drawMs = performance.now() - t;
  }
  polling = false;
}

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.addEventListener('message', (e) => {
    if (typeof e.data !== 'string') return;
    const m = JSON.parse(e.data);
    if (typeof m.seq === 'number' && m.seq > acked) acked = m.seq;
    if (m.type === 'layout') {
      layout = m;
      buildLayout();
    } else if (m.type === 'state') {
      state = m;
      showState();
    } else if (m.type === 'readout') {
      $('r').textContent = m.rgb[0];
      $('g').textContent = m.rgb[1];
      $('b').textContent = m.rgb[2];
      $('matte-readout').textContent = `Matte: ${m.matte}`;
      $('point').textContent = `(${m.x}, ${m.y})`;
    } else if (m.type === 'error') {
      hooks.errors.push(m.message);
      showMessage(m.message);
    }
  });
  ws.addEventListener('open', pollPictures);
  ws.addEventListener('close', () => showMessage('The connection to corvaline setup has closed.'));
}

setupControls();
setupViewport();
connect();
