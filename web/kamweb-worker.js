// The kam web page's worker: the library (kamweb.js, built to WebAssembly)
// and everything that takes time, off the page's thread. It holds the
// pictures the person chose as the browser's File objects, shows one in the
// viewer's session (the emulated PC's keyboard, mouse and timer are fed by
// the page's messages), hands back the screen as frames, converts pictures
// to black and white and writes the PNG and the ZIP of many. The page and
// the worker talk by messages only (see kamweb-page.js for the page's
// side):
//
//   page -> worker                        worker -> page
//   add {id, file}                        added {id, ok, error, info}
//   open {id}                             opened {id, ok, error, status, ...}
//   remove {id}                           closed {id} (the viewer quit)
//   key, move, button, wheel {...}        view {frame, after, status, ...}
//   convert {id, options, seq}            progress, converted {pcx}, png-progress,
//                                         png {png} (each with the job's seq)
//   cancel {seq}                          png {dropped, cancelled} if it was making one
//   compare {id, on}                      view {after}
//   convert-all {ids, options, seq}       batch-progress, batch-error, zip
//   cancel-all {seq}                      zip {cancelled}
//   drop-result {id}                      failed {what, message}
//
// Conversions are numbered by the page: a conversion asked for later makes
// the ones before it stale, and a stale one is not started, and its PNG
// stops at the next slice of rows; the page takes the answers of the last
// one alone. Convert all is numbered apart.
//
// Pictures are read in slices (Blob.slice and FileReaderSync), a little at
// a time as the library asks, and results are built as Blobs of parts: the
// module's own memory holds a line or two of a picture, never the whole.
"use strict";

importScripts("kamweb.js");

const COLOR_SYS_URL = "color.sys";
const SITE_DIR = "/site";
const COLOR_SYS = SITE_DIR + "/color.sys";
const PICTURES = "/pictures";
// The PC timer's rate: 1193182 / 65536 ticks a second.
const TICKS_PER_MS = 1193182 / 65536 / 1000;
const TICK_MS = 55;
const MOST_TICKS_AT_ONCE = 91; // 5 s of ticks after the worker was busy
const PNG_BATCH_BYTES = 256 * 1024;
const BLOB_PART_BYTES = 8 * 1024 * 1024;
const PROGRESS_MS = 100;
const PROGRESS_AFTER_MS = 250;
// Long work (a PNG, a ZIP) takes the page's messages at least this often.
const YIELD_MS = 50;
const WARM_UP_ROUNDS = 12;
const PCX_TYPE = "image/x-pcx";
// Files of the in-memory file system are kept in chunks of this size, so
// that a work file grows without being copied.
const CHUNK = 64 * 1024;
// Errors of the file system (emscripten's numbers).
const EPERM = 63;
const ENOENT = 44;
const EINVAL = 28;
const S_IFREG_READ_ONLY = 0o100444;
// The machine's byte order, which the canvas's RGBA pixels as 32-bit words
// follow.
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

let module = null;
const pictures = new Map(); // id -> { id, name, file, dir, path, height, result }
let shown = null;           // the id of the picture on show
let comparing = false;      // the result is drawn at the view of the picture
let failNext = null;        // for the tests: the next call of this kind fails
let screenSize = { w: 640, h: 480 }; // the page's canvas, in screen pixels
// Conversions with their PNGs one at a time, and Convert all's ZIPs one at a
// time beside them (the two take turns at each wait).
let jobs = Promise.resolve();
let batches = Promise.resolve();
// The last conversion and Convert all asked for, and the last cancelled.
const latest = { convert: 0, batch: 0 };
const cancelled = { convert: 0, batch: 0 };
// For the tests: milliseconds to wait after each slice of a PNG's rows and
// after each picture of Convert all, so that they take a while.
const slowly = { png: 0, zip: 0 };

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// Whether job `seq` of `kind` ("convert" or "batch") was cancelled or
// overtaken by a later one.
function stale(kind, seq) {
  return seq < latest[kind] || seq <= cancelled[kind];
}

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves once the messages the page sent so far have been taken: a
// message to ourselves queues behind them, without the delay a chain of
// timers gets.
const selfChannel = new MessageChannel();
const selfWaiters = [];
selfChannel.port1.onmessage = () => selfWaiters.shift()();
function messagesTaken() {
  return new Promise((resolve) => {
    selfWaiters.push(resolve);
    selfChannel.port2.postMessage(null);
  });
}

