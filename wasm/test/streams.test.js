// encryptStream() and decryptStream(): the bytes of the whole-buffer calls
// whatever the pieces, the text before a fault, and their memory.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dnc, dncWasm, firstDifference, pieces, readAll, text } from './support.js';

const { DncError } = dncWasm;
const through = (bytes, sizes, stream) => readAll(pieces(bytes, sizes).pipeThrough(stream));

test('streams in pieces of every size from 1 to 64 give the whole calls\' bytes', async () => {
  // Across the header, a few lines and a last short line.
  const t = text(700, 21);
  for (const key of [6172, 2 ** 32 - 1]) {
    const cipher = dnc.encrypt(t, key);
    for (let size = 1; size <= 64; ++size) {
      assert.equal(firstDifference(await through(t, [size], dnc.encryptStream({ key })), cipher), null, `${size}`);
      assert.equal(firstDifference(await through(cipher, [size], dnc.decryptStream()), dnc.decrypt(cipher)), null, `${size}`);
    }
  }
});

test('pieces larger than the library takes at once, and of uneven sizes', async () => {
  const t = text((3 << 20) + 1, 22);
  const cipher = dnc.encrypt(t, 5);
  const sizes = [(1 << 20) + 3, 1, 65536, 7, 2 << 20];
  assert.equal(firstDifference(await through(t, sizes, dnc.encryptStream({ key: 5 })), cipher), null);
  assert.equal(firstDifference(await through(cipher, sizes, dnc.decryptStream({ key: 5 })), dnc.decrypt(cipher)), null);
});

test('decryptStream takes the options of decrypt()', async () => {
  const t = new TextEncoder().encode('ends in spaces  ');
  const cipher = dnc.encrypt(t, 99);
  for (const opts of [{}, { keepPadding: true }, { key: 99 }, { key: 99n, keepPadding: true }]) {
    assert.deepEqual(await through(cipher, [5], dnc.decryptStream(opts)), dnc.decrypt(cipher, opts));
  }
  assert.throws(() => dnc.decryptStream({ key: 2 ** 32 }), RangeError);
  assert.throws(() => dnc.decryptStream({ keep: true }), TypeError);
});

test('a fault errors the stream with the DncError of decrypt(), after the text before it', async () => {
  // More than one of the pieces that the library takes at once, so that
  // the text of a piece before the fault is still queued when it is met.
  const t = text(1 << 20, 23);
  const cipher = Buffer.from(dnc.encrypt(t));
  cipher[cipher.length >> 1] = 0x47; // 'G'
  let whole;
  try {
    dnc.decrypt(cipher);
  } catch (e) {
    whole = e;
  }
  assert.ok(whole instanceof DncError);
  let first;
  for (const sizes of [[4096], [cipher.length], [1 << 20]]) {
    const got = [];
    let error;
    try {
      for await (const chunk of pieces(cipher, sizes).pipeThrough(dnc.decryptStream())) got.push(chunk);
    } catch (e) {
      error = e;
    }
    assert.ok(error instanceof DncError, String(error));
    assert.deepEqual([error.message, error.line, error.column, error.token],
      [whole.message, whole.line, whole.column, whole.token]);
    const before = Buffer.concat(got);
    // The text of every token before the fault: the line of the fault is
    // decoded up to it.
    assert.ok(before.length > t.length / 3, `${before.length} bytes before the fault`);
    assert.deepEqual(before, Buffer.from(t.subarray(0, before.length)));
    // Whatever the pieces: none of the text before the fault is lost.
    first ??= before;
    assert.equal(before.length, first.length, `pieces of ${sizes}`);
  }
  // A fault in the last piece's finish: the cipher text cut short.
  const short = dnc.encrypt(t).subarray(0, 1000);
  await assert.rejects(through(short, [100], dnc.decryptStream()), (e) => e instanceof DncError && e.code === 'DNC_MALFORMED');
});

test('a chunk that is not bytes errors the stream with a TypeError', async () => {
  const s = dnc.encryptStream();
  const writer = s.writable.getWriter();
  const read = readAll(s.readable);
  await assert.rejects(writer.write('text'), TypeError);
  await assert.rejects(read, TypeError);
});

test('streams that end, fail or are cancelled give their memory back', async () => {
  const t = text(200000, 24);
  const cipher = dnc.encrypt(t);
  const round = async () => {
    await through(t, [9999], dnc.encryptStream());
    await through(cipher, [9999], dnc.decryptStream());
    await assert.rejects(through(cipher.subarray(0, 5000), [999], dnc.decryptStream({ key: 1 })), DncError);
    const s = dnc.decryptStream();
    const reader = pieces(cipher, [999]).pipeThrough(s).getReader();
    await reader.read();
    await reader.cancel();
  };
  await round();
  const before = dnc.memoryBytes;
  for (let i = 0; i < 30; ++i) await round();
  assert.equal(dnc.memoryBytes, before);
});
