// A stream of more than 1 GiB of cipher text, encrypted and decrypted in
// one pipe, in a module whose memory stays under 64 MiB.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import { dncWasm, text } from './support.js';

const GiB = 2 ** 30;
const MiB = 2 ** 20;

test('1 GiB of cipher text through encryptStream and decryptStream in under 64 MiB', async () => {
  const dnc = await dncWasm.createDnc();
  // 420 MiB of text, 1 MiB pieces of a 4 MiB pool at shifting offsets:
  // about 2.5 bytes of cipher text for each.
  const pool = text(4 * MiB, 31);
  const textBytes = 420 * MiB;
  const sent = createHash('sha256');
  const got = createHash('sha256');
  let made = 0;
  let cipherBytes = 0;
  let peak = 0;
  const source = new ReadableStream({
    pull(controller) {
      if (made >= textBytes) {
        controller.close();
        return;
      }
      const at = (made / MiB * 257 * 4099) % (3 * MiB);
      const piece = pool.slice(at, at + Math.min(MiB, textBytes - made));
      made += piece.length;
      // A line end last, so that no space at the end is taken for padding.
      if (made === textBytes) piece[piece.length - 1] = 0x0a;
      sent.update(piece);
      controller.enqueue(piece);
    },
  });
  const tap = new TransformStream({
    transform(chunk, controller) {
      cipherBytes += chunk.length;
      peak = Math.max(peak, dnc.memoryBytes);
      controller.enqueue(chunk);
    },
  });
  const out = source.pipeThrough(dnc.encryptStream({ key: 2 ** 31 + 5 }))
    .pipeThrough(tap).pipeThrough(dnc.decryptStream());
  for await (const chunk of out) got.update(chunk);
  peak = Math.max(peak, dnc.memoryBytes);
  assert.ok(cipherBytes > GiB, `${cipherBytes} bytes of cipher text`);
  assert.equal(got.digest('hex'), sent.digest('hex'));
  assert.ok(peak < 64 * MiB, `the module's memory reached ${peak / MiB} MiB`);
});
