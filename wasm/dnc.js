// dnc-wasm: the dnc library built as WebAssembly, for Node and browsers.
//
//   const dnc = await createDnc();
//   const cipher = dnc.encrypt(bytes);          // exactly dnc-encrypt's bytes
//   const text = dnc.decrypt(cipher);           // the key found from the file
//   file.stream().pipeThrough(dnc.decryptStream())
//
// Every call runs on the calling thread, synchronously, in the module's own
// memory: whole-buffer calls need room for their input and output there,
// streams a few MiB whatever their length. A fault throws a DncError with
// the message that the tools print and its position; wrong arguments throw
// TypeError or RangeError.

import createDncCore from './dnc-core.js';

/** The codes of dnc.h's dnc_code, by value. */
const codeNames = [
  'DNC_OK',
  'DNC_TRACED',
  'DNC_MALFORMED',
  'DNC_KEY_NOT_FOUND',
  'DNC_WRONG_KEY',
  'DNC_OUT_OF_MEMORY',
  'DNC_READ_FAILED',
  'DNC_WRITE_FAILED',
];

// The layout of dnc.h's structures in the module's memory (wasm/layout.cc
// checks it when the module is built).
const statusSize = 544;
const statusMessage = 32;
const optionsSize = 36;
const infoSize = 600;
const infoFault = 56;
const summarySize = 32;

/** The bytes that a stream hands to the library at a time. */
const pieceBytes = 1 << 20;

/**
 * A fault in a cipher text, a wrong or unknown key, or memory that ran out.
 * `message` is the tools' message ("line 2, column 17 (token 13):
 * upper-case hex digit 'A'"); `line`, `column` (bytes) and `token` count
 * from 1 (the key token is token 1) and are null where no position applies.
 */
export class DncError extends Error {
  constructor(message, { code, line = null, column = null, token = null } = {}) {
    super(message);
    this.name = 'DncError';
    /** One of 'DNC_MALFORMED', 'DNC_KEY_NOT_FOUND', 'DNC_WRONG_KEY', ... */
    this.code = code;
    this.line = line;
    this.column = column;
    this.token = token;
  }
}

/**
 * A key as `dnc -k` takes it: an integer from -2147483648 to 4294967295, a
 * number or a BigInt; a negative key gives its two's-complement bits.
 * Returns it as the unsigned 32-bit key.
 */
export function toKey(key) {
  if (typeof key === 'bigint') {
    if (key < -2147483648n || key > 4294967295n) {
      throw new RangeError(`key ${key} is outside -2147483648 to 4294967295`);
    }
    return Number(BigInt.asUintN(32, key));
  }
  if (typeof key !== 'number') {
    throw new TypeError(`a key is a number or a BigInt, not ${typeName(key)}`);
  }
  if (!Number.isInteger(key) || key < -2147483648 || key > 4294967295) {
    throw new RangeError(
      `key ${key} is not an integer from -2147483648 to 4294967295`);
  }
  return key >>> 0;
}

function typeName(value) {
  return value === null ? 'null' : typeof value;
}

// The fill byte of salvage: a number 0 to 255 or one ASCII character.
function toFill(fill) {
  if (typeof fill === 'string') {
    if (fill.length !== 1 || fill.charCodeAt(0) > 0x7f) {
      throw new RangeError(`fill ${JSON.stringify(fill)} is not one ASCII character`);
    }
    return fill.charCodeAt(0);
  }
  if (typeof fill !== 'number') {
    throw new TypeError(`fill is a number or a one-character string, not ${typeName(fill)}`);
  }
  if (!Number.isInteger(fill) || fill < 0 || fill > 255) {
    throw new RangeError(`fill ${fill} is not a byte (0 to 255)`);
  }
  return fill;
}

// The bytes of a BufferSource, without a copy.
function toBytes(data, what = 'data') {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  if (data instanceof ArrayBuffer ||
      (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer)) {
    return new Uint8Array(data);
  }
  throw new TypeError(`${what} is an ArrayBuffer or a typed array, not ${typeName(data)}`);
}

function options(value, names) {
  if (value === undefined || value === null) return {};
  if (typeof value !== 'object') {
    throw new TypeError(`options are an object, not ${typeName(value)}`);
  }
  for (const name of Object.keys(value)) {
    if (!names.includes(name)) throw new TypeError(`unknown option '${name}'`);
  }
  return value;
}

/**
 * Loads the module: one instance with its own memory. `moduleOptions` go to
 * emscripten's module factory (for instance `wasmBinary`).
 * @returns {Promise<Dnc>}
 */
export async function createDnc(moduleOptions = {}) {
  return new Dnc(await createDncCore({ ...moduleOptions }));
}

