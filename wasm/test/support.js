// What the package's tests share: the package under test, the native tools
// of the same build to compare with, the known-answer vectors, texts made
// from a seed, and damage.
//
// DNC_WASM_PACKAGE names the assembled package (default build-wasm/package
// of the checkout), DNC_NATIVE_DIR the folder of the native dnc,
// dnc-encrypt and dnc-decrypt (the comparisons with them are skipped
// without it).
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const packageDir = resolve(process.env.DNC_WASM_PACKAGE ?? join(root, 'build-wasm/package'));

/** The package's module: createDnc, DncError, toKey, DncTransformStream. */
export const dncWasm = await import(pathToFileURL(join(packageDir, 'dnc.js')).href);
export const dnc = await dncWasm.createDnc();
export { packageDir };

export const vectorsDir = join(root, 'testdata/vectors');

/** Every vector: { name, key, text, cipher }; other encoders' too (search.tsv, other: true). */
export function vectors() {
  const list = [];
  for (const [table, other] of [['vectors.tsv', false], ['search.tsv', true]]) {
    for (const line of readFileSync(join(vectorsDir, table), 'utf8').split('\n')) {
      if (line === '' || line.startsWith('#')) continue;
      const [name, key] = line.split('\t');
      list.push({
        name,
        key: Number(key),
        other,
        text: readFileSync(join(vectorsDir, `${name}.txt`)),
        cipher: readFileSync(join(vectorsDir, `${name}.dnc`)),
      });
    }
  }
  return list;
}

const nativeDir = process.env.DNC_NATIVE_DIR;
/** Whether the native tools are there to compare with. */
export const haveNative = Boolean(nativeDir) && existsSync(join(nativeDir, 'dnc'));
/** Why the comparisons with the native tools are skipped, or false. */
export const noNative = haveNative ? false : 'DNC_NATIVE_DIR names no folder with the native dnc';

/**
 * Runs a native tool (dnc, dnc-encrypt, dnc-decrypt) with input on its
 * standard input: { status, stdout (Buffer), stderr (string) }.
 */
export function native(tool, args, input = Buffer.alloc(0)) {
  const r = spawnSync(join(nativeDir, tool), args, {
    input, maxBuffer: 1 << 30, env: { ...process.env, LC_ALL: 'C' },
  });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

/** A generator of 32-bit numbers from a seed (xorshift32), for repeatable data. */
export function random(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x;
  };
}

const words = ('the of and to in a is that for it as was with be by on not he this are ' +
  'or his from at which but have an they you were her she there would their we him ' +
  'been has when who will more no if out so said what up its about into than them ' +
  'können Straße élève naïve 東京 данные ☃ 𝄞').split(' ');

const encoded = words.map((w) => new TextEncoder().encode(`${w} `));
const lineEnd = Uint8Array.of(0x0a);

/**
 * A text of size bytes made from seed: English-like words and lines, some
 * words in other scripts, and now and then a byte of any value.
 */
export function text(size, seed) {
  const next = random(seed);
  const out = new Uint8Array(size);
  let n = 0;
  while (n < size) {
    const r = next();
    const piece = r % 97 === 0 ? Uint8Array.of(next() & 0xff)
      : r % 13 === 0 ? lineEnd : encoded[(r >>> 8) % encoded.length];
    const take = Math.min(piece.length, size - n);
    out.set(take === piece.length ? piece : piece.subarray(0, take), n);
    n += take;
  }
  return out;
}

/** The keys that the comparisons go through: each kind of key that the format treats apart. */
export const keys = [
  0, 1, 31, 6172, 0xfffff, 2 ** 28 - 1, 2 ** 28, 2 ** 28 + 12345, 2 ** 31 - 1,
  2 ** 31, 0xdeadbeef, 2 ** 32 - 1,
];

/** Whether two byte arrays are equal (with a message that says where they part). */
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return `they differ at byte ${i}`;
  return a.length === b.length ? null : `lengths ${a.length} and ${b.length}`;
}

/** Reads a ReadableStream whole into one Uint8Array. */
export async function readAll(readable) {
  const parts = [];
  let size = 0;
  for await (const chunk of readable) {
    parts.push(chunk);
    size += chunk.length;
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** A ReadableStream that gives bytes in pieces of the sizes of sizes, in turn. */
export function pieces(bytes, sizes) {
  let at = 0;
  let i = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      const n = sizes[i++ % sizes.length];
      controller.enqueue(bytes.slice(at, at + n));
      at += n;
    },
  });
}
