// The kam web page: the list, the canvas, the controls and the person's
// input. Everything that takes time runs in the page's worker
// (kamweb-worker.js: the library built to WebAssembly, the viewer's
// session, the conversions, the PNG and the ZIP); the page sends it the
// chosen File objects and the keys, mouse and touch as the emulated PC's,
// and shows the frames, status and results it sends back. The page's own
// thread never reads a picture or waits for the library.
//
// Everything stays in the browser: pictures are read from the person's
// disk by the worker and results come back as Blobs offered as downloads.
"use strict";

(function () {
  const COLOURS = 16;
  const CELL = 8;
  const MASK_BLACK = "0";
  const MASK_WHITE = "1";
  const MASK_PATTERN = "-";
  const NO_MASK = MASK_PATTERN.repeat(COLOURS);
  const MOUSE_BUTTONS = { 0: 0, 2: 1, 1: 2 }; // page button -> left, right, middle
  const BUTTON_BITS = { 0: 1, 2: 2, 1: 4 };   // page button -> its bit in `buttons`
  const LEFT = 0;
  // Two fingers zoom a step each time the distance between them grows or
  // shrinks by this much.
  const PINCH_STEP = 1.25;
  const DIVIDER_KEY_STEP = 5;
  const MAX_SCREEN = 4096;
  const SAY_BUSY_AFTER_MS = 250;
  const MIN_SCREEN_CSS = 200;
  const ROOM_BESIDE_SCREEN = 150; // CSS pixels of the zoom buttons and status
  const ZIP_NAME = "pictures-bw.zip";
  // Pictures of up to this many pixels (4096 x 4096) are converted again at
  // once, this long after a choice changed, for the before-and-after view.
  const LIVE_MOST_PIXELS = 4096 * 4096;
  const LIVE_DELAY_MS = 40;
  // The end of a long name stays in the list, the middle gives way.
  const NAME_TAIL = 10;
  const PICTURE_NAME = /\.pcx$/i;
  // The mask, the patterns and the box, kept in the browser's own storage.
  const SETTINGS_KEY = "kam-page-settings";
  const SERVE_HINT = "scripts/web.sh --serve, then open http://127.0.0.1:8000/";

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
  const CTRL = SCAN_CODES.get("ControlLeft");

  // The modifier each key event says is down, and the key that stands for
  // it when the page has to press it itself.
  const MODIFIERS = [
    { flag: "shiftKey", keys: ["ShiftLeft", "ShiftRight"] },
    { flag: "ctrlKey", keys: ["ControlLeft", "ControlRight"] },
    { flag: "altKey", keys: ["AltLeft", "AltRight"] },
  ];

  // The zoom buttons, as the viewer's keys: the keypad's - and +, w, 1.
  const ZOOM_KEYS = {
    "zoom-out": "NumpadSubtract", "zoom-fit": "KeyW", "zoom-1": "Digit1", "zoom-in": "NumpadAdd",
  };

  // Keys the page takes for its list instead of the viewer: the viewer's
  // next and previous go through the page's pictures.
  const LIST_KEYS = { KeyN: 1, Space: 1, KeyP: -1, Backspace: -1 };

  // The viewer's help card as the page words it: what differs here.
  const HELP_WORDING = {
    "n or Space": "the next picture in the list",
    "p or Backspace": "the previous picture in the list",
    "Del held with s or b": "the whole picture instead of the view, as NAME-whole.pcx",
    "Drop a file": "open it (drop several to list them)",
    "q, Ctrl+Q or Esc": "close the picture",
  };
  const HELP_PAGE_LINES = [
    ["Tab, Shift+Tab", "leave the picture for the page's controls"],
    ["One finger", "move the picture"],
    ["Two fingers", "pinch to zoom"],
    ["Double tap", "zoom in"],
  ];

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $("file"), folder: $("folder"), pictures: $("pictures"), saved: $("saved"),
    savedTitle: $("saved-title"), refused: $("refused"), refusedList: $("refused-list"),
    refusedClear: $("refused-clear"), sourceNote: $("source-note"), convertNote: $("convert-note"),
    convertAllNote: $("convert-all-note"), pngProgress: $("png-progress"),
    pngProgressBar: $("png-progress").querySelector("progress"),
    pngProgressNote: $("png-progress-note"), pngStop: $("png-stop"), batchStop: $("batch-stop"),
    screen: $("screen"), frame: $("screen-frame"), box: $("screen-box"), status: $("status"),
    help: $("help"), helpText: $("help-text"), helpButton: $("help-button"),
    helpClose: $("help-close"), swatches: $("swatches"), mask: $("mask"), ramp: $("ramp"),
    convert: $("convert"), downloadPcx: $("download-pcx"), downloadPng: $("download-png"),
    bwNote: $("bw-note"), template: $("template"), compare: $("compare"),
    after: $("compare").querySelector("canvas"), divider: $("compare").querySelector(".divider"),
    result: $("result"), resultNote: $("result-note"), convertAll: $("convert-all"),
    downloadZip: $("download-zip"), batch: $("batch"), batchProgress: $("batch").querySelector("progress"),
    batchNote: $("batch").querySelector(".batch-note"), batchErrors: $("batch").querySelector("ul"),
  };
  const context = ui.screen.getContext("2d", { alpha: false });
  const afterContext = ui.after.getContext("2d");

  // Timings for the benchmarks and anyone curious, in milliseconds: when
  // the worker's library was ready (since the page began loading), when
  // pictures were last chosen and the first of them shown (same clock), how
  // long the worker took to open it, to convert (the library's conversion,
  // and until its result was a Blob), to make the PNG and the ZIP; and from
  // the last change of a choice to its result drawn in the before-and-after
  // view.
  const timings = {
    ready: null, chosen: null, shown: null, open: null, convert: null, result: null, png: null,
    zip: null, live: null,
  };

  let worker = null;
  let ready = false;
  let pictures = [];          // { id, name, file, size, lastModified, item, info, result }
  let nextId = 1;
  let current = null;         // the picture chosen in the list
  let showing = null;         // "original" while the viewer shows the current picture
  let opening = false;        // the worker is opening a picture
  // The conversion under way, numbered: { seq, picture, live, phase
  // ("convert", then "png"), changed (when the choices changed, for a live
  // one) }. Only the last one asked for is answered; a later one, or a
  // change of the choices, makes it stale.
  let job = null;
  let jobSeq = 0;
  let batchJob = null;        // Convert all under way: { seq, total }
  let batchSeq = 0;
  let liveTimer = null;       // the live conversion waiting for the choices to settle
  let choicesChanged = null;  // when the choices last changed
  let liveSeq = null;         // the last live conversion, until its result is drawn
  let comparing = false;
  let compareWanted = false;  // the current picture's result is to be shown beside it
  let pressedKeys = new Map(); // KeyboardEvent.code -> scan code held in the PC
  let buttonsDown = new Set();
  let mouseAt = { x: -1, y: -1 };
  let mask = NO_MASK;
  let saves = new Set();      // names offered under "Saved by the viewer"
  let zipUrl = null;
  let divider = 50;           // per cent of the screen's width shown as the original
  let busyTimer = null;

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

  let lastViewerStatus = "";
  let lastWarning = "";
  function showStatus(extra) {
    if (showing === null) return;
    let line = lastViewerStatus || (current ? current.name : "");
    if (lastWarning && !line.includes(lastWarning)) line += " | " + lastWarning;
    if (comparing) line += " | left of the divider: the original; right: black and white";
    if (extra) line += " | " + extra;
    say(line);
  }

  function describeLayout(bits, planes) {
    if (bits === 8 && planes >= 3) return "true colour";
    const colours = 2 ** (bits * planes);
    return colours === 2 ? "2 colours" : colours + " colours";
  }

  function megabytes(n) {
    return (n / (1024 * 1024)).toFixed(n < 10 * 1024 * 1024 ? 1 : 0) + " MiB";
  }

  function sizeText(n) {
    return n < 1024 * 1024 ? Math.max(1, Math.round(n / 1024)) + " KiB" : megabytes(n);
  }

  // ---- the worker ----------------------------------------------------------------

  // Sends input to the worker: each is answered by a view message, and a
  // pointer move waits while one is answered (only the last one goes), so
  // that the worker never falls behind the pointer.
  let inFlight = 0;
  let pendingMove = null;
  function send(message, transfer) {
    if (worker && ready) worker.postMessage(message, transfer || []);
  }

  function sendInput(message) {
    if (!worker || !ready || showing === null) return;
    inFlight += 1;
    message.ack = true;
    worker.postMessage(message);
  }

  function flushMove() {
    if (pendingMove === null) return;
    const m = pendingMove;
    pendingMove = null;
    sendInput(m);
  }

  function startWorker() {
    ready = false;
    inFlight = 0;
    pendingMove = null;
    worker = new Worker("kamweb-worker.js");
    const mine = worker;
    worker.onmessage = (event) => {
      if (worker === mine) onWorkerMessage(event.data);
    };
    worker.onerror = (event) => {
      if (worker !== mine) return;
      event.preventDefault();
      failStart(event.message || "the worker failed");
    };
  }

  // The library could not start: said, with the browser's missing
  // WebAssembly SIMD as the reason where that is why.
  function failStart(reason) {
    fail("the page's library could not start: " + (simdMissing()
      ? "this browser has no WebAssembly SIMD (Chrome 91, Firefox 89, Safari 16.4 or later have it)"
      : reason));
  }

  // A failure the library could not report (the browser refusing memory,
  // say) ended the worker: one line on the page, and a fresh worker that
  // knows the same pictures.
  function restartWorker(what, message, memory) {
    const why = memory ? "not enough memory in the browser for this picture"
      : "the picture could not be handled (" + String(message).split("\n")[0] + ")";
    if (worker) worker.terminate();
    worker = null;
    leaveViewer();
    clearScreen();
    opening = false;
    endJob();
    endBatch();
    for (const p of pictures) if (p.item) p.item.classList.remove("current");
    fail(what + ": " + why);
    startWorker();
  }

  const workerHandlers = {
    ready(m) {
      ready = true;
      helpLines = m.help.split("\n").filter((l) => l).map((l) => l.split("\t"));
      timings.ready = timings.ready === null ? performance.now() : timings.ready;
      document.body.classList.add("ready");
      send({ op: "resize", w: screenSize.w, h: screenSize.h });
      // A fresh worker after a fault knows the pictures again.
      for (const p of pictures) send({ op: "add", id: p.id, file: p.file });
      updateButtons();
      // Pictures chosen while the page started.
      if (waiting.length > 0) addFiles(waiting.splice(0));
    },
    "start-failed"(m) {
      failStart(m.message);
    },
    added: onAdded,
    opened: onOpenFailed,
    view: onView,
    closed(m) {
      if (m.ack) inFlight = Math.max(0, inFlight - 1);
      leaveViewer();
      clearScreen();
      for (const p of pictures) if (p.item) p.item.classList.remove("current");
      say((current ? current.name + ": " : "") + "closed; pick a picture to show it again");
      updateButtons();
    },
    note: onNote,
    progress(m) {
      if (!job || m.seq !== job.seq || job.picture !== current || !m.height) return;
      ui.resultNote.textContent = "Making the black-and-white picture: " +
        Math.floor((100 * m.lines) / m.height) + "%";
    },
    converted: onConverted,
    "png-progress": onPngProgress,
    png: onPng,
    "batch-progress": onBatchProgress,
    "batch-error": onBatchError,
    zip: onZip,
    failed(m) {
      restartWorker(m.what, m.message, m.memory);
    },
    memory(m) {
      memoryWaiters.splice(0).forEach((w) => w(m.wasm));
    },
    "garbage-collected"() {
      garbageWaiters.splice(0).forEach((w) => w());
    },
  };

  function onWorkerMessage(m) {
    const handler = workerHandlers[m.op];
    if (handler) handler(m);
  }

  // ---- the canvas --------------------------------------------------------

  function clearScreen() {
    context.fillStyle = "#555";
    context.fillRect(0, 0, ui.screen.width, ui.screen.height);
  }

  function sizeCanvas(canvas, w, h) {
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
  }

  // The screen follows the room the page has for it: as wide as the
  // viewer's panel and three quarters as high, never higher than the
  // window leaves room for beside the zoom buttons and the status. Each
  // screen pixel is a whole number of the device's pixels (one CSS pixel
  // where the device has a whole number of pixels to one), so the picture
  // is never squeezed and the viewer's zoom is the zoom seen. The page's
  // address may fix the size instead, as kamview's --size does
  // (index.html?screen=640x480); a screen wider than the panel scrolls.
  const fixedScreen = (() => {
    const m = /^(\d{1,4})x(\d{1,4})$/.exec(new URLSearchParams(location.search).get("screen") || "");
    if (!m) return null;
    const w = Number(m[1]);
    const h = Number(m[2]);
    return w >= 1 && h >= 1 && w <= MAX_SCREEN && h <= MAX_SCREEN ? { w, h } : null;
  })();

  function wantedScreen() {
    const ratio = window.devicePixelRatio || 1;
    const perPixel = Math.max(1, Math.floor(ratio)); // device pixels a screen pixel
    const scale = perPixel / ratio;                   // CSS pixels a screen pixel
    if (fixedScreen) return Object.assign({ scale }, fixedScreen);
    const width = ui.frame.clientWidth;
    const height = Math.max(MIN_SCREEN_CSS,
      Math.min(Math.round((width * 3) / 4), window.innerHeight - ROOM_BESIDE_SCREEN));
    const fit = (css) => Math.min(MAX_SCREEN, Math.max(1, Math.floor(css / scale)));
    return { w: fit(width), h: fit(height), scale };
  }

  let screenSize = { w: ui.screen.width, h: ui.screen.height, scale: 1 };
  function followRoom() {
    const s = wantedScreen();
    if (s.w === screenSize.w && s.h === screenSize.h && s.scale === screenSize.scale) return;
    screenSize = s;
    placeScreen();
    send({ op: "resize", w: s.w, h: s.h });
    if (showing === null) {
      sizeCanvas(ui.screen, s.w, s.h);
      clearScreen();
    }
  }

  function placeScreen() {
    ui.box.style.width = screenSize.w * screenSize.scale + "px";
    ui.box.style.height = screenSize.h * screenSize.scale + "px";
  }

  function onView(m) {
    if (m.ack) {
      inFlight = Math.max(0, inFlight - 1);
      if (inFlight === 0) flushMove();
    }
    if (m.opened) onOpened(m.opened);
    if (showing === null) return;
    if (m.frame) {
      sizeCanvas(ui.screen, m.frame.w, m.frame.h);
      context.putImageData(new ImageData(new Uint8ClampedArray(m.frame.rgba), m.frame.w, m.frame.h), 0, 0);
    }
    // The worker may have drawn a result that the choices have since made
    // stale: it is not shown, and the worker stops drawing it.
    if (m.comparing && !compareWanted && current) send({ op: "compare", id: current.id, on: false });
    if (m.after && compareWanted) {
      sizeCanvas(ui.after, m.after.w, m.after.h);
      afterContext.putImageData(new ImageData(new Uint8ClampedArray(m.after.rgba), m.after.w, m.after.h), 0, 0);
      if (m.resultSeq !== undefined && m.resultSeq === liveSeq && choicesChanged !== null) {
        timings.live = performance.now() - choicesChanged;
        liveSeq = null;
      }
    }
    if (m.comparing !== undefined) setComparing(m.comparing && compareWanted);
    if (m.status !== undefined) lastViewerStatus = m.status;
    if (m.warning !== undefined) lastWarning = m.warning ? "warning: " + m.warning : "";
    if (m.helpShown !== undefined && m.helpShown !== cardByViewer) showCard(m.helpShown, true);
    if (!m.byTimer) showStatus();
    if (m.opened && refusal) {
      fail(refusal);
      refusal = "";
    }
  }

  // The before-and-after view on or off; the status line says so.
  function setComparing(on) {
    const changed = comparing !== on;
    comparing = on;
    ui.compare.hidden = !on;
    placeDivider();
    if (changed && showing !== null) showStatus();
  }

  function placeDivider() {
    ui.after.style.clipPath = "inset(0 0 0 " + divider + "%)";
    ui.divider.style.left = divider + "%";
    ui.divider.setAttribute("aria-valuenow", String(Math.round(divider)));
    ui.divider.setAttribute("aria-valuetext", Math.round(divider) + "% original, " +
      Math.round(100 - divider) + "% black and white");
  }

  // ---- keys ----------------------------------------------------------------

  function sendKey(scan, pressed) {
    sendInput({ op: "key", scan: scan.code, pressed, extended: scan.extended });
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
    // Tab and Shift+Tab always move the focus on, as everywhere else.
    if (event.code === "Tab" || event.key === "Tab") return;
    if (event.code in LIST_KEYS && !event.ctrlKey && !event.altKey && !event.metaKey &&
        !cardByViewer) {
      event.preventDefault();
      if (!event.repeat) stepList(LIST_KEYS[event.code]);
      return;
    }
    const scan = SCAN_CODES.get(event.code);
    if (!scan) return;
    event.preventDefault();
    syncModifiers(event);
    pressedKeys.set(event.code, scan);
    sendKey(scan, true); // a held key repeats its make code, as typematic does
  }

  function onKeyUp(event) {
    if (showing === null) return;
    const scan = pressedKeys.get(event.code);
    if (!scan) return;
    event.preventDefault();
    pressedKeys.delete(event.code);
    sendKey(scan, false);
  }

  // A key pressed and released for the person (the zoom buttons).
  function tapKey(code) {
    const scan = SCAN_CODES.get(code);
    sendKey(scan, true);
    sendKey(scan, false);
  }

  // Lets go of every key and button the PC still holds (the page lost the
  // focus, or the picture closes).
  function releaseAll(show) {
    if (showing !== null) {
      for (const scan of pressedKeys.values()) sendKey(scan, false);
      for (const b of buttonsDown) sendInput({ op: "button", button: b, pressed: false });
    }
    pressedKeys.clear();
    buttonsDown.clear();
    touches.clear();
    pinch = null;
    if (show && showing !== null) sendInput({ op: "ticks", count: 0 });
  }

  // Nothing on show any more: no key or button held, no comparison.
  function leaveViewer() {
    releaseAll(false);
    showing = null;
    setComparing(false);
  }

  // ---- the mouse and touch -----------------------------------------------

  // The screen pixel under a pointer, kept on the screen.
  function screenPoint(clientX, clientY) {
    const r = ui.screen.getBoundingClientRect();
    const x = Math.floor((clientX - r.left) * ui.screen.width / r.width);
    const y = Math.floor((clientY - r.top) * ui.screen.height / r.height);
    return {
      x: Math.min(Math.max(x, 0), ui.screen.width - 1),
      y: Math.min(Math.max(y, 0), ui.screen.height - 1),
    };
  }

  // Moves the PC's mouse; a move goes at once when the worker is idle, else
  // it waits for the answer (and a later move replaces it).
  function moveTo(clientX, clientY, now) {
    const p = screenPoint(clientX, clientY);
    if (p.x === mouseAt.x && p.y === mouseAt.y) return;
    mouseAt = p;
    pendingMove = { op: "move", x: p.x, y: p.y };
    if (now || inFlight === 0) flushMove();
  }

  function button(b, pressed) {
    flushMove();
    if (pressed) buttonsDown.add(b);
    else buttonsDown.delete(b);
    sendInput({ op: "button", button: b, pressed });
  }

  // Every mouse or pen event: the move first, then the button it changed,
  // if any. A button pressed or released while another is held comes as a
  // move (a "chorded" change), so the changed button's bit in `buttons`
  // says which way it went.
  function onPointer(event) {
    if (showing === null) return;
    if (event.pointerType === "touch") return onTouch(event);
    const b = MOUSE_BUTTONS[event.button];
    if (event.type === "pointerdown") {
      if (b === undefined) return;
      event.preventDefault();
      ui.screen.focus({ preventScroll: true });
      ui.screen.setPointerCapture(event.pointerId);
    }
    moveTo(event.clientX, event.clientY, b !== undefined);
    if (b === undefined) return;
    const pressed = (event.buttons & BUTTON_BITS[event.button]) !== 0;
    if (pressed === buttonsDown.has(b)) return;
    event.preventDefault();
    button(b, pressed);
  }

  // Touch, as the mouse would do it: one finger holds the left button and
  // drags the picture (two taps are the double click that zooms in); two
  // fingers zoom a step, at the point between them, as Ctrl and the wheel
  // do, each time their distance grows or shrinks by a quarter.
  const touches = new Map();
  let pinch = null;

  function distance(a, b) {
    return Math.hypot(a.x - b.x, a.y - b.y);
  }

  function onTouch(event) {
    event.preventDefault();
    const at = { x: event.clientX, y: event.clientY };
    if (event.type === "pointerdown") {
      ui.screen.focus({ preventScroll: true });
      ui.screen.setPointerCapture(event.pointerId);
      touches.set(event.pointerId, at);
      if (touches.size === 1) {
        moveTo(at.x, at.y, true);
        button(LEFT, true);
      } else if (touches.size === 2) {
        // The second finger: the drag ends, the pinch begins.
        if (buttonsDown.has(LEFT)) button(LEFT, false);
        const [a, b] = [...touches.values()];
        pinch = { distance: distance(a, b) };
      }
      return;
    }
    if (!touches.has(event.pointerId)) return;
    if (event.type === "pointermove") {
      touches.set(event.pointerId, at);
      if (touches.size === 1 && buttonsDown.has(LEFT)) {
        moveTo(at.x, at.y, false);
      } else if (touches.size === 2 && pinch) {
        const [a, b] = [...touches.values()];
        const d = distance(a, b);
        const ratio = d / Math.max(1, pinch.distance);
        if (ratio >= PINCH_STEP || ratio <= 1 / PINCH_STEP) {
          pinch.distance = d;
          zoomWheel((a.x + b.x) / 2, (a.y + b.y) / 2, ratio > 1 ? -1 : 1);
        }
      }
      return;
    }
    // pointerup, pointercancel
    touches.delete(event.pointerId);
    if (touches.size === 0) {
      if (buttonsDown.has(LEFT)) {
        moveTo(at.x, at.y, true);
        button(LEFT, false);
      }
      pinch = null;
    }
  }

  // A zoom step at a point, through the mouse driver's wheel with Ctrl held.
  function zoomWheel(clientX, clientY, down) {
    moveTo(clientX, clientY, true);
    const held = pressedKeys.has("ControlLeft") || pressedKeys.has("ControlRight");
    if (!held) sendKey(CTRL, true);
    sendInput({ op: "wheel", down, right: 0 });
    if (!held) sendKey(CTRL, false);
  }

  // The mouse wheel, through the emulated mouse driver's wheel: `down`
  // notches (positive towards the person) and `right` of a horizontal
  // wheel. Shift and Ctrl go to the viewer as keys first, as the keyboard
  // would have them: with Shift the wheel scrolls across, with Ctrl it
  // zooms at the pointer.
  function sendWheel(down, right, event) {
    syncModifiers(event);
    sendInput({ op: "wheel", down, right });
  }

  let wheelRest = 0;
  let wheelRestAcross = 0;
  function onWheel(event) {
    if (showing === null) return;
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
    moveTo(event.clientX, event.clientY, true);
    sendWheel(down, right, event);
  }

  // ---- the comparison's divider ------------------------------------------------

  function setDivider(percent) {
    divider = Math.min(100, Math.max(0, percent));
    placeDivider();
  }

  function dividerAt(clientX) {
    const r = ui.box.getBoundingClientRect();
    setDivider(((clientX - r.left) * 100) / Math.max(1, r.width));
  }

  function onDividerPointer(event) {
    if (event.type === "pointerdown") {
      event.preventDefault();
      ui.divider.focus({ preventScroll: true });
      ui.divider.setPointerCapture(event.pointerId);
      dividerAt(event.clientX);
    } else if (ui.divider.hasPointerCapture(event.pointerId)) {
      dividerAt(event.clientX);
    }
  }

  function onDividerKey(event) {
    const step = event.shiftKey ? 1 : DIVIDER_KEY_STEP;
    const moves = {
      ArrowLeft: -step, ArrowDown: -step, ArrowRight: step, ArrowUp: step,
      PageDown: -4 * step, PageUp: 4 * step,
    };
    if (event.key in moves) setDivider(divider + moves[event.key]);
    else if (event.key === "Home") setDivider(0);
    else if (event.key === "End") setDivider(100);
    else return;
    event.preventDefault();
  }

  // ---- the help card --------------------------------------------------------

  // The card over the screen: the viewer's help as the page words it,
  // shown by the viewer (h, ? or F1) or by the page's button.
  let helpLines = null;
  function helpText() {
    if (!helpLines) return "";
    const lines = helpLines.map(([keys, action]) => [keys, HELP_WORDING[keys] || action])
      .concat(HELP_PAGE_LINES);
    const width = Math.max(...lines.map(([keys]) => keys.length)) + 3;
    return lines.map(([keys, action]) => keys.padEnd(width) + action).join("\n");
  }

  let cardByViewer = false;
  function showCard(show, byViewer) {
    if (show) ui.helpText.textContent = helpText();
    ui.help.hidden = !show;
    cardByViewer = show && byViewer;
    ui.helpButton.setAttribute("aria-expanded", String(show));
    if (!show && byViewer) ui.screen.focus({ preventScroll: true });
  }

  function toggleHelp() {
    const show = ui.help.hidden;
    showCard(show, false);
    if (show) ui.helpClose.focus({ preventScroll: true });
    else ui.helpButton.focus({ preventScroll: true });
  }

  // ---- pictures -------------------------------------------------------------

  function baseName(name) {
    return name.replace(/\.pcx$/i, "");
  }

  function samePicture(p, f) {
    return p.name === f.name && p.size === f.size && p.lastModified === f.lastModified;
  }

  let adding = 0;       // pictures sent to the worker and not yet answered
  let choice = [];      // the pictures of the last choice, in order
  let refused = [];
  let refusal = "";     // said once the first picture of the choice shows
  let waiting = [];     // files chosen while the page's library starts

  // The pictures chosen, dropped or pasted: each goes to the worker, which
  // reads its header; those it can read are listed, each refused one is
  // listed with its reason and said in the status line, and the first
  // listed is shown. A file chosen again is not listed again. Files chosen
  // while the page starts wait for it.
  function addFiles(files) {
    timings.chosen = performance.now();
    timings.shown = null;
    if (!ready) {
      waiting.push(...Array.from(files));
      say(waiting.length + (waiting.length === 1 ? " picture waits" : " pictures wait") +
        " for the page to start\u2026");
      return;
    }
    if (adding === 0) {
      refused = [];
      choice = [];
    }
    for (const f of Array.from(files)) {
      const known = pictures.find((p) => samePicture(p, f));
      if (known) {
        choice.push(known);
        continue;
      }
      const p = {
        id: nextId++, name: f.name, file: f, size: f.size, lastModified: f.lastModified,
        item: null, info: null, result: null, listed: false,
      };
      pictures.push(p);
      choice.push(p);
      adding += 1;
      send({ op: "add", id: p.id, file: f });
    }
    if (adding === 0) chosen();
    updateButtons();
  }

  function onAdded(m) {
    const p = pictures.find((q) => q.id === m.id);
    if (!p || p.listed) return; // a fresh worker knows a listed picture again
    adding = Math.max(0, adding - 1);
    if (!m.ok) {
      pictures = pictures.filter((q) => q !== p);
      refused.push(m.error);
    } else {
      p.info = m.info;
      p.listed = true;
      p.item = listItem(p);
    }
    if (adding === 0) chosen();
    updateButtons();
  }

  // Every picture of the choice answered: the first listed is shown, and
  // the refused ones are listed, each with its reason, and said once in the
  // status line.
  function chosen() {
    const first = choice.find((p) => p.listed);
    choice = [];
    showRefused(refused);
    refusal = refused.join("; ");
    refused = [];
    if (first) openPicture(first);
    else if (refusal) fail(refusal);
  }

  function showRefused(reasons) {
    ui.refusedList.replaceChildren(...reasons.map((reason) => {
      const li = document.createElement("li");
      li.textContent = reason;
      return li;
    }));
    ui.refused.hidden = reasons.length === 0;
  }

  function listItem(p) {
    const li = document.createElement("li");
    const pick = document.createElement("button");
    pick.type = "button";
    pick.className = "pick";
    // The end of the name stays in sight, the middle gives way (an
    // ellipsis); the whole name is the button's name.
    const cut = Math.max(0, p.name.length - NAME_TAIL);
    const start = document.createElement("span");
    start.className = "name-start";
    start.textContent = p.name.slice(0, cut);
    const end = document.createElement("span");
    end.className = "name-end";
    end.textContent = p.name.slice(cut);
    pick.append(start, end);
    pick.setAttribute("aria-label", p.name);
    pick.title = p.name + " (" + p.info.width + " x " + p.info.height + ", " +
      describeLayout(p.info.bitsPerPixel, p.info.planes) + ", " + sizeText(p.size) + ")";
    pick.addEventListener("click", () => openPicture(p));
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "remove";
    remove.textContent = "\u00d7";
    remove.setAttribute("aria-label", "Remove " + p.name);
    remove.title = "Remove " + p.name + " from the list";
    remove.addEventListener("click", () => removePicture(p));
    li.append(pick, remove);
    ui.pictures.appendChild(li);
    return li;
  }

  // Takes a picture off the list and out of the worker: its viewer, its
  // result and the file the worker held.
  function removePicture(p) {
    const at = pictures.indexOf(p);
    if (at < 0) return;
    const wasCurrent = current === p;
    if (job && job.picture === p) endJob();
    dropResult(p);
    pictures.splice(at, 1);
    send({ op: "remove", id: p.id });
    const focusNext = document.activeElement && p.item.contains(document.activeElement);
    p.item.remove();
    p.file = null;
    if (wasCurrent) {
      current = null;
      if (showing !== null) {
        leaveViewer();
        clearScreen();
      }
      say(p.name + ": removed");
      updateSwatches();
    }
    if (focusNext) {
      const next = pictures[Math.min(at, pictures.length - 1)];
      (next ? next.item.querySelector(".pick") : ui.file).focus();
    }
    updateButtons();
  }

  // The viewer's next and previous: the pictures of the list in turn.
  function stepList(direction) {
    const listed = pictures.filter((p) => p.listed);
    if (listed.length < 2 || !current) return;
    const at = listed.indexOf(current);
    openPicture(listed[(at + direction + listed.length) % listed.length]);
  }

  // Shows a picture in the viewer.
  function openPicture(p) {
    if (!ready || !p.listed) return;
    if (current !== p) {
      current = p;
      clearTimeout(liveTimer);
      liveTimer = null;
      updateSwatches();
      showResult();
    }
    compareWanted = false;
    leaveViewer();
    opening = true;
    lastViewerStatus = "";
    lastWarning = "";
    for (const q of pictures) if (q.item) q.item.classList.toggle("current", q === p);
    say("Loading " + p.name + "\u2026");
    send({ op: "open", id: p.id });
    updateButtons();
  }

  function onOpened(o) {
    opening = false;
    if (!current || o.id !== current.id) return;
    showing = "original";
    mouseAt = { x: -1, y: -1 };
    timings.open = o.took;
    if (timings.shown === null) timings.shown = performance.now();
    if (current.result && current.result.pcxUrl) {
      compareWanted = true;
      send({ op: "compare", id: current.id, on: true });
    }
    updateButtons();
    ui.screen.focus({ preventScroll: true });
  }

  // The viewer cannot show it (too wide, too tall for its screen, or its
  // data is bad): said, and the picture stays chosen for the panel, which
  // converts any size kam converts.
  function onOpenFailed(m) {
    opening = false;
    if (!current || m.id !== current.id) return;
    showing = null;
    clearScreen();
    const convertible = current.info && current.info.convertible;
    fail(m.error + (convertible ? "; it cannot be shown here, but Make black and white converts it" : ""));
    updateButtons();
  }

  // ---- what the viewer saves ------------------------------------------------

  function onNote(m) {
    if (m.failed) return fail(m.text);
    // A second save of the same name is offered under a name of its own.
    let name = m.name;
    for (let n = 2; saves.has(name); ++n) name = baseName(m.name) + "-" + n + ".pcx";
    saves.add(name);
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(m.blob);
    a.download = name;
    a.textContent = name;
    li.appendChild(a);
    ui.saved.appendChild(li);
    ui.savedTitle.hidden = false;
    showStatus("saved " + name);
  }

  // ---- black and white ----------------------------------------------------------

  function rampValue() {
    return ui.ramp.value === "brightness" ? 1 : 0;
  }

  function options() {
    return { mask, ramp: rampValue(), template: ui.template.checked };
  }

  function patterns() {
    return current && current.info ? current.info.tables[rampValue()] : null;
  }

  function pictureColours() {
    const colours = [];
    const known = current && current.info ? current.info.colours : [];
    for (let i = 0; i < COLOURS; ++i) colours.push(i < known.length ? known[i] : null);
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
      pattern.setAttribute("aria-hidden", "true");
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
    const whyNot = current && current.info && !current.info.convertible ? current.info.whyNot : "";
    ui.bwNote.textContent = whyNot ? "kam makes black and white of 16-colour pictures: " + whyNot : "";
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

  // The mask becomes `text` as the page keeps it, and the swatches show
  // it; a change of it is a change of the choices.
  function useMask(text) {
    const normal = normalMask(text);
    const changed = normal !== mask;
    mask = normal;
    updateSwatches();
    if (changed) changeChoices();
  }

  function setMask(text) {
    useMask(text);
    if (ui.mask.value !== mask) ui.mask.value = mask;
    ui.mask.classList.remove("incomplete");
    ui.mask.removeAttribute("aria-invalid");
  }

  // The swatches follow the field as soon as it holds 16 characters; the
  // field is kept as typed until it is left, then shows the mask as the
  // page keeps it. While it holds fewer, the mask before stays in force and
  // nothing is converted.
  function onMaskInput() {
    const text = ui.mask.value;
    const complete = text.length >= COLOURS;
    ui.mask.classList.toggle("incomplete", !complete);
    if (complete) ui.mask.removeAttribute("aria-invalid");
    else ui.mask.setAttribute("aria-invalid", "true");
    if (complete) useMask(text);
  }

  function onMaskChange() {
    if (ui.mask.value.length < COLOURS) return;
    setMask(ui.mask.value);
  }

  const MASK_INCOMPLETE = "mask: 16 characters, one a colour (0 black, 1 white, - its pattern)";

  // The mask, the patterns and the box as they were left on the last visit
  // (the browser's own storage; nothing is sent anywhere).
  function loadChoices() {
    let kept = null;
    try {
      kept = JSON.parse(localStorage.getItem(SETTINGS_KEY) || "null");
    } catch (e) {
      kept = null;
    }
    if (!kept || typeof kept !== "object") return;
    if (typeof kept.mask === "string" && kept.mask.length === COLOURS) mask = normalMask(kept.mask);
    if (kept.ramp === "index" || kept.ramp === "brightness") ui.ramp.value = kept.ramp;
    if (typeof kept.template === "boolean") ui.template.checked = kept.template;
  }

  function keepChoices() {
    try {
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(
        { mask, ramp: ui.ramp.value, template: ui.template.checked }));
    } catch (e) {
      // Storage refused (private windows, full): the choices last this visit.
    }
  }

  // Whether picture p's result follows each change of the choices: shown,
  // converted by kam and no larger than LIVE_MOST_PIXELS.
  function live(p) {
    return !!p && p === current && showing !== null && !!p.info && p.info.convertible &&
      p.info.width * p.info.height <= LIVE_MOST_PIXELS && ui.mask.value.length >= COLOURS;
  }

  // The mask, the patterns or the box changed. A result stands for the
  // choices it was made with: every result and the ZIP go, and what is
  // under way for the old choices stops. The picture shown, if small
  // enough, is converted again a moment later, and its before-and-after
  // view stays until the new result is drawn over it; its downloads go at
  // once, so that they are never the old result.
  function changeChoices() {
    keepChoices();
    choicesChanged = performance.now();
    endJob();
    if (batchJob) {
      stopBatch("stopped: the choices changed; Convert all again for the new ones");
    }
    const follow = live(current);
    for (const p of pictures) {
      if (follow && p === current) dropLinks(p);
      else dropResult(p);
    }
    dropZip();
    clearTimeout(liveTimer);
    liveTimer = null;
    if (follow && compareWanted && showing !== null) {
      showStatus("making the black-and-white picture for the new choices\u2026");
    }
    if (follow) {
      liveTimer = setTimeout(() => {
        liveTimer = null;
        if (live(current)) startConversion(current, true);
      }, LIVE_DELAY_MS);
    }
    updateButtons();
  }

  // A result's downloads, gone from the page.
  function dropLinks(p) {
    if (!p.result) return;
    if (p.result.pcxUrl) URL.revokeObjectURL(p.result.pcxUrl);
    if (p.result.pngUrl) URL.revokeObjectURL(p.result.pngUrl);
    p.result = null;
    if (p === current) showResult();
  }

  // A result gone: its downloads, the worker's copy and its comparison.
  function dropResult(p) {
    const had = !!p.result;
    dropLinks(p);
    if (had) send({ op: "drop-result", id: p.id });
    if (p === current) {
      compareWanted = false;
      setComparing(false);
    }
  }

  // The links and the note of the current picture's result: its size, and
  // the PNG's once it is made.
  function showResult() {
    const r = current ? current.result : null;
    for (const [a, url, name] of [[ui.downloadPcx, r && r.pcxUrl, r && r.name],
      [ui.downloadPng, r && r.pngUrl, r && r.pngName]]) {
      if (url) {
        a.href = url;
        a.download = name;
        a.removeAttribute("aria-disabled");
      } else {
        a.removeAttribute("href");
        a.removeAttribute("download");
        a.setAttribute("aria-disabled", "true");
      }
    }
    ui.result.classList.toggle("made", !!(r && r.pcxUrl));
    let note = "";
    if (r && r.pcxUrl) {
      note = r.name + ": " + r.width + " x " + r.height + ", black and white, " +
        sizeText(r.bytes) + (r.template ? "" : "; its palette is the picture's colours 0 and 1");
      if (r.pngUrl) note += "; " + r.pngName + ": " + sizeText(r.pngBytes);
      else if (r.pngStopped) note += "; PNG stopped (Make black and white makes it again)";
    }
    ui.resultNote.textContent = note;
    showSource();
  }

  // The picture chosen for the panel: its size, as the list has it.
  function showSource() {
    const p = current;
    ui.sourceNote.textContent = p && p.info ? p.name + ": " + p.info.width + " x " +
      p.info.height + ", " + describeLayout(p.info.bitsPerPixel, p.info.planes) + ", " +
      sizeText(p.size) : "";
  }

  // Says why a press of a button did nothing: next to it, and in the status
  // line (which screen readers announce); "" clears it.
  function refuse(note, why) {
    note.textContent = why;
    if (why) fail(why);
    return !why;
  }

  function convertRefusal() {
    if (!ready) return "the page is still starting; press again in a moment";
    if (!current) return "open a 16-colour PCX picture first";
    if (ui.mask.value.length < COLOURS) return MASK_INCOMPLETE;
    if (!current.info.convertible) return current.info.whyNot;
    return "";
  }

  // Make black and white: always converts the current picture with the
  // choices shown, in place of anything under way; or says why not, next
  // to the button.
  function convert() {
    if (!refuse(ui.convertNote, convertRefusal())) return;
    if (ui.mask.value !== mask) onMaskChange();
    startConversion(current, false);
  }

  // Conversion number seq of picture p: the last one asked for, whose
  // answers alone the page takes. A live one (the choices changed) leaves
  // the focus where it is.
  function startConversion(p, following) {
    clearTimeout(liveTimer);
    liveTimer = null;
    endJob();
    dropLinks(p);
    jobSeq += 1;
    job = { seq: jobSeq, picture: p, live: following, phase: "convert" };
    if (following) liveSeq = jobSeq;
    // Said only when it takes a while: the page draws nothing while a short
    // conversion runs.
    const mine = job;
    busyTimer = setTimeout(() => {
      if (job === mine && mine.phase === "convert" && current === p) {
        ui.resultNote.textContent = "Making " + baseName(p.name) + "-bw.pcx\u2026";
      }
    }, SAY_BUSY_AFTER_MS);
    const message = { op: "convert", id: p.id, options: options(), seq: jobSeq };
    // The press drawn first, then the work: the worker does not share the
    // processor with the page's drawing.
    if (following) send(message);
    else requestAnimationFrame(() => setTimeout(() => send(message), 0));
    updateButtons();
  }

  // Nothing under way any more; the worker stops what it still does for it.
  function endJob() {
    if (job) send({ op: "cancel", seq: job.seq });
    job = null;
    clearTimeout(busyTimer);
    showPngProgress(null);
  }

  function onConverted(m) {
    if (!job || m.seq !== job.seq) return; // a later conversion took its place
    clearTimeout(busyTimer);
    const p = job.picture;
    if (!m.ok) {
      job = null;
      updateButtons();
      if (p === current) {
        ui.resultNote.textContent = "";
        compareWanted = false;
        setComparing(false);
      }
      ui.convertNote.textContent = m.error;
      return fail(m.error);
    }
    job.phase = "png";
    timings.convert = m.took;
    timings.result = m.made;
    p.result = {
      name: m.name, pcxUrl: URL.createObjectURL(m.pcx), pngUrl: null, pngName: null,
      bytes: m.pcx.size, width: p.info.width, height: p.info.height,
      template: ui.template.checked,
    };
    if (p !== current) return;
    compareWanted = showing !== null;
    showResult();
    if (!job.live) {
      // The result, not the canvas, takes the focus; the picture and the
      // result below it stay in sight.
      ui.downloadPcx.focus({ preventScroll: true });
      reveal(ui.frame, ui.result);
    }
    if (showing !== null) showStatus("made " + m.name);
    else say("made " + m.name);
  }

  // Scrolls the page as little as it takes to bring `top` to `bottom` (two
  // elements, one above the other) into the window; the bottom one first
  // when they do not fit together.
  function reveal(top, bottom) {
    const margin = 8;
    const a = top.getBoundingClientRect();
    const b = bottom.getBoundingClientRect();
    const height = window.innerHeight;
    let by = 0;
    if (b.bottom + margin > height) by = b.bottom + margin - height;
    if (a.top - by < margin) by = Math.max(a.top - margin, b.bottom + margin - height);
    if (b.bottom - by > height) by = b.bottom + margin - height;
    if (by !== 0) window.scrollBy(0, by);
  }

  function onPngProgress(m) {
    if (!job || m.seq !== job.seq || !m.height) return;
    showPngProgress(m.rows / m.height);
  }

  // The PNG's progress and its Stop button, while it takes a while; null
  // hides them.
  function showPngProgress(done) {
    ui.pngProgress.hidden = done === null;
    if (done === null) return;
    ui.pngProgressBar.value = done;
    ui.pngProgressNote.textContent = "Making the PNG: " + Math.floor(100 * done) + "%";
  }

  function stopPng() {
    if (!job || job.phase !== "png") return;
    send({ op: "cancel", seq: job.seq });
  }

  function onPng(m) {
    if (!job || m.seq !== job.seq) return;
    const p = job.picture;
    job = null;
    showPngProgress(null);
    updateButtons();
    if (!p.result) return;
    if (m.dropped) {
      p.result.pngStopped = !!m.cancelled;
    } else if (!m.ok) {
      return fail(m.error);
    } else {
      timings.png = m.took;
      p.result.pngUrl = URL.createObjectURL(m.png);
      p.result.pngName = m.name;
      p.result.pngBytes = m.png.size;
    }
    if (p === current) showResult();
  }

  // ---- many pictures at once ----------------------------------------------

  function dropZip() {
    if (zipUrl) URL.revokeObjectURL(zipUrl);
    zipUrl = null;
    ui.downloadZip.removeAttribute("href");
    ui.downloadZip.removeAttribute("download");
    ui.downloadZip.setAttribute("aria-disabled", "true");
  }

  function batchRefusal() {
    if (!ready) return "the page is still starting; press again in a moment";
    if (!pictures.some((p) => p.listed)) return "open PCX pictures first";
    if (ui.mask.value.length < COLOURS) return MASK_INCOMPLETE;
    return "";
  }

  // Convert all: every picture of the list with the choices shown, in place
  // of a Convert all under way; or says why not, next to the button.
  function convertAll() {
    if (!refuse(ui.convertAllNote, batchRefusal())) return;
    if (ui.mask.value !== mask) onMaskChange();
    const listed = pictures.filter((p) => p.listed);
    endBatch();
    dropZip();
    batchSeq += 1;
    batchJob = { seq: batchSeq, total: listed.length, done: 0 };
    ui.batch.hidden = false;
    ui.batchStop.hidden = false;
    ui.batchErrors.replaceChildren();
    ui.batchProgress.max = listed.length;
    ui.batchProgress.value = 0;
    ui.batchNote.textContent = "Converting " + listed.length + " pictures\u2026";
    updateButtons();
    send({ op: "convert-all", ids: listed.map((p) => p.id), options: options(), seq: batchSeq });
  }

  // No Convert all under way any more; the worker stops the one it runs.
  function endBatch() {
    if (batchJob) send({ op: "cancel-all", seq: batchJob.seq });
    batchJob = null;
    ui.batchStop.hidden = true;
  }

  function stopBatch(why) {
    if (!batchJob) return;
    const { done, total } = batchJob;
    endBatch();
    ui.batchNote.textContent = "Convert all " + why + " (" + done + " of " + total +
      " pictures converted)";
    updateButtons();
  }

  function onBatchProgress(m) {
    if (!batchJob || m.seq !== batchJob.seq) return;
    batchJob.done = m.done;
    ui.batchProgress.max = m.total;
    ui.batchProgress.value = m.done;
    ui.batchNote.textContent = m.done < m.total
      ? "Converting " + (m.done + 1) + " of " + m.total + ": " + m.name
      : "Converted " + m.total + " of " + m.total;
  }

  function onBatchError(m) {
    if (!batchJob || m.seq !== batchJob.seq) return;
    const li = document.createElement("li");
    li.textContent = "error: " + m.error;
    ui.batchErrors.appendChild(li);
  }

  function onZip(m) {
    if (!batchJob || m.seq !== batchJob.seq) return;
    batchJob = null;
    ui.batchStop.hidden = true;
    updateButtons();
    if (!m.ok) {
      ui.batchNote.textContent = "";
      return fail(m.error);
    }
    timings.zip = m.took;
    const failed = m.total - m.converted;
    ui.batchNote.textContent = m.converted + " of " + m.total + " pictures in " + ZIP_NAME +
      " (" + sizeText(m.zip.size) + ")" + (failed ? "; " + failed + " could not be converted:" : "");
    zipUrl = URL.createObjectURL(m.zip);
    ui.downloadZip.href = zipUrl;
    ui.downloadZip.download = ZIP_NAME;
    ui.downloadZip.removeAttribute("aria-disabled");
    ui.downloadZip.focus({ preventScroll: true });
    ui.downloadZip.scrollIntoView({ block: "nearest", inline: "nearest" });
  }

  // Convert and Convert all are never disabled: a press either works or
  // says why not. Their notes go once the reason has gone.
  function updateButtons() {
    if (ui.convertNote.textContent && !convertRefusal()) ui.convertNote.textContent = "";
    if (ui.convertAllNote.textContent && !batchRefusal()) ui.convertAllNote.textContent = "";
    for (const id of Object.keys(ZOOM_KEYS)) $(id).disabled = showing === null;
  }

  // ---- wiring --------------------------------------------------------------------------

  // The pictures of a folder chosen or dropped: every .pcx in it and in
  // the folders inside it (any letter case), in the order of their paths.
  function takeFolder(files, folderName) {
    const found = files.filter((f) => PICTURE_NAME.test(f.name));
    if (found.length === 0) return fail(folderName + ": no .pcx pictures in this folder");
    const path = (f) => f.webkitRelativePath || f.name;
    found.sort((a, b) => (path(a) < path(b) ? -1 : path(a) > path(b) ? 1 : 0));
    addFiles(found);
  }

  // The files under a dropped folder's entry (FileSystemDirectoryEntry),
  // with their paths.
  async function entryFiles(entry, path) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      return [{ file, path: path + file.name }];
    }
    const reader = entry.createReader();
    const out = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const e of batch) out.push(...await entryFiles(e, path + entry.name + "/"));
    }
    return out;
  }

  // A drop: files as they are (each refused one said), a folder's .pcx
  // pictures.
  function onDrop(e) {
    e.preventDefault();
    document.body.classList.remove("dropping");
    const data = e.dataTransfer;
    if (!data) return;
    // The entries are there only while the event is handled.
    const entries = Array.from(data.items || []).map(
      (item) => (item.kind === "file" && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    const folders = entries.filter((entry) => entry && entry.isDirectory);
    if (folders.length === 0) {
      if (data.files.length > 0) addFiles(data.files);
      return;
    }
    const loose = entries.filter((entry) => entry && entry.isFile);
    Promise.all(folders.map((entry) => entryFiles(entry, ""))).then((lists) => {
      const inFolders = lists.flat().filter((f) => PICTURE_NAME.test(f.file.name))
        .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0)).map((f) => f.file);
      return Promise.all(loose.map((entry) => entryFiles(entry, ""))).then((files) => {
        const all = files.flat().map((f) => f.file).concat(inFolders);
        if (all.length === 0) fail(folders[0].name + ": no .pcx pictures in this folder");
        else addFiles(all);
      });
    }, (err) => fail(folders[0].name + ": cannot be read (" + (err && err.message || err) + ")"));
  }

  function wire() {
    ui.file.addEventListener("change", () => {
      const files = ui.file.files;
      if (files && files.length > 0) addFiles(files);
      ui.file.value = "";
    });
    ui.folder.addEventListener("change", () => {
      const files = Array.from(ui.folder.files || []);
      if (files.length > 0) {
        const first = files[0].webkitRelativePath || files[0].name;
        takeFolder(files, first.split("/")[0]);
      }
      ui.folder.value = "";
    });
    // Pasted files (copied in a file manager): taken as chosen ones; text
    // pasted into the mask is left alone.
    document.addEventListener("paste", (e) => {
      const files = e.clipboardData ? e.clipboardData.files : null;
      if (!files || files.length === 0) return;
      e.preventDefault();
      addFiles(files);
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
    document.addEventListener("drop", onDrop);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", () => releaseAll(true));
    let pending = false;
    const follow = () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        followRoom();
      });
    };
    new ResizeObserver(follow).observe(ui.frame);
    window.addEventListener("resize", follow);
    for (const type of ["pointerdown", "pointermove", "pointerup", "pointercancel"]) {
      ui.screen.addEventListener(type, onPointer);
      ui.divider.addEventListener(type, onDividerPointer);
    }
    ui.screen.addEventListener("lostpointercapture", (e) => {
      if (e.pointerType !== "touch" && buttonsDown.size > 0) releaseAll(true);
    });
    ui.screen.addEventListener("contextmenu", (e) => e.preventDefault());
    ui.screen.addEventListener("wheel", onWheel, { passive: false });
    ui.screen.addEventListener("dblclick", (e) => e.preventDefault());
    ui.divider.addEventListener("keydown", onDividerKey);
    ui.helpButton.addEventListener("click", toggleHelp);
    ui.helpClose.addEventListener("click", toggleHelp);
    ui.mask.addEventListener("input", onMaskInput);
    ui.mask.addEventListener("change", onMaskChange);
    ui.template.addEventListener("change", changeChoices);
    ui.ramp.addEventListener("change", () => {
      updateSwatches();
      changeChoices();
    });
    ui.convert.addEventListener("click", convert);
    ui.convertAll.addEventListener("click", convertAll);
    ui.pngStop.addEventListener("click", stopPng);
    ui.batchStop.addEventListener("click", () => stopBatch("stopped"));
    ui.refusedClear.addEventListener("click", () => {
      showRefused([]);
      ui.file.focus();
    });
    for (const [id, code] of Object.entries(ZOOM_KEYS)) {
      $(id).addEventListener("click", () => tapKey(code));
    }
  }

  // True when the browser cannot run WebAssembly SIMD, which the page's
  // library is normally built with: a function that makes a vector.
  function simdMissing() {
    const probe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1,
      0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
    return typeof WebAssembly !== "object" || !WebAssembly.validate(probe);
  }

  // For tests, benchmarks and the curious.
  const memoryWaiters = [];
  const garbageWaiters = [];
  window.kamweb = {
    timings,
    get ready() { return ready; },
    get busy() {
      return opening || job !== null || batchJob !== null || adding > 0 || liveTimer !== null ||
        waiting.length > 0;
    },
    // The conversion's step under way: "convert", "png" or null.
    get phase() { return job ? job.phase : null; },
    get showing() { return showing; },
    // No input waits for the worker's answer: the canvas shows all sent.
    get settled() { return inFlight === 0 && pendingMove === null && !opening; },
    get comparing() { return comparing; },
    get mask() { return mask; },
    // The worker's WebAssembly memory, in bytes.
    wasmMemory: () => new Promise((resolve) => {
      memoryWaiters.push(resolve);
      send({ op: "memory" });
    }),
    // Collects the worker's garbage where the browser allows it (a browser
    // started with --js-flags=--expose-gc).
    collectGarbage: () => new Promise((resolve) => {
      garbageWaiters.push(resolve);
      send({ op: "collect-garbage" });
    }),
    // The next call of this kind into the library fails as the browser
    // refusing memory would make it fail.
    failNext: (what) => send({ op: "fail-next", what }),
    // Each slice of a PNG's rows and each picture of Convert all waits this
    // many milliseconds, so that they take a while.
    slowly: (png, zip) => send({ op: "slowly", png, zip }),
  };

  screenSize = wantedScreen();
  placeScreen();
  sizeCanvas(ui.screen, screenSize.w, screenSize.h);
  makeSwatches();
  loadChoices();
  ui.mask.value = mask;
  updateSwatches();
  showResult();
  dropZip();
  clearScreen();
  wire();
  updateButtons();
  if (location.protocol === "file:") {
    // Browsers start no worker and load no WebAssembly from file:// pages.
    fail("this page must be served, not opened as a file: run " + SERVE_HINT);
    return;
  }
  startWorker();
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("sw.js").catch((e) => console.warn("kam: offline use: " + e));
  }
})();