// ---- the in-memory file system -------------------------------------------

// The bytes of the file system's buffer (the module's memory, an Int8Array)
// as unsigned bytes: copies between arrays of one kind are plain copies,
// between kinds element by element.
function bytesOf(buffer, offset, length) {
  return new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
}

// Files in chunks: MEMFS keeps a file in one array and copies it whenever it
// grows, which for a work file of 200 MB is slow and, for a moment, twice
// the memory. These operations replace MEMFS's own for every file.
function chunkedFiles(FS) {
  const MEMFS = FS.filesystems.MEMFS;
  const chunksOf = (node) => node.chunks || (node.chunks = []);
  const resize = (node, size) => {
    const chunks = chunksOf(node);
    if (size < node.usedBytes) {
      chunks.length = Math.ceil(size / CHUNK);
      const rest = size % CHUNK;
      if (rest && chunks[chunks.length - 1]) chunks[chunks.length - 1].fill(0, rest);
    }
    node.usedBytes = size;
  };
  const ops = MEMFS.ops_table.file;
  ops.node.setattr = (node, attr) => {
    if (attr.mode !== undefined) node.mode = attr.mode;
    if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
    if (attr.size !== undefined) resize(node, attr.size);
  };
  ops.stream.read = (stream, buffer, offset, length, position) => {
    const node = stream.node;
    const chunks = chunksOf(node);
    const size = Math.max(0, Math.min(node.usedBytes - position, length));
    const to = bytesOf(buffer, offset, size);
    for (let done = 0; done < size;) {
      const at = position + done;
      const chunk = chunks[Math.floor(at / CHUNK)];
      const from = at % CHUNK;
      const n = Math.min(CHUNK - from, size - done);
      if (chunk) to.set(chunk.subarray(from, from + n), done);
      else to.fill(0, done, done + n);
      done += n;
    }
    return size;
  };
  ops.stream.write = (stream, buffer, offset, length, position) => {
    const node = stream.node;
    const chunks = chunksOf(node);
    const from = bytesOf(buffer, offset, length);
    node.timestamp = Date.now();
    for (let done = 0; done < length;) {
      const at = position + done;
      const index = Math.floor(at / CHUNK);
      const into = at % CHUNK;
      const n = Math.min(CHUNK - into, length - done);
      if (!chunks[index]) chunks[index] = new Uint8Array(CHUNK);
      chunks[index].set(from.subarray(done, done + n), into);
      done += n;
    }
    node.usedBytes = Math.max(node.usedBytes, position + length);
    return length;
  };
  ops.stream.allocate = (stream, offset, length) => {
    stream.node.usedBytes = Math.max(stream.node.usedBytes, offset + length);
  };
  delete ops.stream.mmap;
  delete ops.stream.msync;
}

// A read-only file of the in-memory file system whose bytes are the Blob's
// (a File the person chose, or a result), read in slices as the library
// asks for them.
const blobNodeOps = {
  getattr(node) {
    const t = new Date(node.timestamp);
    return {
      dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0,
      size: node.blob.size, atime: t, mtime: t, ctime: t, blksize: 4096,
      blocks: Math.ceil(node.blob.size / 4096),
    };
  },
  setattr(node, attr) {
    if (attr.size !== undefined) throw new module.FS.ErrnoError(EPERM);
    if (attr.mode !== undefined) node.mode = attr.mode;
    if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
  },
  lookup() {
    throw new module.FS.ErrnoError(ENOENT);
  },
};
// Each read of the browser's blob store costs about as much as 1 MiB of
// data, whatever its size: a stream reads ahead in slices of this size and
// hands the library its 64 KiB at a time from there. A file of at most
// WHOLE_FILE bytes is read in one go and kept (the most recently read ones,
// KEPT_MOST bytes in all), so that converting a picture after showing it
// reads it from memory, as a program reads a file the system holds.
const SLICE = 4 * 1024 * 1024;
const WHOLE_FILE = 16 * 1024 * 1024;
const KEPT_MOST = 48 * 1024 * 1024;
const kept = new Map(); // Blob -> its bytes, the oldest read first
let keptBytes = 0;
let sliceReader = null;

function readBlob(blob, start, end) {
  if (!sliceReader) sliceReader = new FileReaderSync();
  return new Uint8Array(sliceReader.readAsArrayBuffer(blob.slice(start, end)));
}

