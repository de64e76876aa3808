// The known-answer vectors, and generated texts under every kind of key
// against the native tools of the same build.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  dnc, firstDifference, keys, native, noNative, text, vectors,
} from './support.js';

// The key of another encoder's file from 2^28 up takes a search of 2^25
// keys, seconds on one thread here: once a vector.
test('every vector decrypts to its text, with its key found or given', () => {
  for (const v of vectors()) {
    assert.equal(firstDifference(dnc.decrypt(v.cipher), v.text), null, v.name);
    assert.equal(firstDifference(dnc.decrypt(v.cipher, { key: v.key }), v.text), null, v.name);
    assert.equal(dnc.info(v.cipher, { key: v.key }).key, v.key, v.name);
    dnc.check(v.cipher, { key: v.key });
  }
});

test("this tool's vectors encrypt to their exact bytes", () => {
  for (const v of vectors().filter((v) => !v.other)) {
    assert.equal(firstDifference(dnc.encrypt(v.text, v.key), v.cipher), null, v.name);
  }
});

// Sizes about the first line, the first MiB (past which the native tools
// cut the stream into pieces for their threads) and odd ends.
const sizes = [0, 1, 2, 3, 4, 16, 17, 46, 1000, (1 << 20) + 2];

test('generated texts encrypt and decrypt as the native dnc does, every key', { skip: noNative }, () => {
  let seed = 1;
  for (const key of keys) {
    for (const size of sizes) {
      const t = text(size, seed++);
      const cipher = dnc.encrypt(t, key);
      const expected = native('dnc', ['-k', String(key)], t);
      assert.equal(expected.status, 0, expected.stderr);
      assert.equal(firstDifference(cipher, expected.stdout), null, `key ${key}, ${size} bytes`);
      const back = native('dnc', ['-d'], cipher);
      assert.equal(firstDifference(dnc.decrypt(cipher), back.stdout), null, `key ${key}, ${size} bytes`);
      const kept = native('dnc', ['-d', '--keep-padding'], cipher);
      assert.equal(firstDifference(dnc.decrypt(cipher, { keepPadding: true }), kept.stdout), null);
    }
  }
});

test('spaces at the end that may be padding are dropped as the native dnc drops them', { skip: noNative }, () => {
  const e = new TextEncoder();
  for (const t of ['ab ', 'ab  ', 'abc  ', 'abcd  ', 'a   ', 'a\n', ' ', '  ', '']) {
    const cipher = dnc.encrypt(e.encode(t));
    for (const keepPadding of [false, true]) {
      const expected = native('dnc', keepPadding ? ['-d', '--keep-padding'] : ['-d'], cipher);
      assert.deepEqual(Buffer.from(dnc.decrypt(cipher, { keepPadding })), expected.stdout, JSON.stringify(t));
    }
  }
});