/** The library's calls; made by createDnc(). */
class Dnc {
  #m;
  #scratch;  // status, options, info, summary and one size_t, reused by every call
  #faults = null;  // where the fault callback collects, during salvage()
  #onFault;

  constructor(core) {
    this.#m = core;
    this.#scratch = this.#alloc(statusSize + optionsSize + infoSize + summarySize + 8);
    this.#onFault = core.addFunction((context, fault) => {
      this.#faults?.push(this.#error(fault >>> 0));
    }, 'vii');
    /** The library's version, "MAJOR.MINOR.PATCH". */
    this.version = this.#string(core._dnc_version() >>> 0);
    /** The key that encrypt() uses when none is given. */
    this.defaultKey = core._dnc_default_key() >>> 0;
  }

  /** The bytes of WebAssembly memory that the module holds now. */
  get memoryBytes() {
    return this.#m.HEAPU8.length;
  }

  /**
   * The cipher text of bytes under key, exactly as dnc-encrypt writes it.
   * @returns {Uint8Array}
   */
  encrypt(bytes, key = this.defaultKey) {
    const text = toBytes(bytes, 'the text');
    const k = toKey(key);
    const room = this.#bound(this.#m._dnc_encrypt_bound(text.length), text.length);
    return this.#withBuffers(text, room, (input, out) =>
      this.#m._dnc_encrypt(input, text.length, k, 0, out, room, this.#sizeAt, this.#statusAt));
  }

  /**
   * The text of a cipher text, read strictly as dnc-decrypt reads it; the
   * key is found from the file unless given, and the spaces that may be
   * padding are dropped unless keepPadding.
   * @returns {Uint8Array}
   */
  decrypt(bytes, opts) {
    const { key, keepPadding } = options(opts, ['key', 'keepPadding']);
    const cipher = toBytes(bytes, 'the cipher text');
    this.#setOptions({ key, keepPadding });
    const room = this.#bound(this.#m._dnc_decrypt_bound(cipher.length), cipher.length);
    return this.#withBuffers(cipher, room, (input, out) =>
      this.#m._dnc_decrypt(input, cipher.length, this.#optionsAt, out, room,
        this.#sizeAt, this.#statusAt));
  }

  /** Reads the whole cipher text and throws its first fault, if any. */
  check(bytes, opts) {
    const { key } = options(opts, ['key']);
    const cipher = toBytes(bytes, 'the cipher text');
    this.#setOptions({ key });
    this.#withBuffers(cipher, 0, (input) =>
      this.#m._dnc_check(input, cipher.length, this.#optionsAt, this.#statusAt));
  }

  /**
   * What `dnc --info` says of a cipher text: { marker, markerIsOurs, key,
   * lineEnds, tokens, textLength, wellFormed, fault }. marker is the 11
   * marker bytes as a string of byte values, or null; key null when it
   * cannot be found; lineEnds 'none', 'LF' or 'CR LF'; textLength { min,
   * max } (max - min spaces at the end may be padding) or null when not
   * well formed; fault the first fault, a DncError, or null.
   */
  info(bytes, opts) {
    const { key } = options(opts, ['key']);
    const cipher = toBytes(bytes, 'the cipher text');
    this.#setOptions({ key });
    const at = this.#infoAt;
    this.#withBuffers(cipher, 0, (input) =>
      this.#m._dnc_describe(input, cipher.length, this.#optionsAt, at, this.#statusAt));
    const u32 = (offset) => this.#m.HEAPU32[(at + offset) >>> 2];
    const wellFormed = u32(52) !== 0;
    const plain = this.#u64(at + 40);
    const endSpaces = u32(48);
    return {
      marker: u32(0) ? String.fromCharCode(...this.#m.HEAPU8.subarray(at + 8, at + 19)) : null,
      markerIsOurs: u32(4) !== 0,
      key: u32(20) ? u32(24) : null,
      lineEnds: ['none', 'LF', 'CR LF'][u32(28)],
      tokens: this.#u64(at + 32),
      textLength: wellFormed ? { min: plain - endSpaces, max: plain } : null,
      wellFormed,
      fault: wellFormed ? null : this.#error(at + infoFault),
    };
  }

  /**
   * Reads a damaged cipher text whole, as dnc-decrypt --salvage does: text
   * that cannot be decoded becomes fill bytes (default '?'), the reports
   * are in faults (DncErrors, in the order of the file; a run of like
   * faults is one), and summary counts { faults, linesFilled, tokensFilled,
   * bytesFilled }, every fault in faults. Throws only when
   * memory runs out.
   * @returns {{ text: Uint8Array, faults: DncError[], summary: object }}
   */
  salvage(bytes, opts) {
    const { key, fill = 0x3f } = options(opts, ['key', 'fill']);
    const cipher = toBytes(bytes, 'the cipher text');
    this.#setOptions({ key, fill: toFill(fill), onFault: true });
    const room = this.#bound(this.#m._dnc_salvage_bound(cipher.length), cipher.length);
    const faults = [];
    this.#faults = faults;
    let text;
    try {
      text = this.#withBuffers(cipher, room, (input, out) =>
        this.#m._dnc_salvage(input, cipher.length, this.#optionsAt, out, room,
          this.#sizeAt, this.#summaryAt, this.#statusAt));
    } finally {
      this.#faults = null;
    }
    const s = this.#summaryAt;
    const summary = {
      faults: this.#u64(s), linesFilled: this.#u64(s + 8),
      tokensFilled: this.#u64(s + 16), bytesFilled: this.#u64(s + 24),
    };
    return { text, faults, summary };
  }

  /**
   * A stream that encrypts the bytes written to it, as CompressionStream
   * compresses: `readable.pipeThrough(dnc.encryptStream({ key }))`. Its
   * memory does not depend on the stream's length.
   * @returns {{ readable: ReadableStream<Uint8Array>, writable: WritableStream }}
   */
  encryptStream(opts) {
    const { key = this.defaultKey } = options(opts, ['key']);
    const k = toKey(key);
    const m = this.#m;
    return this.#stream({
      create: () => m._dnc_encoder_new(k, this.#statusAt) >>> 0,
      bound: (_, size) => m._dnc_encoder_bound(size) >>> 0,
      update: (...a) => m._dnc_encoder_update(...a),
      finish: (...a) => m._dnc_encoder_finish(...a),
      free: (object) => m._dnc_encoder_free(object),
    });
  }

  /**
   * A stream that decrypts the cipher text written to it, as decrypt()
   * does. A fault errors the stream with a DncError after the text before
   * it has been read.
   * @returns {{ readable: ReadableStream<Uint8Array>, writable: WritableStream }}
   */
  decryptStream(opts) {
    const { key, keepPadding } = options(opts, ['key', 'keepPadding']);
    this.#setOptions({ key, keepPadding });
    const m = this.#m;
    const decoder = m._dnc_decoder_new(this.#optionsAt, this.#statusAt) >>> 0;
    return this.#stream({
      create: () => decoder,
      bound: (object, size) => m._dnc_decoder_bound(object, size) >>> 0,
      update: (...a) => m._dnc_decoder_update(...a),
      finish: (...a) => m._dnc_decoder_finish(...a),
      free: (object) => m._dnc_decoder_free(object),
    });
  }

  // A {readable, writable} pair over a stream object of the C interface.
  // The transform enqueues the text before a fault and then a Fault; the
  // gate after it errors the stream only when the Fault is read, so that
  // the text before it is not thrown away with the queue.
  #stream(calls) {
    const object = calls.create();
    if (object === 0) throw this.#error(this.#statusAt);
    const m = this.#m;
    const room = calls.bound(object, pieceBytes);
    const input = m._malloc(pieceBytes) >>> 0;
    const out = m._malloc(room) >>> 0;
    const held = { object, input, out, token: {} };
    const release = releaser(m, calls, held);
    if (input === 0 || out === 0) {
      release();
      throw new DncError('out of memory', { code: 'DNC_OUT_OF_MEMORY' });
    }
    // Runs one update or the finish; false after a fault.
    const step = (controller, call) => {
      const code = call();
      const size = m.HEAPU32[this.#sizeAt >>> 2];
      if (size > 0) controller.enqueue(m.HEAPU8.slice(out, out + size));
      if (code === 0) return true;
      const fault = this.#error(this.#statusAt);
      release();
      controller.enqueue(new Fault(fault));
      return false;
    };
    const transformer = {
      transform: (chunk, controller) => {
        if (held.object === 0) return;
        const bytes = toBytes(chunk, 'a chunk');
        for (let at = 0; at < bytes.length; at += pieceBytes) {
          const piece = bytes.subarray(at, at + pieceBytes);
          m.HEAPU8.set(piece, input);
          const going = step(controller, () => calls.update(
            object, input, piece.length, out, room, this.#sizeAt, this.#statusAt));
          if (!going) return;
        }
      },
      flush: (controller) => {
        if (held.object === 0) return;
        const done = step(controller, () =>
          calls.finish(object, out, room, this.#sizeAt, this.#statusAt));
        if (done) release();
      },
      cancel: release,
    };
    streams.register(transformer, release, held.token);
    const inner = new TransformStream(transformer);
    const gate = new TransformStream({
      transform(chunk, controller) {
        if (chunk instanceof Fault) throw chunk.error;
        controller.enqueue(chunk);
      },
    });
    return new DncTransformStream(inner.readable.pipeThrough(gate), inner.writable);
  }

  // Copies bytes into the module, runs call(input, out) with an output of
  // room bytes, and returns the output (of the size that the call set) or
  // throws the call's fault.
  #withBuffers(bytes, room, call) {
    const m = this.#m;
    const input = bytes.length ? this.#alloc(bytes.length) : 0;
    let out = 0;
    try {
      out = room ? this.#alloc(room) : 0;
      if (bytes.length) m.HEAPU8.set(bytes, input);
      const code = call(input, out);
      if (code !== 0) throw this.#error(this.#statusAt);
      if (!room) return undefined;
      const size = m.HEAPU32[this.#sizeAt >>> 2];
      return m.HEAPU8.slice(out, out + size);
    } finally {
      m._free(input);
      m._free(out);
    }
  }

  #alloc(size) {
    const p = this.#m._malloc(size) >>> 0;
    if (p === 0) throw new DncError('out of memory', { code: 'DNC_OUT_OF_MEMORY' });
    return p;
  }

  // A bound of 0 means that the output would not fit in 32 bits.
  #bound(bound, size) {
    const b = bound >>> 0;
    if (b === 0) {
      throw new RangeError(`an input of ${size} bytes is too large for one call; use a stream`);
    }
    return b;
  }

  #setOptions({ key, keepPadding = false, fill = 0x3f, onFault = false }) {
    const m = this.#m;
    const at = this.#optionsAt;
    if (typeof keepPadding !== 'boolean') {
      throw new TypeError(`keepPadding is a boolean, not ${typeName(keepPadding)}`);
    }
    const k = key === undefined || key === null ? null : toKey(key);
    m._dnc_decode_options_init(at);
    const u32 = m.HEAPU32;
    u32[at >>> 2] = k === null ? 0 : 1;
    u32[(at + 4) >>> 2] = k ?? 0;
    u32[(at + 8) >>> 2] = keepPadding ? 1 : 0;
    m.HEAPU8[at + 16] = fill;
    u32[(at + 20) >>> 2] = 1;  // one thread: the module has no other
    u32[(at + 24) >>> 2] = onFault ? this.#onFault : 0;
  }

  // A dnc_status in the module's memory as a DncError.
  #error(at) {
    const u32 = this.#m.HEAPU32;
    const position = (offset) => this.#u64(at + offset) || null;
    return new DncError(this.#string(at + statusMessage), {
      code: codeNames[u32[at >>> 2]] ?? `DNC_${u32[at >>> 2]}`,
      line: position(8),
      column: position(16),
      token: position(24),
    });
  }

  #u64(at) {
    const u32 = this.#m.HEAPU32;
    return u32[at >>> 2] + u32[(at + 4) >>> 2] * 2 ** 32;
  }

  #string(at) {
    const heap = this.#m.HEAPU8;
    const end = heap.indexOf(0, at);
    return new TextDecoder().decode(heap.subarray(at, end));
  }

  get #statusAt() { return this.#scratch; }
  get #optionsAt() { return this.#scratch + statusSize; }
  get #infoAt() { return this.#scratch + statusSize + optionsSize; }
  get #summaryAt() { return this.#scratch + statusSize + optionsSize + infoSize; }
  get #sizeAt() { return this.#scratch + statusSize + optionsSize + infoSize + summarySize; }
}

/**
 * The pair that encryptStream() and decryptStream() return, as
 * CompressionStream is one: pass it to pipeThrough(), or write to writable
 * and read from readable.
 */
export class DncTransformStream {
  #readable;
  #writable;
  constructor(readable, writable) {
    this.#readable = readable;
    this.#writable = writable;
  }
  get readable() { return this.#readable; }
  get writable() { return this.#writable; }
}

// A fault on its way through a stream's queue, behind the text before it.
class Fault {
  constructor(error) {
    this.error = error;
  }
}

// The release of a stream's object and buffers, once: at its end, at its
// fault, when it is cancelled, or when it is collected unfinished. It holds
// nothing of the stream, so that the stream can be collected.
function releaser(m, calls, held) {
  return () => {
    if (held.object === 0) return;
    calls.free(held.object);
    m._free(held.input);
    m._free(held.out);
    held.object = 0;
    streams.unregister(held.token);
  };
}

// Frees the module's memory of a stream that was dropped unfinished.
const streams = new FinalizationRegistry((release) => release());