function wholeBlob(blob) {
  let bytes = kept.get(blob);
  if (bytes) {
    kept.delete(blob);
  } else {
    bytes = readBlob(blob, 0, blob.size);
    keptBytes += bytes.length;
  }
  kept.set(blob, bytes);
  for (const [old, oldBytes] of kept) {
    if (keptBytes <= KEPT_MOST || old === blob) break;
    kept.delete(old);
    keptBytes -= oldBytes.length;
  }
  return bytes;
}

// Drops what is kept of a Blob (a picture removed, a result dropped).
function forgetBlob(blob) {
  const bytes = kept.get(blob);
  if (!bytes) return;
  kept.delete(blob);
  keptBytes -= bytes.length;
}

const blobStreamOps = {
  read(stream, buffer, offset, length, position) {
    const blob = stream.node.blob;
    if (position >= blob.size) return 0;
    let cache = stream.slice;
    if (!cache || position < cache.start || position >= cache.start + cache.bytes.length) {
      cache = stream.slice = blob.size <= WHOLE_FILE ? { start: 0, bytes: wholeBlob(blob) }
        : { start: position, bytes: readBlob(blob, position, position + Math.max(SLICE, length)) };
    }
    const from = position - cache.start;
    const n = Math.min(length, cache.bytes.length - from);
    const piece = cache.bytes.subarray(from, from + n);
    if (buffer.buffer === module.HEAPU8.buffer) module.HEAPU8.set(piece, buffer.byteOffset + offset);
    else bytesOf(buffer, offset, n).set(piece);
    return n;
  },
  close(stream) {
    stream.slice = null;
  },
  write() {
    throw new module.FS.ErrnoError(EPERM);
  },
  llseek(stream, offset, whence) {
    let position = offset;
    if (whence === 1) position += stream.position;
    else if (whence === 2) position += stream.node.blob.size;
    if (position < 0) throw new module.FS.ErrnoError(EINVAL);
    return position;
  },
};

// Puts `blob` into folder `dir` as file `name`; its path.
function blobFile(dir, name, blob) {
  const FS = module.FS;
  const parent = FS.lookupPath(dir).node;
  const node = FS.createNode(parent, name, S_IFREG_READ_ONLY, 0);
  node.blob = blob;
  node.timestamp = Date.now();
  node.node_ops = blobNodeOps;
  node.stream_ops = blobStreamOps;
  parent.contents[name] = node;
  return dir + "/" + name;
}

function exists(path) {
  return module.FS.analyzePath(path).exists;
}

function removeTree(path) {
  const FS = module.FS;
  if (!exists(path)) return;
  if (!FS.isDir(FS.stat(path).mode)) {
    FS.unlink(path);
    return;
  }
  for (const name of FS.readdir(path)) {
    if (name !== "." && name !== "..") removeTree(path + "/" + name);
  }
  FS.rmdir(path);
}

// A name that is safe as one file name in the in-memory file system.
function fileName(name) {
  const plain = name.replace(/[/\\\0]/g, "_");
  return plain === "." || plain === ".." || plain === "" ? "picture.pcx" : plain;
}

function baseName(name) {
  return name.replace(/\.pcx$/i, "");
}

// The library's text with its files named as the person knows them: the
// worker's folders left out.
function userText(text) {
  return text.replace(/\/pictures\/\d+\/(result\/)?/g, "");
}

// ---- calls into the library --------------------------------------------

// Runs a call into the library. A failure the library cannot report (the
// browser refusing memory, say) ends this worker: the page is told, and
// starts a fresh one.
class Fault extends Error {}

function call(what, fn) {
  if (failNext === what) {
    failNext = null;
    fail(what, new RangeError("Out of memory"));
  }
  try {
    return fn();
  } catch (e) {
    fail(what, e);
  }
  return null;
}

function fail(what, e) {
  post({ op: "failed", what, message: String(e && e.message || e),
    memory: e instanceof RangeError || /memory|alloc/i.test(String(e)) });
  module = null;
  throw new Fault(what);
}

function libraryError() {
  return userText(module.UTF8ToString(module._kw_error()));
}

// The library's reason about picture `p`: a reason that names the viewer's
// work file (the picture copied into its screen) names the picture.
function pictureError(p) {
  return libraryError().replace(/\/tmp\/kam[a-z-]*-\w{6}\b/g, p.name);
}

// ---- the screen ------------------------------------------------------------

