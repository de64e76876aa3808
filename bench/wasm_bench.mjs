// The WebAssembly build in Node, for bench/run.py:
//
//   node bench/wasm_bench.mjs PACKAGE_DIR TEXT CIPHER RUNS
//
// Times decrypting CIPHER (TEXT's cipher text under its own key) and
// encrypting TEXT, each through the package's streams from the file and
// into nothing, RUNS times; then streams 1 GiB in each direction, made
// from TEXT, and watches the module's memory. Prints tab-separated lines:
//   time  decrypt|encrypt  MEDIAN_SECONDS  BYTES_IN
//   peak  decrypt|encrypt  BYTES_OF_MEMORY  BYTES_STREAMED
import { createReadStream, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { pathToFileURL } from 'node:url';

const [packageDir, textPath, cipherPath, runs = '5'] = process.argv.slice(2);
const { createDnc } = await import(pathToFileURL(join(packageDir, 'dnc.js')).href);
const GiB = 2 ** 30;

const fileStream = (path) =>
  Readable.toWeb(createReadStream(path, { highWaterMark: 1 << 20 }));

// Drains a stream, counting its bytes, and watching the module's memory.
async function drain(readable, dnc, peak) {
  let n = 0;
  for await (const chunk of readable) {
    n += chunk.length;
    peak.bytes = Math.max(peak.bytes, dnc.memoryBytes);
  }
  return n;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function timed(direction, path, make) {
  const times = [];
  for (let i = 0; i <= Number(runs); ++i) {
    const dnc = await createDnc();
    const start = performance.now();
    await drain(fileStream(path).pipeThrough(make(dnc)), dnc, { bytes: 0 });
    if (i > 0) times.push((performance.now() - start) / 1000);
  }
  console.log(`time\t${direction}\t${median(times)}\t${readFileSync(path).length}`);
}

await timed('decrypt', cipherPath, (dnc) => dnc.decryptStream());
await timed('encrypt', textPath, (dnc) => dnc.encryptStream({ key: 77 }));

// TEXT over and over, until size bytes.
function repeated(text, size) {
  let sent = 0;
  return new ReadableStream({
    pull(controller) {
      if (sent >= size) {
        controller.close();
        return;
      }
      const at = sent % text.length;
      const piece = text.subarray(at, Math.min(text.length, at + (1 << 20), at + size - sent));
      sent += piece.length;
      controller.enqueue(piece);
    },
  });
}

const text = readFileSync(textPath);
{
  // 1 GiB of text into the encoder.
  const dnc = await createDnc();
  const peak = { bytes: 0 };
  await drain(repeated(text, GiB).pipeThrough(dnc.encryptStream()), dnc, peak);
  console.log(`peak\tencrypt\t${peak.bytes}\t${GiB}`);
}
{
  // 1 GiB of cipher text into the decoder: the encoder's output of about
  // 400 MiB of text, the pair in one module.
  const dnc = await createDnc();
  const peak = { bytes: 0 };
  let cipherBytes = 0;
  const count = new TransformStream({
    transform(chunk, controller) {
      cipherBytes += chunk.length;
      peak.bytes = Math.max(peak.bytes, dnc.memoryBytes);
      controller.enqueue(chunk);
    },
  });
  const cipher = dnc.encrypt(text.subarray(0, 1 << 20));
  const textForGiB = Math.ceil(1.05 * GiB / (cipher.length / (1 << 20)));
  await drain(repeated(text, textForGiB).pipeThrough(dnc.encryptStream())
    .pipeThrough(count).pipeThrough(dnc.decryptStream()), dnc, peak);
  console.log(`peak\tdecrypt\t${peak.bytes}\t${cipherBytes}`);
}
