// Random damage to cipher texts: every call either succeeds or throws a
// DncError, salvage() and info() never throw, a stream fails as the whole
// call does, and a sample agrees with the native dnc.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dnc, dncWasm, native, noNative, pieces, random, readAll, text } from './support.js';

const { DncError } = dncWasm;

// What random damage does to a cipher text: the bytes that the format
// cares about, and any byte, put in, taken out or written over, or the end
// cut off.
function damage(cipher, next) {
  const b = Array.from(cipher);
  const alphabet = [0x20, 0x0a, 0x0d, 0x30, 0x39, 0x61, 0x66, 0x41, 0x67, 0x00];
  const byte = () => (next() % 3 === 0 ? next() & 0xff : alphabet[next() % alphabet.length]);
  const edits = 1 + (next() % 3);
  for (let i = 0; i < edits && b.length > 0; ++i) {
    const at = next() % b.length;
    switch (next() % 5) {
      case 0: b[at] = byte(); break;
      case 1: b.splice(at, 0, byte()); break;
      case 2: b.splice(at, 1 + (next() % 12)); break;
      case 3: b.length = at; break;
      default: b.splice(at, 0, ...b.slice(next() % b.length, (next() % b.length) + 1)); break;
    }
  }
  return Uint8Array.from(b);
}

function outcome(call) {
  try {
    return { value: call() };
  } catch (error) {
    assert.ok(error instanceof DncError, `threw ${error}`);
    return { error };
  }
}

test('random damage throws nothing but DncError', async () => {
  const next = random(20240601);
  // Keys below 2^28, so that a damaged marker costs no search of 2^25
  // keys; one key above it, given.
  const ciphers = [
    { cipher: dnc.encrypt(text(120, 1), 6172) },
    { cipher: dnc.encrypt(text(2000, 2), 0x0abcdef) },
    { cipher: dnc.encrypt(text(5, 3), 0) },
    { cipher: dnc.encrypt(text(3000, 4), 0xfedcba98), key: 0xfedcba98 },
  ];
  let compared = 0;
  for (let round = 0; round < 400; ++round) {
    const { cipher, key } = ciphers[round % ciphers.length];
    const bad = damage(cipher, next);
    const opts = key === undefined ? {} : { key };
    const whole = outcome(() => dnc.decrypt(bad, opts));
    const checked = outcome(() => dnc.check(bad, opts));
    assert.equal(checked.error?.message, whole.error?.message);
    const info = dnc.info(bad, opts);
    assert.equal(info.wellFormed, whole.error === undefined);
    assert.equal(info.fault?.message, whole.error?.message);
    const salvaged = dnc.salvage(bad, opts);
    assert.ok(salvaged.text instanceof Uint8Array);
    assert.ok(salvaged.summary.faults >= salvaged.faults.length);
    assert.equal(salvaged.summary.faults > 0, salvaged.faults.length > 0);

    let streamed;
    try {
      streamed = { value: await readAll(pieces(bad, [1 + (next() % 40)]).pipeThrough(dnc.decryptStream(opts))) };
    } catch (error) {
      assert.ok(error instanceof DncError, `the stream threw ${error}`);
      streamed = { error };
    }
    assert.equal(streamed.error?.message, whole.error?.message);
    if (whole.value) assert.deepEqual(streamed.value, whole.value);

    if (!noNative && round % 8 === 0) {
      const args = key === undefined ? ['-d'] : ['-d', '-k', String(key)];
      const r = native('dnc', args, bad);
      assert.equal(r.status, whole.error ? 1 : 0);
      if (whole.error) assert.equal(r.stderr, `dnc: error: standard input: ${whole.error.message}\n`);
      else assert.deepEqual(r.stdout, Buffer.from(whole.value));
      const s = native('dnc-decrypt', ['--salvage', ...args.slice(1), '-'], bad);
      assert.deepEqual(s.stdout, Buffer.from(salvaged.text));
      compared += 1;
    }
  }
  assert.ok(noNative || compared === 50);
});