// Colour indexes at `ptr` as RGBA through the palette at `palette`; with
// `area`, only the pixels inside it (the rest transparent).
function rgba(ptr, w, h, palette, colours, area) {
  const heap = module.HEAPU8;
  const lookup = new Uint32Array(256);
  for (let i = 0; i < colours; ++i) {
    const r = heap[palette + 3 * i];
    const g = heap[palette + 3 * i + 1];
    const b = heap[palette + 3 * i + 2];
    lookup[i] = LITTLE_ENDIAN ? ((0xff << 24) | (b << 16) | (g << 8) | r) >>> 0
      : ((r << 24) | (g << 16) | (b << 8) | 0xff) >>> 0;
  }
  const out = new Uint32Array(w * h);
  const indexes = heap.subarray(ptr, ptr + w * h);
  if (!area) {
    for (let i = 0; i < out.length; ++i) out[i] = lookup[indexes[i]];
  } else {
    for (let y = area.top; y <= area.bottom; ++y) {
      for (let x = area.left, i = y * w + area.left; x <= area.right; ++x, ++i) {
        out[i] = lookup[indexes[i]];
      }
    }
  }
  return out.buffer;
}

function shownArea() {
  return {
    left: module._kw_shown_area(0), top: module._kw_shown_area(1),
    right: module._kw_shown_area(2), bottom: module._kw_shown_area(3),
  };
}

// What the page shows of the viewer after an input: the frames that
// changed, the status line and whether the help card is up. With
// `onlyChanges` (the timer's ticks), nothing is sent when nothing changed.
let lastStatus = "";
let lastHelp = false;
function view(always, extra, onlyChanges) {
  const message = Object.assign({ op: "view" }, extra || {});
  const transfer = [];
  if (module && shown !== null) {
    const w = module._kw_screen_width();
    const h = module._kw_screen_height();
    const ptr = module._kw_screen(always ? 1 : 0);
    if (ptr) {
      message.frame = { w, h, rgba: rgba(ptr, w, h, module._kw_palette(), module._kw_palette_size()) };
      transfer.push(message.frame.rgba);
    }
    const after = comparing ? module._kw_compare_screen(always ? 1 : 0) : 0;
    if (after) {
      message.after = {
        w, h,
        rgba: rgba(after, w, h, module._kw_compare_palette(), module._kw_compare_palette_size(), shownArea()),
      };
      transfer.push(message.after.rgba);
    }
    message.status = userText(module.UTF8ToString(module._kw_status()));
    message.helpShown = module._kw_help_shown() !== 0;
    message.warning = userText(module.UTF8ToString(module._kw_warning()));
    if (onlyChanges && !ptr && !after && message.status === lastStatus &&
        message.helpShown === lastHelp) return;
    lastStatus = message.status;
    lastHelp = message.helpShown;
  }
  post(message, transfer);
}

// ---- the timer ---------------------------------------------------------------

let tickTimer = null;
let tickStart = 0;
let ticksSent = 0;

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
// timer granted.
function tick() {
  if (!module || shown === null) return;
  const due = Math.floor((performance.now() - tickStart) * TICKS_PER_MS) - ticksSent;
  if (due <= 0) return;
  ticksSent += due;
  const going = call("timer", () => module._kw_ticks(Math.min(due, MOST_TICKS_AT_ONCE)));
  afterInput(going, true);
}

// After each input: Esc (the viewer's quit) closes the picture; else the
// page gets what changed (after the timer's ticks, only if anything did).
function afterInput(going, byTimer, ack) {
  if (!going) {
    const id = shown;
    closeShown();
    post({ op: "closed", id, ack });
    return;
  }
  view(false, byTimer ? { byTimer: true } : { ack }, byTimer);
}

function closeShown() {
  stopTicks();
  comparing = false;
  if (module) call("closing", () => module._kw_close());
  shown = null;
}

// ---- pictures ----------------------------------------------------------------

