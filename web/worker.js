// The page's worker: every read, decryption, salvage and encryption runs
// here, off the page's thread. assemble.mjs makes one script of the core,
// dnc.js and this file, without their imports and exports.
//
// Messages in: { op: 'open', file }, { op: 'salvage', fill },
// { op: 'encrypt', key }, and { op: 'save', what, handle } for a file that
// the page chose with showSaveFilePicker. Messages out: { op: 'progress',
// fraction }, { op: 'opened', ... }, { op: 'salvaged', ... },
// { op: 'encrypted', ... }, { op: 'saved' } and { op: 'failed', message }.
import { createDnc, DncError } from './dnc.js';

/** Files up to this size are read whole: exact info, salvage, downloads. */
const wholeLimit = 128 * 2 ** 20;
/** Bytes of text that the page shows. */
const previewBytes = 4096;

const ready = createDnc();
let file = null;   // the file open now
let bytes = null;  // its bytes, when it is read whole

self.onmessage = async ({ data }) => {
  try {
    const dnc = await ready;
    if (data.op === 'open') await open(dnc, data.file);
    else if (data.op === 'salvage') salvage(dnc, data.fill);
    else if (data.op === 'encrypt') encrypt(dnc, data.key);
    else if (data.op === 'save') await save(dnc, data.what, data.key, data.handle);
  } catch (e) {
    const message = e instanceof DncError ? e.message : String(e?.message ?? e);
    self.postMessage({ op: 'failed', message });
  }
};

// A fault as the page lists it.
const fault = (e) => e && { message: e.message, line: e.line, column: e.column, token: e.token };

// A cipher text is lowercase hex tokens, spaces and line ends: a file whose
// start is mostly those (damage aside) is taken for one.
function looksLikeCipher(head) {
  if (head.length < 2) return false;
  let fitting = 0;
  for (const b of head) {
    if ((b >= 0x30 && b <= 0x39) || (b >= 0x61 && b <= 0x66) || b === 0x20 ||
        b === 0x0a || b === 0x0d) ++fitting;
  }
  return fitting >= head.length * 0.9 && head.includes(0x20);
}

async function open(dnc, f) {
  file = f;
  bytes = null;
  const head = new Uint8Array(await f.slice(0, 4096).arrayBuffer());
  const whole = f.size <= wholeLimit;
  const base = { op: 'opened', name: f.name, size: f.size, whole, wholeLimit };
  if (!looksLikeCipher(head)) {
    if (whole) bytes = new Uint8Array(await f.arrayBuffer());
    self.postMessage({ ...base, kind: 'plain' });
    return;
  }
  if (whole) {
    bytes = new Uint8Array(await f.arrayBuffer());
    const info = dnc.info(bytes);
    const message = { ...base, kind: 'cipher', info: { ...info, fault: fault(info.fault) } };
    if (info.wellFormed) {
      const text = dnc.decrypt(bytes);
      message.preview = text.slice(0, previewBytes);
      message.text = new Blob([text]);
    }
    self.postMessage(message);
    return;
  }
  // Too large to hold: the header from the first MiB, the rest from one
  // pass of the stream that keeps nothing but the start of the text.
  const info = dnc.info(new Uint8Array(await f.slice(0, 2 ** 20).arrayBuffer()));
  let plain = 0;
  const last = [0, 0];
  const preview = new Uint8Array(previewBytes);
  const sink = new WritableStream({
    write(chunk) {
      preview.set(chunk.subarray(0, Math.max(0, previewBytes - plain)), Math.min(plain, previewBytes));
      plain += chunk.length;
      if (chunk.length >= 2) last.splice(0, 2, chunk[chunk.length - 2], chunk[chunk.length - 1]);
      else if (chunk.length === 1) last.splice(0, 2, last[1], chunk[0]);
    },
  });
  let error = null;
  try {
    await progressOf(f).pipeThrough(dnc.decryptStream({ keepPadding: true })).pipeTo(sink);
  } catch (e) {
    if (!(e instanceof DncError)) throw e;
    error = e;
  }
  const endSpaces = last[1] === 0x20 && plain >= 1 ? (last[0] === 0x20 && plain >= 2 ? 2 : 1) : 0;
  self.postMessage({
    ...base,
    kind: 'cipher',
    info: {
      ...info,
      // Every token of a well-formed file carries three bytes, the marker's
      // eleven among them.
      tokens: error ? null : 1 + (11 + plain) / 3,
      textLength: error ? null : { min: plain - endSpaces, max: plain },
      wellFormed: !error,
      fault: fault(error),
    },
    preview: error ? null : preview.slice(0, Math.min(plain, previewBytes)),
  });
}

// The file's stream, telling the page how far it has been read.
function progressOf(f) {
  let read = 0;
  let told = 0;
  return f.stream().pipeThrough(new TransformStream({
    transform(chunk, controller) {
      read += chunk.length;
      if (read - told >= 2 ** 22 || read === f.size) {
        told = read;
        self.postMessage({ op: 'progress', fraction: read / f.size });
      }
      controller.enqueue(chunk);
    },
  }));
}

function salvage(dnc, fill) {
  if (!bytes) throw new Error(`files larger than ${wholeLimit / 2 ** 20} MiB cannot be salvaged here`);
  const r = dnc.salvage(bytes, { fill });
  self.postMessage({
    op: 'salvaged',
    faults: r.faults.map(fault),
    summary: r.summary,
    preview: r.text.slice(0, previewBytes),
    text: new Blob([r.text]),
  });
}

function encrypt(dnc, key) {
  if (!bytes) throw new Error(`files larger than ${wholeLimit / 2 ** 20} MiB are encrypted into a file that you choose`);
  const cipher = dnc.encrypt(bytes, key);
  self.postMessage({ op: 'encrypted', size: cipher.length, cipher: new Blob([cipher]) });
}

// Decrypts or encrypts the open file as a stream into the file of handle.
async function save(dnc, what, key, handle) {
  const stream = what === 'encrypt' ? dnc.encryptStream({ key }) : dnc.decryptStream();
  const writable = await handle.createWritable();
  try {
    await progressOf(file).pipeThrough(stream).pipeTo(writable, { preventAbort: true });
  } catch (e) {
    await writable.abort().catch(() => {});
    throw e;
  }
  self.postMessage({ op: 'saved' });
}
