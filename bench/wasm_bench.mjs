// The WebAssembly build in Node, for bench/run.py:
//
//   node bench/wasm_bench.mjs PACKAGE_DIR decrypt CIPHER OUTPUT
//   node bench/wasm_bench.mjs PACKAGE_DIR encrypt TEXT OUTPUT KEY
//   node bench/wasm_bench.mjs PACKAGE_DIR memory TEXT
//
// decrypt and encrypt stream a file through the package's streams into
// OUTPUT, as dnc-decrypt -o and dnc-encrypt do (run.py times the whole
// process). memory streams 1 GiB in each direction, made from TEXT, and
// prints the module's largest memory for each, tab-separated:
//   encrypt|decrypt  BYTES_OF_MEMORY  BYTES_STREAMED
import { createReadStream, createWriteStream, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Readable, Writable } from 'node:stream';
import { pathToFileURL } from 'node:url';

const [packageDir, mode, input, output, key] = process.argv.slice(2);
const { createDnc } = await import(pathToFileURL(join(packageDir, 'dnc.js')).href);
const dnc = await createDnc();
const GiB = 2 ** 30;

if (mode === 'decrypt' || mode === 'encrypt') {
  const stream = mode === 'decrypt' ? dnc.decryptStream() : dnc.encryptStream({ key: Number(key) });
  await Readable.toWeb(createReadStream(input, { highWaterMark: 1 << 20 }))
    .pipeThrough(stream).pipeTo(Writable.toWeb(createWriteStream(output)));
} else if (mode === 'memory') {
  const text = readFileSync(input);
  // TEXT over and over, until size bytes.
  const repeated = (size) => {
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
  };
  let peak = 0;
  let counted = 0;
  const watch = () => new TransformStream({
    transform(chunk, controller) {
      counted += chunk.length;
      peak = Math.max(peak, dnc.memoryBytes);
      controller.enqueue(chunk);
    },
  });
  const drain = async (readable) => {
    for await (const _ of readable) peak = Math.max(peak, dnc.memoryBytes);
  };
  // 1 GiB of text into the encoder.
  await drain(repeated(GiB).pipeThrough(watch()).pipeThrough(dnc.encryptStream()));
  console.log(`encrypt\t${peak}\t${counted}`);
  // Over 1 GiB of cipher text into the decoder: the encoder's output of
  // about 400 MiB of text.
  peak = 0;
  counted = 0;
  const perMiB = dnc.encrypt(text.subarray(0, 1 << 20)).length / (1 << 20);
  await drain(repeated(Math.ceil(1.05 * GiB / perMiB)).pipeThrough(dnc.encryptStream())
    .pipeThrough(watch()).pipeThrough(dnc.decryptStream()));
  console.log(`decrypt\t${peak}\t${counted}`);
} else {
  console.error(`wasm_bench.mjs: no mode ${mode}`);
  process.exit(2);
}