function add(id, file) {
  const dir = PICTURES + "/" + id;
  if (!exists(PICTURES)) module.FS.mkdir(PICTURES);
  module.FS.mkdir(dir);
  const p = { id, name: file.name, file, dir, path: blobFile(dir, fileName(file.name), file), result: null };
  const ok = call(file.name, () => module.ccall("kw_check", "number", ["string"], [p.path]));
  if (!ok) {
    const error = libraryError();
    removeTree(dir);
    post({ op: "added", id, ok: false, error });
    return;
  }
  // Its height, for the conversion's progress.
  p.height = module._kw_checked_height();
  pictures.set(id, p);
  const info = {
    width: module._kw_checked_width(), height: p.height,
    bitsPerPixel: module._kw_checked_bits_per_pixel(), planes: module._kw_checked_planes(),
  };
  // What the black-and-white panel needs: the colours as the header gives
  // them, the pattern tables of both ramps, whether kam converts it.
  const convertible = call(file.name, () => module.ccall("kw_source", "number", ["string"], [p.path]));
  info.convertible = convertible === 1;
  info.whyNot = info.convertible ? "" : libraryError();
  const n = module._kw_source_colour_count();
  const at = module._kw_source_colours();
  info.colours = [];
  for (let i = 0; i < n; ++i) info.colours.push(Array.from(module.HEAPU8.subarray(at + 3 * i, at + 3 * i + 3)));
  info.tables = [0, 1].map((ramp) => {
    const t = module._kw_source_patterns(ramp);
    return module.HEAPU8.slice(t, t + 128);
  });
  post({ op: "added", id, ok: true, info });
}

function open(id) {
  closeShown();
  const p = pictures.get(id);
  if (!p) return post({ op: "opened", id, ok: false, error: "no such picture" });
  const start = performance.now();
  const ok = call(p.name, () => module.ccall("kw_open", "number", ["string", "number", "number"],
    [p.path, screenSize.w, screenSize.h]));
  if (!ok) return post({ op: "opened", id, ok: false, error: pictureError(p) });
  shown = id;
  startTicks();
  const took = performance.now() - start;
  view(true, { opened: { id, took } });
}

function remove(id) {
  const p = pictures.get(id);
  if (!p) return;
  if (shown === id) closeShown();
  pictures.delete(id);
  forgetBlob(p.file);
  if (p.result) forgetBlob(p.result.blob);
  removeTree(p.dir);
}

function dropResult(id) {
  const p = pictures.get(id);
  if (!p || !p.result) return;
  if (shown === id && comparing) {
    comparing = false;
    call("comparing", () => module._kw_compare_close());
  }
  removeTree(p.dir + "/result");
  forgetBlob(p.result.blob);
  p.result = null;
}

