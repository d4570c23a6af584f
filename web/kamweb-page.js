// The kam web page: opens PCX pictures into the library's viewer (kamweb.js,
// the library built to WebAssembly), feeds it the page's keys, mouse and
// timer through the emulated PC, shows its 640 x 480 screen in #screen, and
// makes black-and-white versions with kam's own conversion.
//
// Everything stays in the page: pictures are written into the module's
// in-memory file system and results are read back from it as blob URLs.
"use strict";

(function () {
  const SCREEN_W = 640;
  const SCREEN_H = 480;
  const COLOURS = 16;
  const CELL = 8;
  // The PC timer's rate: 1193182 / 65536 ticks a second.
  const TICKS_PER_MS = 1193182 / 65536 / 1000;
  const TICK_MS = 55;
  const MOST_TICKS_AT_ONCE = 91; // 5 s of ticks after the page slept
  // A picture file larger than this is refused before it is read.
  const MOST_FILE_BYTES = 256 * 1024 * 1024;
  const MASK_BLACK = "0";
  const MASK_WHITE = "1";
  const MASK_PATTERN = "-";
  const NO_MASK = MASK_PATTERN.repeat(COLOURS);
  const PNG_BATCH_BYTES = 256 * 1024;
  const SITE_DIR = "/site";
  const COLOR_SYS = SITE_DIR + "/color.sys";
  const COLOR_SYS_URL = "color.sys";  // beside the page
  const PCX_HEADER_BYTES = 128;
  const MOUSE_BUTTONS = { 0: 0, 2: 1, 1: 2 }; // page button -> left, right, middle
  const BUTTON_BITS = { 0: 1, 2: 2, 1: 4 };   // page button -> its bit in `buttons`

  // Set-1 scan codes of the keys, by KeyboardEvent.code: the main block
  // and keypad, then the enhanced keyboard's keys that are sent after E0h.
  const MAIN_KEYS = [
    "Escape", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7",
    "Digit8", "Digit9", "Digit0", "Minus", "Equal", "Backspace", "Tab", "KeyQ", "KeyW",
    "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP", "BracketLeft",
    "BracketRight", "Enter", "ControlLeft", "KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH",
    "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote", "Backquote", "ShiftLeft", "Backslash",
    "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash",
    "ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock", "F1", "F2", "F3", "F4",
    "F5", "F6", "F7", "F8", "F9", "F10", "NumLock", "ScrollLock", "Numpad7", "Numpad8",
    "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6", "NumpadAdd", "Numpad1",
    "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal",
  ];
  const SCAN_CODES = new Map();
  MAIN_KEYS.forEach((code, i) => SCAN_CODES.set(code, { code: i + 1, extended: false }));
  SCAN_CODES.set("IntlBackslash", { code: 0x56, extended: false });
  SCAN_CODES.set("F11", { code: 0x57, extended: false });
  SCAN_CODES.set("F12", { code: 0x58, extended: false });
  for (const [code, scan] of [
    ["NumpadEnter", 0x1c], ["ControlRight", 0x1d], ["NumpadDivide", 0x35], ["AltRight", 0x38],
    ["Home", 0x47], ["ArrowUp", 0x48], ["PageUp", 0x49], ["ArrowLeft", 0x4b],
    ["ArrowRight", 0x4d], ["End", 0x4f], ["ArrowDown", 0x50], ["PageDown", 0x51],
    ["Insert", 0x52], ["Delete", 0x53], ["MetaLeft", 0x5b], ["MetaRight", 0x5c],
    ["ContextMenu", 0x5d],
  ]) SCAN_CODES.set(code, { code: scan, extended: true });

  // The modifier each key event says is down, and the key that stands for
  // it when the page has to press it itself.
  const MODIFIERS = [
    { flag: "shiftKey", keys: ["ShiftLeft", "ShiftRight"] },
    { flag: "ctrlKey", keys: ["ControlLeft", "ControlRight"] },
    { flag: "altKey", keys: ["AltLeft", "AltRight"] },
  ];

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $("file"), pictures: $("pictures"), saved: $("saved"), savedTitle: $("saved-title"),
    screen: $("screen"), status: $("status"), help: $("help"), helpText: $("help-text"),
    helpButton: $("help-button"), helpClose: $("help-close"), swatches: $("swatches"),
    mask: $("mask"), ramp: $("ramp"), convert: $("convert"), showOriginal: $("show-original"),
    downloadPcx: $("download-pcx"), downloadPng: $("download-png"), bwNote: $("bw-note"),
    colorSys: $("colorsys"),
  };
  const context = ui.screen.getContext("2d", { alpha: false });

  // Timings for the benchmarks and anyone curious, in milliseconds: when
  // the library was ready (since the page began loading), when pictures
  // were last chosen and the first of them shown (same clock), how long
  // the library took to open it, to convert and to make the PNG.
  const timings = { ready: null, chosen: null, shown: null, open: null, convert: null, png: null };

  let module = null;          // the library, once loaded
  let generation = 0;         // counts the modules made (a new one after a failure)
  let pictures = [];          // { id, name, file, size, path, generation, item }
  let nextId = 1;
  let current = null;         // the picture chosen in the list
  let showing = null;         // "original" or "result" while the viewer shows one
  let pressedKeys = new Map(); // KeyboardEvent.code -> scan code held in the PC
  let buttonsDown = new Set();
  let mouseAt = { x: -1, y: -1 };
  let tickTimer = null;
  let tickStart = 0;
  let ticksSent = 0;
  let mask = NO_MASK;
  let result = null;          // { pcxUrl, pngUrl, path, name } of the last conversion
  let busy = false;            // a picture is being opened
  let converting = false;

  // ---- the status line -------------------------------------------------

  function say(text) {
    ui.status.textContent = text;
    ui.status.classList.remove("error");
  }

  // Every failure as one line on the page.
  function fail(text) {
    ui.status.textContent = "error: " + text;
    ui.status.classList.add("error");
  }

  // The viewer's own status line, as kamview's strip shows it.
  function viewerStatus() {
    if (!module) return "";
    return module.UTF8ToString(module._kw_status());
  }

  // The viewer's help card: a line a key or mouse action, its keys and what
  // it does set in two columns.
  function viewerHelp() {
    if (!module) return "";
    const lines = module.UTF8ToString(module._kw_help()).split("\n").filter((l) => l);
    const width = Math.max(...lines.map((l) => l.split("\t")[0].length)) + 3;
    return lines.map((l) => {
      const [keys, action] = l.split("\t");
      return keys.padEnd(width) + action;
    }).join("\n");
  }

  function describeLayout(bits, planes) {
    if (bits === 8 && planes >= 3) return "true colour";
    const colours = 2 ** (bits * planes);
    return colours === 2 ? "2 colours" : colours + " colours";
  }

  // The status line while a picture is shown: its name, size and colours
  // (or the viewer's own line, once it has one).
  function showStatus(extra) {
    if (!module || showing === null) return;
    const own = viewerStatus();
    if (own) return say(own);
    const picture = showing === "result" ? result.name : current.name;
    const parts = [picture,
      module._kw_width() + " x " + module._kw_height(),
      describeLayout(module._kw_bits_per_pixel(), module._kw_planes())];
    if (showing === "result") parts.push("black and white of " + current.name);
    const warning = module.UTF8ToString(module._kw_warning());
    if (warning) parts.push("warning: " + warning);
    if (extra) parts.push(extra);
    say(parts.join(" \u00b7 "));
  }

  // ---- the module --------------------------------------------------------

  // The library's last failure, its files named as the person knows them
  // (without the page's folders).
  function libraryError() {
    return module.UTF8ToString(module._kw_error()).replace(/\/pictures\/\d+\/(result\/)?/g, "");
  }

  // Runs a call into the library. A failure the library cannot report (the
  // browser refusing memory, say) ends that module: the page says so in
  // one line and starts a fresh one, so that it goes on working.
  function guarded(what, call) {
    try {
      return call();
    } catch (e) {
      const why = e instanceof RangeError || /memory|alloc/i.test(String(e))
        ? "not enough memory in the browser for this picture"
        : "the picture could not be handled (" + String(e).split("\n")[0] + ")";
      fail(what + ": " + why);
      restartModule();
      return null;
    }
  }

  function loadModule() {
    return createKamweb({
      onViewerNote: (failed, file, text) => viewerNote(failed, file, text),
      print: () => {},
      printErr: (t) => console.warn(t),
    });
  }

  function restartModule() {
    stopTicks();
    module = null;
    showing = null;
    clearScreen();
    generation += 1;
    const mine = generation;
    loadModule().then((m) => {
      if (mine === generation) module = m;
    }, (e) => fail("the page's library could not start again: " + e));
  }

  // ---- the canvas --------------------------------------------------------

  function clearScreen() {
    context.fillStyle = "#555";
    context.fillRect(0, 0, SCREEN_W, SCREEN_H);
  }

  // Copies the emulated screen into the canvas when it changed.
  function present(always) {
    if (!module || showing === null) return;
    const ptr = module._kw_screen(always ? 1 : 0);
    if (!ptr) return;
    const w = module._kw_screen_width();
    const h = module._kw_screen_height();
    const rgba = new Uint8ClampedArray(module.HEAPU8.buffer, ptr, w * h * 4);
    context.putImageData(new ImageData(rgba, w, h), 0, 0);
  }

  // After each input: the viewer has handled it; Esc (or the viewer's quit)
  // closes the picture. The status line follows the person's input (keys
  // and mouse), not the timer's ticks, so that an error stays until then.
  function handled(going, byTimer) {
    if (going === null) return;
    if (!going) {
      closeViewer();
      say((current ? current.name + ": " : "") + "closed; pick a picture to show it again");
      return;
    }
    present(false);
    // The viewer shows its help card on h, ? or F1 and hides it on any key.
    const viewerCard = module !== null && module._kw_help_shown() !== 0;
    if (viewerCard !== cardByViewer) showCard(viewerCard, true);
    if (!byTimer) showStatus();
  }

  function closeViewer() {
    stopTicks();
    releaseAll(false);
    if (module) guarded("closing", () => module._kw_close());
    showing = null;
    clearScreen();
    for (const p of pictures) p.item.classList.remove("current");
  }

  // ---- the timer ---------------------------------------------------------

  function startTicks() {
    stopTicks();
    tickStart = performance.now();
    ticksSent = 0;
    tickTimer = setInterval(tick, TICK_MS);
  }

  function stopTicks() {
    if (tickTimer !== null) clearInterval(tickTimer);
    tickTimer = null;
  }

  // The ticks due since the timer started, 18.2 a second, whatever the
  // browser's timer granted.
  function tick() {
    if (!module || showing === null) return;
    const due = Math.floor((performance.now() - tickStart) * TICKS_PER_MS) - ticksSent;
    if (due <= 0) return;
    const count = Math.min(due, MOST_TICKS_AT_ONCE);
    ticksSent += due;
    handled(guarded("timer", () => module._kw_ticks(count)), true);
  }

  // ---- keys ----------------------------------------------------------------

  function sendKey(scan, pressed) {
    if (!module || showing === null) return null;
    return guarded("keys", () => module._kw_key(scan.code, pressed ? 1 : 0, scan.extended ? 1 : 0));
  }

  // The PC's modifiers follow what the event says is down: a modifier
  // pressed or released while the page did not see it (focus elsewhere,
  // a synthetic event) is pressed or released here first.
  function syncModifiers(event) {
    for (const m of MODIFIERS) {
      const held = m.keys.filter((k) => pressedKeys.has(k));
      if (event[m.flag] && held.length === 0 && !m.keys.includes(event.code)) {
        pressedKeys.set(m.keys[0], SCAN_CODES.get(m.keys[0]));
        sendKey(SCAN_CODES.get(m.keys[0]), true);
      } else if (!event[m.flag] && held.length > 0 && !m.keys.includes(event.code)) {
        for (const k of held) {
          sendKey(pressedKeys.get(k), false);
          pressedKeys.delete(k);
        }
      }
    }
  }

  function keysGoToViewer() {
    const a = document.activeElement;
    return showing !== null && (a === ui.screen || a === document.body || a === null);
  }

  function onKeyDown(event) {
    if (!ui.help.hidden && !cardByViewer && event.code === "Escape") {
      event.preventDefault();
      toggleHelp();
      return;
    }
    if (!keysGoToViewer()) return;
    const scan = SCAN_CODES.get(event.code);
    if (!scan) return;
    event.preventDefault();
    syncModifiers(event);
    pressedKeys.set(event.code, scan);
    handled(sendKey(scan, true)); // a held key repeats its make code, as typematic does
  }

  function onKeyUp(event) {
    if (showing === null) return;
    const scan = pressedKeys.get(event.code);
    if (!scan) return;
    event.preventDefault();
    pressedKeys.delete(event.code);
    handled(sendKey(scan, false));
  }

  // Lets go of every key and button the PC still holds (the page lost the
  // focus, or the picture closes).
  function releaseAll(show) {
    if (module && showing !== null) {
      for (const scan of pressedKeys.values()) sendKey(scan, false);
      for (const b of buttonsDown) guarded("mouse", () => module._kw_mouse_button(b, 0));
    }
    pressedKeys.clear();
    buttonsDown.clear();
    if (show && module && showing !== null) handled(guarded("input", () => module._kw_ticks(0)), true);
  }

  // ---- the mouse -------------------------------------------------------------

  // The screen pixel under a pointer event, kept on the screen (the canvas
  // may be drawn larger or smaller than 640 x 480).
  function screenPoint(event) {
    const r = ui.screen.getBoundingClientRect();
    const x = Math.floor((event.clientX - r.left) * SCREEN_W / r.width);
    const y = Math.floor((event.clientY - r.top) * SCREEN_H / r.height);
    return {
      x: Math.min(Math.max(x, 0), SCREEN_W - 1),
      y: Math.min(Math.max(y, 0), SCREEN_H - 1),
    };
  }

  function moveTo(event) {
    const p = screenPoint(event);
    if (p.x === mouseAt.x && p.y === mouseAt.y) return true;
    mouseAt = p;
    return guarded("mouse", () => module._kw_mouse_move(p.x, p.y));
  }

  // Every pointer event: the move first, then the button it changed, if
  // any. A button pressed or released while another is held comes as a
  // move (a "chorded" change), so the changed button's bit in `buttons`
  // says which way it went.
  function onPointer(event) {
    if (!module || showing === null || event.pointerType === "touch") return;
    const button = MOUSE_BUTTONS[event.button];
    if (event.type === "pointerdown") {
      if (button === undefined) return;
      event.preventDefault();
      ui.screen.focus({ preventScroll: true });
      ui.screen.setPointerCapture(event.pointerId);
    }
    const going = moveTo(event);
    if (going === null) return;
    if (!going || button === undefined) return handled(going, buttonsDown.size === 0);
    const pressed = (event.buttons & BUTTON_BITS[event.button]) !== 0;
    if (pressed === buttonsDown.has(button)) return handled(going, buttonsDown.size === 0);
    event.preventDefault();
    if (pressed) buttonsDown.add(button);
    else buttonsDown.delete(button);
    handled(guarded("mouse", () => module._kw_mouse_button(button, pressed ? 1 : 0)));
  }

  // The mouse wheel, through the emulated mouse driver's wheel: `down`
  // notches (positive towards the person) and `right` of a horizontal
  // wheel. Shift and Ctrl go to the viewer as keys first, as the keyboard
  // would have them: with Shift the wheel scrolls across, with Ctrl it
  // zooms at the pointer.
  function sendWheel(down, right, event) {
    syncModifiers(event);
    handled(guarded("mouse", () => module._kw_wheel(down, right)));
  }

  let wheelRest = 0;
  let wheelRestAcross = 0;
  function onWheel(event) {
    if (!module || showing === null) return;
    event.preventDefault();
    // One notch is 100 pixels, or 3 lines, on most systems.
    const unit = event.deltaMode === 1 ? 3 : event.deltaMode === 2 ? 1 : 100;
    wheelRest += event.deltaY / unit;
    wheelRestAcross += event.deltaX / unit;
    const down = Math.trunc(wheelRest);
    const right = Math.trunc(wheelRestAcross);
    if (down === 0 && right === 0) return;
    wheelRest -= down;
    wheelRestAcross -= right;
    moveTo(event);
    sendWheel(down, right, event);
  }

  // ---- the help card --------------------------------------------------------

  // The card over the screen: the viewer's help, shown by the viewer (h, ?,
  // F1) or by the page's button.
  let cardByViewer = false;
  function showCard(show, byViewer) {
    if (show) ui.helpText.textContent = viewerHelp();
    ui.help.hidden = !show;
    cardByViewer = show && byViewer;
    if (!show) ui.screen.focus({ preventScroll: true });
  }

  function toggleHelp() {
    showCard(ui.help.hidden, false);
  }


  // ---- pictures -------------------------------------------------------------

  function baseName(name) {
    return name.replace(/\.pcx$/i, "");
  }

  // A name that is safe as one file name in the in-memory file system.
  function fileName(name) {
    const plain = name.replace(/[\/\\\0]/g, "_");
    return plain === "." || plain === ".." || plain === "" ? "picture.pcx" : plain;
  }

  function megabytes(n) {
    return (n / (1024 * 1024)).toFixed(n < 10 * 1024 * 1024 ? 1 : 0) + " MiB";
  }

  // Puts the picture's bytes into the module's file system (again, after
  // the module was started afresh).
  async function ensureWritten(p) {
    if (p.generation === generation && module) return true;
    const bytes = new Uint8Array(await p.file.arrayBuffer());
    if (!module) return false;
    const dir = "/pictures/" + p.id;
    if (!module.FS.analyzePath(dir).exists) {
      if (!module.FS.analyzePath("/pictures").exists) module.FS.mkdir("/pictures");
      module.FS.mkdir(dir);
    }
    module.FS.writeFile(p.path, bytes);
    p.generation = generation;
    return true;
  }

  async function addFiles(files) {
    timings.chosen = performance.now();
    timings.shown = null;
    if (!module) return fail("the page is still loading; try again in a moment");
    const list = Array.from(files);
    const refused = [];
    const added = [];
    for (const f of list) {
      if (f.size > MOST_FILE_BYTES) {
        refused.push(f.name + ": too large for this page (" + megabytes(f.size) +
                     "; at most " + megabytes(MOST_FILE_BYTES) + ")");
        continue;
      }
      const id = nextId++;
      const p = {
        id, name: f.name, file: f, size: f.size,
        path: "/pictures/" + id + "/" + fileName(f.name), generation: -1, item: null,
      };
      try {
        if (!(await ensureWritten(p))) throw new Error("the page's library is not ready");
      } catch (e) {
        refused.push(f.name + ": cannot be read (" + (e.message || e) + ")");
        continue;
      }
      // Only pictures the library can read are listed.
      const ok = guarded(f.name, () => module.ccall("kw_check", "number", ["string"], [p.path]));
      if (ok === null) return;
      if (!ok) {
        refused.push(libraryError());
        forget(p);
        continue;
      }
      p.item = listItem(p);
      pictures.push(p);
      added.push(p);
    }
    if (added.length > 0) await openPicture(added[0]);
    if (refused.length > 0) {
      const more = refused.length > 1 ? " (and " + (refused.length - 1) + " more refused)" : "";
      fail(refused[0] + more);
      for (const r of refused) console.warn("kam: " + r);
    }
  }

  function forget(p) {
    if (!module) return;
    try {
      module.FS.unlink(p.path);
    } catch (e) {
      void e;
    }
  }

  function listItem(p) {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = p.name;
    button.title = p.name + " (" + megabytes(p.size) + ")";
    button.addEventListener("click", () => openPicture(p));
    li.appendChild(button);
    ui.pictures.appendChild(li);
    return li;
  }

  // Shows a picture in the viewer: the original, or its black-and-white
  // result.
  async function openPicture(p, which) {
    if (busy) return;
    busy = true;
    try {
      const isResult = which === "result";
      if (!isResult && current !== p) {
        dropResult();
        current = p;
      }
      closeViewer();
      say("Loading " + p.name + "\u2026");
      // Let the line show before the work starts.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      if (!(await ensureWritten(p))) return fail(p.name + ": the page's library is not ready");
      const start = performance.now();
      const path = isResult ? result.path : p.path;
      const ok = guarded(p.name, () => module.ccall("kw_open", "number", ["string"], [path]));
      if (ok === null) return;
      if (!ok) return fail(libraryError());
      showing = isResult ? "result" : "original";
      mouseAt = { x: -1, y: -1 };
      present(true);
      timings.open = performance.now() - start;
      if (timings.shown === null) timings.shown = performance.now();
      for (const q of pictures) q.item.classList.toggle("current", q === p);
      ui.showOriginal.disabled = !isResult;
      showStatus();
      if (!isResult) {
        readSource(p);
        updateSwatches();
      }
      startTicks();
      ui.screen.focus({ preventScroll: true });
    } finally {
      busy = false;
    }
  }

  // ---- what the viewer saves ------------------------------------------------

  function viewerNote(failed, file, text) {
    const name = file.replace(/^.*\//, "");
    if (failed) return fail(name + ": " + text);
    let bytes;
    try {
      bytes = module.FS.readFile(file);
      module.FS.unlink(file);
    } catch (e) {
      return fail(name + ": " + (e.message || e));
    }
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([bytes], { type: "image/x-pcx" }));
    a.download = name;
    a.textContent = name;
    li.appendChild(a);
    ui.saved.appendChild(li);
    ui.savedTitle.hidden = false;
    setTimeout(() => showStatus("saved " + name), 0);
  }

  // ---- black and white ----------------------------------------------------------

  function rampValue() {
    return ui.ramp.value === "brightness" ? 1 : 0;
  }

  // What the black-and-white panel needs of a picture: its colours as the
  // header gives them and the pattern tables of both ramps; whether kam
  // converts it, and why not.
  function readSource(p) {
    const convertible = guarded(p.name, () => module.ccall("kw_source", "number", ["string"], [p.path]));
    if (convertible === null) return;
    p.convertible = convertible === 1;
    p.whyNot = p.convertible ? "" : libraryError();
    const n = module._kw_source_colour_count();
    const ptr = module._kw_source_colours();
    p.colours = [];
    for (let i = 0; i < n; ++i) p.colours.push(Array.from(module.HEAPU8.subarray(ptr + 3 * i, ptr + 3 * i + 3)));
    p.tables = [0, 1].map((ramp) => {
      const at = module._kw_source_patterns(ramp);
      return module.HEAPU8.slice(at, at + COLOURS * CELL);
    });
  }

  function patterns() {
    return current && current.tables ? current.tables[rampValue()] : null;
  }

  function pictureColours() {
    const colours = [];
    for (let i = 0; i < COLOURS; ++i) {
      colours.push(current && current.colours && i < current.colours.length ? current.colours[i] : null);
    }
    return colours;
  }

  const swatchCells = [];

  function makeSwatches() {
    for (let i = 0; i < COLOURS; ++i) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "swatch";
      const colour = document.createElement("span");
      colour.className = "colour";
      const pattern = document.createElement("canvas");
      pattern.width = 2 * CELL;
      pattern.height = 2 * CELL;
      pattern.className = "pattern";
      const label = document.createElement("span");
      label.className = "label";
      button.append(colour, pattern, label);
      button.addEventListener("click", () => {
        const next = { [MASK_PATTERN]: MASK_BLACK, [MASK_BLACK]: MASK_WHITE, [MASK_WHITE]: MASK_PATTERN };
        setMask(mask.slice(0, i) + next[mask[i]] + mask.slice(i + 1));
      });
      ui.swatches.appendChild(button);
      swatchCells.push({ button, colour, pattern, label });
    }
  }

  // Draws each swatch: the colour, and what it becomes.
  function updateSwatches() {
    ui.bwNote.textContent = current && current.whyNot
      ? "kam makes black and white of 16-colour pictures: " + current.whyNot : "";
    const table = patterns();
    const colours = pictureColours();
    const names = { [MASK_PATTERN]: "pattern", [MASK_BLACK]: "black", [MASK_WHITE]: "white" };
    for (let i = 0; i < COLOURS; ++i) {
      const cell = swatchCells[i];
      const rgb = colours[i];
      cell.colour.style.background = rgb ? "rgb(" + rgb.join(",") + ")" : "";
      cell.colour.classList.toggle("unknown", !rgb);
      const state = mask[i];
      cell.label.textContent = i + "\n" + names[state];
      cell.button.title = "Colour " + i + (rgb ? " (" + rgb.join(", ") + ")" : "") +
        ": " + names[state] + "; click to switch";
      cell.button.dataset.state = names[state];
      const g = cell.pattern.getContext("2d");
      const img = g.createImageData(2 * CELL, 2 * CELL);
      for (let y = 0; y < 2 * CELL; ++y) {
        for (let x = 0; x < 2 * CELL; ++x) {
          let black;
          if (state === MASK_BLACK) black = true;
          else if (state === MASK_WHITE) black = false;
          else black = table ? ((table[i * CELL + (y % CELL)] >> (x % CELL)) & 1) === 1 : false;
          const v = black ? 0 : 255;
          const at = 4 * (y * 2 * CELL + x);
          img.data[at] = img.data[at + 1] = img.data[at + 2] = v;
          img.data[at + 3] = 255;
        }
      }
      g.putImageData(img, 0, 0);
    }
  }

  // The mask as the page keeps it: 16 characters of 0, 1 and -. Any other
  // character reads as kam reads it: white.
  function normalMask(text) {
    let out = "";
    for (let i = 0; i < COLOURS; ++i) {
      const c = text[i];
      out += c === MASK_BLACK || c === MASK_PATTERN ? c : MASK_WHITE;
    }
    return out;
  }

  function setMask(text) {
    const normal = normalMask(text);
    if (normal !== mask) dropResult();
    mask = normal;
    if (ui.mask.value !== mask) ui.mask.value = mask;
    ui.mask.classList.remove("incomplete");
    updateSwatches();
  }

  // The swatches follow the field as soon as it holds 16 characters; the
  // field is kept as typed until it is left, then shows the mask as the
  // page keeps it. While it holds fewer, the mask before stays in force and
  // nothing is converted.
  function onMaskInput() {
    const text = ui.mask.value;
    const complete = text.length >= COLOURS;
    ui.mask.classList.toggle("incomplete", !complete);
    if (!complete) return;
    const normal = normalMask(text);
    if (normal !== mask) dropResult();
    mask = normal;
    updateSwatches();
  }

  function onMaskChange() {
    if (ui.mask.value.length < COLOURS) return;
    setMask(ui.mask.value);
  }

  function maskIncomplete() {
    return ui.mask.value.length < COLOURS;
  }

  function dropResult() {
    if (!result) return;
    URL.revokeObjectURL(result.pcxUrl);
    if (result.pngUrl) URL.revokeObjectURL(result.pngUrl);
    if (module) {
      try {
        module.FS.unlink(result.path);
      } catch (e) {
        void e;
      }
    }
    const wasShown = showing === "result";
    result = null;
    for (const a of [ui.downloadPcx, ui.downloadPng]) {
      a.removeAttribute("href");
      a.removeAttribute("download");
    }
    ui.showOriginal.disabled = true;
    if (wasShown && current) openPicture(current);
  }

  async function convert() {
    if (busy || converting) return;
    converting = true;
    try {
      await makeResult();
    } finally {
      converting = false;
    }
  }

  async function makeResult() {
    if (!current || !module) return fail("open a 16-colour PCX picture first");
    if (maskIncomplete()) {
      return fail("mask: 16 characters, one a colour (0 black, 1 white, - its pattern)");
    }
    if (ui.mask.value !== mask) onMaskChange();
    if (!(await ensureWritten(current))) return fail(current.name + ": the page's library is not ready");
    dropResult();
    const base = baseName(current.name);
    const name = base + "-bw.pcx";
    // In a folder of its own, so that the viewer's saves of the result are
    // named after it ("picture-bw-view.pcx").
    const folder = "/pictures/" + current.id + "/result";
    if (!module.FS.analyzePath(folder).exists) module.FS.mkdir(folder);
    const path = folder + "/" + fileName(name);
    say("Making " + name + "\u2026");
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    // kam lays "color.sys" of the folder it runs in over the header it
    // writes; here the page names the template it gives.
    let template = "";
    if (ui.colorSys.checked) {
      try {
        template = await headerTemplate();
      } catch (e) {
        return fail("color.sys: " + (e.message || e));
      }
    }
    const start = performance.now();
    const ok = guarded(current.name, () => module.ccall("kw_convert", "number",
      ["string", "string", "string", "number", "string"],
      [current.path, path, mask, rampValue(), template]));
    if (ok === null) return;
    if (!ok) return fail(libraryError());
    timings.convert = performance.now() - start;
    const bytes = module.FS.readFile(path);
    result = {
      name, path, pngUrl: null,
      pcxUrl: URL.createObjectURL(new Blob([bytes], { type: "image/x-pcx" })),
    };
    const mine = result;
    ui.downloadPcx.download = name;
    ui.downloadPcx.href = result.pcxUrl;
    // The preview: the result in the viewer.
    await openPicture(current, "result");
    try {
      const pngStart = performance.now();
      const png = await makePng(path);
      if (result !== mine) return;
      if (!png) return fail(libraryError());
      timings.png = performance.now() - pngStart;
      result.pngUrl = URL.createObjectURL(png);
      ui.downloadPng.download = base + "-bw.png";
      ui.downloadPng.href = result.pngUrl;
    } catch (e) {
      if (result === mine) fail(base + "-bw.png: " + (e.message || e));
    }
  }

  // The header template beside the page, fetched once and kept in the
  // library's file system (away from its current folder, so that nothing
  // else picks it up); its name there.
  let templateBytes = null;
  async function headerTemplate() {
    if (!templateBytes) {
      const response = await fetch(COLOR_SYS_URL);
      if (!response.ok) throw new Error("cannot be fetched (" + response.status + ")");
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.length < PCX_HEADER_BYTES) throw new Error("shorter than a PCX header");
      templateBytes = bytes;
    }
    if (!module.FS.analyzePath(COLOR_SYS).exists) {
      if (!module.FS.analyzePath(SITE_DIR).exists) module.FS.mkdir(SITE_DIR);
      module.FS.writeFile(COLOR_SYS, templateBytes);
    }
    return COLOR_SYS;
  }

  // ---- PNG ---------------------------------------------------------------------------

  const CRC_TABLE = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(parts) {
    let c = 0xffffffff;
    for (const p of parts) for (let i = 0; i < p.length; ++i) c = CRC_TABLE[(c ^ p[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function chunk(type, data) {
    const head = new Uint8Array(8);
    const view = new DataView(head.buffer);
    view.setUint32(0, data.length);
    const name = new TextEncoder().encode(type);
    head.set(name, 4);
    const tail = new Uint8Array(4);
    new DataView(tail.buffer).setUint32(0, crc32([name, data]));
    return [head, data, tail];
  }

  // A zlib stream of the given pieces: the browser's compressor where there
  // is one, else stored (uncompressed) blocks.
  async function zlib(pieces) {
    if (typeof CompressionStream === "function") {
      const stream = new CompressionStream("deflate");
      const out = new Response(stream.readable).arrayBuffer();
      const writer = stream.writable.getWriter();
      for (const p of pieces) await writer.write(p);
      await writer.close();
      return new Uint8Array(await out);
    }
    const parts = [new Uint8Array([0x78, 0x01])];
    let a = 1;
    let b = 0;
    const all = new Blob(pieces);
    const bytes = new Uint8Array(await all.arrayBuffer());
    const BLOCK = 65535;
    for (let at = 0; at < bytes.length || at === 0; at += BLOCK) {
      const block = bytes.subarray(at, Math.min(at + BLOCK, bytes.length));
      const last = at + BLOCK >= bytes.length;
      parts.push(new Uint8Array([last ? 1 : 0, block.length & 0xff, block.length >> 8,
        ~block.length & 0xff, (~block.length >> 8) & 0xff]), block);
      for (let i = 0; i < block.length; ++i) {
        a = (a + block[i]) % 65521;
        b = (b + a) % 65521;
      }
      if (last) break;
    }
    const adler = new Uint8Array(4);
    new DataView(adler.buffer).setUint32(0, ((b << 16) | a) >>> 0);
    parts.push(adler);
    return new Uint8Array(await new Blob(parts).arrayBuffer());
  }

  // The black-and-white picture at `path` as a 1-bit greyscale PNG (a set
  // bit white, as in the picture), its rows read by the library.
  async function makePng(path) {
    const ok = guarded("PNG", () => module.ccall("kw_rows_open", "number", ["string"], [path]));
    if (!ok) return null;
    const width = module._kw_rows_width();
    const height = module._kw_rows_height();
    const rowBytes = Math.ceil(width / 8);
    const pieces = [];
    const rowsPerBatch = Math.max(1, Math.floor(PNG_BATCH_BYTES / (rowBytes + 1)));
    for (let y = 0; y < height; y += rowsPerBatch) {
      const n = Math.min(rowsPerBatch, height - y);
      const batch = new Uint8Array(n * (rowBytes + 1));
      for (let r = 0; r < n; ++r) {
        const ptr = module._kw_rows_next();
        if (!ptr) return null;
        batch[r * (rowBytes + 1)] = 0; // no filter
        batch.set(module.HEAPU8.subarray(ptr, ptr + rowBytes), r * (rowBytes + 1) + 1);
      }
      pieces.push(batch);
    }
    module._kw_rows_close();
    const header = new Uint8Array(13);
    const h = new DataView(header.buffer);
    h.setUint32(0, width);
    h.setUint32(4, height);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const data = await zlib(pieces);
    return new Blob([signature, ...chunk("IHDR", header), ...chunk("IDAT", data),
      ...chunk("IEND", new Uint8Array(0))], { type: "image/png" });
  }

  // ---- wiring --------------------------------------------------------------------------

  function wire() {
    ui.file.addEventListener("change", () => {
      const files = ui.file.files;
      if (files && files.length > 0) addFiles(files).finally(() => { ui.file.value = ""; });
    });
    document.addEventListener("dragover", (e) => {
      e.preventDefault();
      document.body.classList.add("dropping");
    });
    document.addEventListener("dragleave", (e) => {
      if (e.target === document.documentElement || e.target === document.body) {
        document.body.classList.remove("dropping");
      }
    });
    document.addEventListener("drop", (e) => {
      e.preventDefault();
      document.body.classList.remove("dropping");
      if (e.dataTransfer && e.dataTransfer.files.length > 0) addFiles(e.dataTransfer.files);
    });
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", () => releaseAll(true));
    for (const type of ["pointerdown", "pointermove", "pointerup"]) {
      ui.screen.addEventListener(type, onPointer);
    }
    ui.screen.addEventListener("lostpointercapture", () => {
      if (buttonsDown.size > 0) releaseAll(true);
    });
    ui.screen.addEventListener("contextmenu", (e) => e.preventDefault());
    ui.screen.addEventListener("wheel", onWheel, { passive: false });
    ui.screen.addEventListener("dblclick", (e) => e.preventDefault());
    ui.helpButton.addEventListener("click", toggleHelp);
    ui.helpClose.addEventListener("click", toggleHelp);
    ui.mask.addEventListener("input", onMaskInput);
    ui.mask.addEventListener("change", onMaskChange);
    ui.colorSys.addEventListener("change", dropResult);
    ui.ramp.addEventListener("change", () => {
      dropResult();
      updateSwatches();
    });
    ui.convert.addEventListener("click", convert);
    ui.showOriginal.addEventListener("click", () => {
      if (current) openPicture(current);
    });
  }

  // True when the browser cannot run WebAssembly SIMD, which the page's
  // library is normally built with: a function that makes a vector.
  function simdMissing() {
    const probe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1,
      0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
    return typeof WebAssembly !== "object" || !WebAssembly.validate(probe);
  }

  // For tests, benchmarks and the curious.
  window.kamweb = {
    timings,
    get ready() { return module !== null; },
    get busy() { return busy || converting; },
    get showing() { return showing; },
    get mask() { return mask; },
    get module() { return module; },
    hooks: { viewerStatus, viewerHelp, sendWheel, showStatus },
  };

  clearScreen();
  makeSwatches();
  ui.mask.value = mask;
  updateSwatches();
  wire();
  loadModule().then((m) => {
    module = m;
    timings.ready = performance.now();
    updateSwatches();
    document.body.classList.add("ready");
  }, (e) => fail("the page's library could not start: " + (simdMissing()
    ? "this browser has no WebAssembly SIMD (Chrome 91, Firefox 89, Safari 16.4 or later have it)"
    : String(e))));
})();