// What the viewer saved (its s and b keys): offered to the page as a file
// named as the person knows the picture, the whole picture's apart from
// the view's.
function viewerNote(failed, file, text, whole) {
  if (failed) {
    // A warning of the picture shown (cut short, without its palette) goes
    // with the status line; a failure is said as one.
    if (!/^warning: /.test(text)) post({ op: "note", failed: true, text: userText(file + ": " + text) });
    return;
  }
  let name = userText(file).replace(/^.*\//, "");
  if (whole) name = name.replace(/-view(-bw)?\.pcx$/, "-whole$1.pcx");
  let blob;
  try {
    blob = new Blob([module.FS.readFile(file)], { type: PCX_TYPE });
    module.FS.unlink(file);
  } catch (e) {
    post({ op: "note", failed: true, text: name + ": " + (e.message || e) });
    return;
  }
  post({ op: "note", failed: false, name, blob });
}

// ---- black and white -----------------------------------------------------------

// The header template beside the page, fetched once and kept in the
// library's file system (away from its current folder, so that nothing
// else picks it up); its name there.
async function headerTemplate() {
  if (!exists(COLOR_SYS)) {
    const response = await fetch(COLOR_SYS_URL);
    if (!response.ok) throw new Error("cannot be fetched (" + response.status + ")");
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (!module) throw new Error("the page's library is not ready");
    if (!exists(SITE_DIR)) module.FS.mkdir(SITE_DIR);
    module.FS.writeFile(COLOR_SYS, bytes);
  }
  return COLOR_SYS;
}

// Blob parts gathered as they come, a Blob of them every few MiB so that
// the worker's own memory holds little.
class Parts {
  constructor() {
    this.blobs = [];
    this.pending = [];
    this.bytes = 0;
  }
  push(bytes) {
    this.pending.push(bytes);
    this.bytes += bytes.length;
    if (this.bytes >= BLOB_PART_BYTES) this.seal();
  }
  // Bytes that are not ours to keep (a view of the module's memory): a
  // Blob of them takes the one copy they need.
  copy(view) {
    this.seal();
    this.blobs.push(new Blob([view]));
  }
  seal() {
    if (this.pending.length) this.blobs.push(new Blob(this.pending));
    this.pending = [];
    this.bytes = 0;
  }
  blob(type) {
    this.seal();
    const blob = new Blob(this.blobs, { type });
    this.blobs = [];
    return blob;
  }
}

// kam's conversion of one picture: its result as a Blob, or the reason.
function convertOne(p, options, template, onLines) {
  const parts = new Parts();
  module.onResultPart = (bytes, lines) => {
    parts.copy(bytes);
    if (onLines) onLines(lines);
  };
  try {
    const start = performance.now();
    const ok = call(p.name, () => module.ccall("kw_convert", "number",
      ["string", "string", "number", "string"], [p.path, options.mask, options.ramp, template]));
    if (!ok) return { error: libraryError() };
    const converted = performance.now() - start;
    return { blob: parts.blob(PCX_TYPE), converted, made: performance.now() - start };
  } finally {
    if (module) module.onResultPart = null;
  }
}

// Calls fn at most every PROGRESS_MS, and not before the work has taken
// PROGRESS_AFTER_MS: a short conversion is not slowed by the page drawing
// its progress.
function throttled(fn) {
  let last = performance.now() + PROGRESS_AFTER_MS - PROGRESS_MS;
  return (...args) => {
    const now = performance.now();
    if (now - last < PROGRESS_MS) return;
    last = now;
    fn(...args);
  };
}

// Conversion `seq` of picture `id`: its result replaces the one before
// (which the comparison shows until the new one is drawn over it), then its
// PNG. Not started when a later one was asked for meanwhile.
async function convert(id, options, seq) {
  const p = pictures.get(id);
  if (!p || stale("convert", seq)) return;
  let template = "";
  if (options.template) {
    try {
      template = await headerTemplate();
    } catch (e) {
      post({ op: "converted", id, seq, ok: false, error: "color.sys: " + (e.message || e) });
      return;
    }
    if (stale("convert", seq)) return;
  }
  const progress = throttled((lines) => post({ op: "progress", id, seq, lines, height: p.height }));
  const out = convertOne(p, options, template, progress);
  // A later conversion asked for meanwhile makes this one's result stale:
  // it is neither kept nor shown.
  await messagesTaken();
  if (stale("convert", seq)) return;
  if (out.error) {
    post({ op: "converted", id, seq, ok: false, error: out.error });
    return;
  }
  const name = baseName(p.name) + "-bw.pcx";
  const dir = p.dir + "/result";
  if (p.result) forgetBlob(p.result.blob);
  removeTree(dir);
  module.FS.mkdir(dir);
  const path = blobFile(dir, fileName(name), out.blob);
  p.result = { name, path, blob: out.blob };
  post({ op: "converted", id, seq, ok: true, name, pcx: out.blob, took: out.converted,
    made: out.made });
  // The comparison: the result at the view of the picture shown.
  if (shown === id) compare(id, true, seq);
  await makePng(p, p.result, seq);
}

// The comparison of picture `id` on or off; `seq` names the conversion
// whose result it shows, for the page.
function compare(id, on, seq) {
  const p = pictures.get(id);
  if (shown !== id || !p) return;
  if (!on || !p.result) {
    if (comparing) call("comparing", () => module._kw_compare_close());
    comparing = false;
    return view(false, { comparing: false });
  }
  const ok = call(p.name, () => module.ccall("kw_compare_open", "number", ["string"], [p.result.path]));
  comparing = ok === 1;
  if (!ok) return post({ op: "note", failed: true, text: pictureError(p) });
  view(false, { comparing: true, resultSeq: seq });
}

// ---- PNG ---------------------------------------------------------------------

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
  new DataView(head.buffer).setUint32(0, data.length);
  const name = new TextEncoder().encode(type);
  head.set(name, 4);
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, crc32([name, data]));
  return [head, data, tail];
}

// The black-and-white result as a 1-bit greyscale PNG (a set bit white, as
// in the picture), its rows read by the library and compressed by the
// browser's CompressionStream as they come; each piece of the compressed
// stream is an IDAT chunk of its own. The page's messages are taken
// between slices of rows: a later conversion, or the person's Stop, ends
// it there. Its progress goes to the page once it takes a while.
async function makePng(p, result, seq) {
  const start = performance.now();
  const ok = call("PNG", () => module.ccall("kw_rows_open", "number", ["string"], [result.path]));
  if (!ok) return post({ op: "png", id: p.id, seq, ok: false, error: libraryError() });
  const width = module._kw_rows_width();
  const height = module._kw_rows_height();
  const rowBytes = Math.ceil(width / 8);
  const header = new Uint8Array(13);
  const h = new DataView(header.buffer);
  h.setUint32(0, width);
  h.setUint32(4, height);
  header[8] = 1; // bit depth
  header[9] = 0; // greyscale
  const parts = new Parts();
  parts.push(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  for (const c of chunk("IHDR", header)) parts.push(c);
  const stream = new CompressionStream("deflate");
  const writer = stream.writable.getWriter();
  const compressed = (async () => {
    const reader = stream.readable.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (const c of chunk("IDAT", value)) parts.push(c);
    }
  })();
  const rowsPerBatch = Math.max(1, Math.floor(PNG_BATCH_BYTES / (rowBytes + 1)));
  const progress = throttled((rows) => post({ op: "png-progress", id: p.id, seq, rows, height }));
  const dropped = () => !module || p.result !== result || stale("convert", seq);
  let failed = null;
  let worked = performance.now();
  for (let y = 0; y < height && !failed; y += rowsPerBatch) {
    if (slowly.png) await pause(slowly.png);
    if (performance.now() - worked >= YIELD_MS) {
      await messagesTaken();
      worked = performance.now();
    }
    const n = Math.min(rowsPerBatch, height - y);
    const batch = new Uint8Array(n * (rowBytes + 1));
    for (let r = 0; r < n; ++r) {
      if (dropped()) {
        failed = "dropped";
        break;
      }
      const ptr = call("PNG", () => module._kw_rows_next());
      if (!ptr) {
        failed = libraryError();
        break;
      }
      batch[r * (rowBytes + 1)] = 0; // no filter
      batch.set(module.HEAPU8.subarray(ptr, ptr + rowBytes), r * (rowBytes + 1) + 1);
    }
    if (!failed) {
      await writer.ready;
      writer.write(batch);
      progress(y + n);
    }
  }
  if (module) module._kw_rows_close();
  const stopped = { op: "png", id: p.id, seq, ok: false, dropped: true,
    cancelled: seq <= cancelled.convert };
  if (failed) {
    writer.abort().catch(() => {});
    post(failed === "dropped" ? stopped : { op: "png", id: p.id, seq, ok: false, error: failed });
    return;
  }
  await writer.close();
  await compressed;
  for (const c of chunk("IEND", new Uint8Array(0))) parts.push(c);
  if (dropped()) return post(stopped);
  const name = baseName(p.name) + "-bw.png";
  post({ op: "png", id: p.id, seq, ok: true, name, png: parts.blob("image/png"),
    took: performance.now() - start });
}

// ---- many pictures at once -------------------------------------------------------

let zipLibrary = null;

// The results of every picture named, as one ZIP (fflate, served with the
// page), with a progress message after each and an error line for each
// that fails. Entries are named as kam's users name them: NAME-bw.pcx
// (NAME-bw-2.pcx for a second picture of the same name). The page's
// messages are taken between pictures and between pieces of a large one: a
// later Convert all, or the person's Stop, ends it there.
async function convertAll(ids, options, seq) {
  if (stale("batch", seq)) return;
  if (!zipLibrary) {
    importScripts("fflate.js");
    zipLibrary = self.fflate;
  }
  let template = "";
  if (options.template) {
    try {
      template = await headerTemplate();
    } catch (e) {
      post({ op: "zip", seq, ok: false, error: "color.sys: " + (e.message || e) });
      return;
    }
  }
  const stopped = () => post({ op: "zip", seq, ok: false, cancelled: true });
  const start = performance.now();
  const parts = new Parts();
  let zipError = null;
  const zip = new zipLibrary.Zip((err, data) => {
    if (err) zipError = err;
    else parts.push(data);
  });
  const used = new Set();
  let converted = 0;
  for (let k = 0; k < ids.length; ++k) {
    const p = pictures.get(ids[k]);
    post({ op: "batch-progress", seq, done: k, total: ids.length, name: p ? p.name : "" });
    // Input between pictures.
    await messagesTaken();
    if (slowly.zip) await pause(slowly.zip);
    if (stale("batch", seq)) return stopped();
    if (!p || !module) continue;
    const out = convertOne(p, options, template);
    if (out.error) {
      post({ op: "batch-error", seq, id: p.id, error: out.error });
      continue;
    }
    const base = baseName(fileName(p.name)) + "-bw";
    let name = base + ".pcx";
    for (let n = 2; used.has(name.toLowerCase()); ++n) name = base + "-" + n + ".pcx";
    used.add(name.toLowerCase());
    const entry = new zipLibrary.ZipDeflate(name, { level: 6 });
    zip.add(entry);
    const size = out.blob.size;
    for (let at = 0; at < size; at += BLOB_PART_BYTES) {
      entry.push(readBlob(out.blob, at, at + BLOB_PART_BYTES), at + BLOB_PART_BYTES >= size);
      if (at + BLOB_PART_BYTES < size) {
        await messagesTaken();
        if (stale("batch", seq)) return stopped();
      }
    }
    if (size === 0) entry.push(new Uint8Array(0), true);
    converted += 1;
  }
  zip.end();
  post({ op: "batch-progress", seq, done: ids.length, total: ids.length, name: "" });
  if (zipError) return post({ op: "zip", seq, ok: false, error: "ZIP: " + zipError.message });
  post({ op: "zip", seq, ok: true, zip: parts.blob("application/zip"), converted,
    total: ids.length, took: performance.now() - start });
}

// ---- messages ------------------------------------------------------------------

// The page's input `m`, handed to the viewer by `fn` (a call of kind
// `what`); with nothing shown, only its answer.
function input(m, what, fn) {
  if (shown === null) return post({ op: "view", ack: m.ack });
  afterInput(call(what, fn), false, m.ack);
}

const handlers = {
  add: (m) => add(m.id, m.file),
  open: (m) => open(m.id),
  remove: (m) => remove(m.id),
  key: (m) => input(m, "keys", () => module._kw_key(m.scan, m.pressed ? 1 : 0, m.extended ? 1 : 0)),
  move: (m) => input(m, "mouse", () => module._kw_mouse_move(m.x, m.y)),
  button: (m) => input(m, "mouse", () => module._kw_mouse_button(m.button, m.pressed ? 1 : 0)),
  wheel: (m) => input(m, "mouse", () => module._kw_wheel(m.down, m.right)),
  ticks: (m) => input(m, "input", () => module._kw_ticks(m.count || 0)),
  // The page's canvas changed size: the screen follows it.
  resize: (m) => {
    screenSize = { w: m.w, h: m.h };
    if (shown === null) return;
    call("screen", () => module._kw_resize(m.w, m.h));
    view(false, { comparing });
  },
  // A conversion makes the ones asked for before it stale.
  convert: (m) => {
    latest.convert = Math.max(latest.convert, m.seq);
    jobs = jobs.then(() => convert(m.id, m.options, m.seq)).catch(report);
  },
  cancel: (m) => {
    cancelled.convert = Math.max(cancelled.convert, m.seq);
  },
  "convert-all": (m) => {
    latest.batch = Math.max(latest.batch, m.seq);
    batches = batches.then(() => convertAll(m.ids, m.options, m.seq)).catch(report);
  },
  "cancel-all": (m) => {
    cancelled.batch = Math.max(cancelled.batch, m.seq);
  },
  compare: (m) => compare(m.id, m.on),
  slowly: (m) => {
    slowly.png = m.png || 0;
    slowly.zip = m.zip || 0;
  },
  "drop-result": (m) => dropResult(m.id),
  "fail-next": (m) => {
    failNext = m.what;
  },
  memory: () => post({ op: "memory", wasm: module ? module.HEAPU8.length : 0 }),
  "collect-garbage": () => {
    if (typeof self.gc === "function") self.gc();
    post({ op: "garbage-collected" });
  },
};

function report(e) {
  if (e instanceof Fault) return;
  post({ op: "failed", what: "worker", message: String(e && e.message || e), memory: false });
}

self.onmessage = (event) => {
  const m = event.data;
  if (!module && m.op !== "memory") return;
  const handler = handlers[m.op];
  if (!handler) return;
  try {
    handler(m);
  } catch (e) {
    report(e);
  }
};

createKamweb({
  onViewerNote: (failed, file, text, whole) => viewerNote(failed, file, text, whole),
  print: () => {},
  printErr: (t) => console.warn(t),
}).then((m) => {
  chunkedFiles(m.FS);
  module = m;
  post({ op: "ready", help: m.UTF8ToString(m._kw_help()) });
  // While the person chooses a picture: the conversion's code run a while,
  // a little at a time between messages, so that the browser optimises it
  // before the first one counts.
  let rounds = WARM_UP_ROUNDS;
  const warm = () => {
    if (!module || rounds-- <= 0) return;
    call("warming up", () => module._kw_warm_up());
    setTimeout(warm, 0);
  };
  setTimeout(warm, 0);
}, (e) => post({ op: "start-failed", message: String(e && e.message || e) }));
