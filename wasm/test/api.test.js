// Every call of the package, its errors with their positions, and its
// arguments, against the native tools where they are there.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  dnc, dncWasm, native, noNative, packageDir, text, vectorsDir,
} from './support.js';

const { DncError } = dncWasm;
const bytes = (s) => new TextEncoder().encode(s);
const letter = readFileSync(join(vectorsDir, 'letter.dnc'));

// letter.dnc with the bytes at offset replaced.
function damaged(offset, replacement) {
  const b = Buffer.from(letter);
  return Buffer.concat([b.subarray(0, offset), Buffer.from(replacement),
    b.subarray(offset + replacement.length)]);
}

const crlf = Buffer.from(letter.toString('latin1').replace(/\n/g, '\r\n'), 'latin1');

// Cipher texts with a fault, each with the fault that the tools report.
const faults = [
  { name: 'an upper-case digit', cipher: damaged(30, 'A'), code: 'DNC_MALFORMED', line: 1, column: 31, token: 5 },
  { name: 'a line end too early', cipher: damaged(20, '\n'), code: 'DNC_MALFORMED' },
  { name: 'cut short', cipher: letter.subarray(0, 40), code: 'DNC_MALFORMED' },
  { name: 'nothing', cipher: Buffer.alloc(0), code: 'DNC_MALFORMED', line: 1, column: 1, token: null },
  { name: 'not a cipher text', cipher: Buffer.from('hello'), code: 'DNC_MALFORMED', line: 1, column: 1, token: 1 },
  { name: 'CR LF after LF', cipher: Buffer.concat([letter.subarray(0, 91), Buffer.from('\r'), letter.subarray(91)]), code: 'DNC_MALFORMED' },
  { name: 'a token too long', cipher: damaged(0, '123456789'), code: 'DNC_MALFORMED' },
];

test('faults throw DncError with the position and the message of the tools', () => {
  for (const f of faults) {
    for (const call of [() => dnc.decrypt(f.cipher), () => dnc.check(f.cipher)]) {
      const e = catchOf(call);
      assert.ok(e instanceof DncError, f.name);
      assert.equal(e.code, f.code, f.name);
      if (f.line !== undefined) {
        assert.deepEqual([e.line, e.column, e.token], [f.line, f.column, f.token], f.name);
      }
      assert.equal(e.name, 'DncError');
      assert.ok(e instanceof Error);
      if (!noNative) {
        const r = native('dnc', ['-d'], f.cipher);
        assert.equal(r.status, 1);
        assert.equal(`dnc: error: standard input: ${e.message}\n`, r.stderr, f.name);
      }
    }
  }
});

function catchOf(call) {
  try {
    call();
  } catch (e) {
    return e;
  }
  throw new Error('did not throw');
}

test('a wrong key, and a key that cannot be found', { skip: noNative }, () => {
  for (const [cipher, key, code] of [[letter, 5, 'DNC_WRONG_KEY'], [letter, -1, 'DNC_WRONG_KEY']]) {
    const e = catchOf(() => dnc.decrypt(cipher, { key }));
    assert.equal(e.code, code);
    const r = native('dnc', ['-d', '-k', String(key)], cipher);
    assert.equal(`dnc: error: standard input: ${e.message}\n`, r.stderr);
    assert.equal(catchOf(() => dnc.check(cipher, { key })).message, e.message);
  }
  // Five tokens whose marker decodes under no key.
  const noKey = Buffer.from('1 2 3 4 5 ');
  const e = catchOf(() => dnc.decrypt(noKey));
  assert.equal(e.code, 'DNC_KEY_NOT_FOUND');
  assert.equal(`dnc: error: standard input: ${e.message}\n`, native('dnc', ['-d'], noKey).stderr);
});

// dnc --info's lines, made from info()'s fields.
function infoLines(i) {
  const quoted = (m) => `"${m.replace(/[\\"]/g, '\\$&')}"`;
  const length = !i.textLength ? 'unknown'
    : i.textLength.min === i.textLength.max ? `${i.textLength.max} bytes`
      : `${i.textLength.min} to ${i.textLength.max} bytes (it ends in spaces that may be ` +
        `padding; decrypting writes ${i.textLength.min} without --keep-padding)`;
  return [
    `marker: ${i.marker === null ? 'unknown'
      : `${i.markerIsOurs ? "this tool's" : "another encoder's"}, ${quoted(i.marker)}`}`,
    `key: ${i.key === null ? 'unknown' : `${i.key} (0x${i.key.toString(16)})`}`,
    `line ends: ${i.lineEnds}`,
    `tokens: ${i.tokens}`,
    `text length: ${length}`,
    `well-formed: ${i.wellFormed ? 'yes' : 'no'}`,
    ...(i.fault ? [`fault: ${i.fault.message}`] : []),
  ].join('\n') + '\n';
}

test('info() gives the fields of dnc --info', { skip: noNative }, () => {
  const cases = [
    letter, crlf, dnc.encrypt(bytes('ab  ')), dnc.encrypt(bytes('ab  '), 0x1f),
    readFileSync(join(vectorsDir, 'other-key-mid.dnc')),
    readFileSync(join(vectorsDir, 'other-below-2-28.dnc')),
    ...faults.map((f) => f.cipher),
  ];
  for (const cipher of cases) {
    assert.equal(infoLines(dnc.info(cipher)), native('dnc', ['--info'], cipher).stdout.toString());
  }
  const withKey = dnc.info(letter, { key: 5 });
  assert.equal(withKey.fault.code, 'DNC_WRONG_KEY');
  assert.equal(infoLines(withKey), native('dnc', ['--info', '-k', '5'], letter).stdout.toString());
});

test('info() of a well-formed cipher text', () => {
  const i = dnc.info(letter);
  assert.deepEqual({ ...i }, {
    marker: 'dnc-format1', markerIsOurs: true, key: 6172, lineEnds: 'LF',
    tokens: i.tokens, textLength: i.textLength, wellFormed: true, fault: null,
  });
  assert.equal(i.textLength.min, readFileSync(join(vectorsDir, 'letter.txt')).length);
  assert.equal(dnc.info(crlf).lineEnds, 'CR LF');
});

test('salvage() gives the text, faults and summary of dnc-decrypt --salvage', { skip: noNative }, () => {
  const t = text(2000, 9);
  const good = dnc.encrypt(t, 77);
  const cases = [
    [damaged(30, 'A'), '?'], [damaged(100, 'zz'), '#'], [damaged(50, '\n\n'), 0],
    [Buffer.concat([good.subarray(0, 300), good.subarray(340)]), 'x'], [good.subarray(0, 500), 255],
    [Buffer.from('not a cipher text at all'), '?'], [good, '?'],
  ];
  for (const [cipher, fill] of cases) {
    const r = dnc.salvage(cipher, { fill });
    const byte = typeof fill === 'number' ? fill : fill.charCodeAt(0);
    const n = native('dnc-decrypt', ['--salvage', '--fill', `0x${byte.toString(16)}`, '-'], cipher);
    assert.deepEqual(Buffer.from(r.text), n.stdout);
    const lines = n.stderr.trimEnd().split('\n').filter((l) => l !== '');
    const told = lines.filter((l) => l.startsWith('dnc-decrypt: error: '));
    assert.deepEqual(r.faults.map((f) => `dnc-decrypt: error: standard input: ${f.message}`), told);
    // A run of like faults is one report: the summary counts them all.
    assert.ok(r.summary.faults >= r.faults.length);
    assert.equal(r.summary.faults > 0, r.faults.length > 0);
    assert.equal(n.status, r.faults.length ? 1 : 0);
    for (const f of r.faults) assert.ok(f instanceof DncError);
    if (r.faults.length) {
      const s = r.summary;
      const plural = (k, one) => `${k} ${one}${k === 1 ? '' : 's'}`;
      assert.equal(lines.at(-1), `dnc-decrypt: standard input: ${plural(s.faults, 'fault')}; ` +
        `${plural(s.linesFilled, 'line')} and ${plural(s.bytesFilled, 'byte')} filled`);
    }
  }
});

test('keys are taken as dnc -k takes them', () => {
  const t = bytes('key test\n');
  const top = dnc.encrypt(t, 0xffffffff);
  for (const key of [-1, -1n, 4294967295n]) assert.deepEqual(dnc.encrypt(t, key), top);
  assert.deepEqual(dnc.encrypt(t, -2147483648), dnc.encrypt(t, 2 ** 31));
  assert.deepEqual(dnc.encrypt(t), dnc.encrypt(t, dnc.defaultKey));
  assert.deepEqual(dnc.decrypt(top, { key: -1 }), t);
  const wrong = [
    ['6172', TypeError], [null, TypeError], [{}, TypeError], [true, TypeError],
    [1.5, RangeError], [NaN, RangeError], [Infinity, RangeError], [-2147483649, RangeError],
    [2 ** 32, RangeError], [2n ** 32n, RangeError], [-(2n ** 31n) - 1n, RangeError],
  ];
  for (const [key, type] of wrong) {
    assert.throws(() => dnc.encrypt(t, key), type, String(key));
    assert.throws(() => dncWasm.toKey(key), type, String(key));
    assert.throws(() => dnc.encryptStream({ key }), type, String(key));
    if (key !== null) {
      assert.throws(() => dnc.decrypt(top, { key }), type, String(key));
      assert.throws(() => dnc.info(top, { key }), type, String(key));
    }
  }
});

test('the default key is the native dnc-encrypt default', { skip: noNative }, () => {
  assert.deepEqual(Buffer.from(dnc.encrypt(bytes('x'))), native('dnc', [], bytes('x')).stdout);
});

test('arguments of the wrong kind are TypeErrors and RangeErrors', () => {
  for (const data of ['text', 42, null, undefined, [1, 2]]) {
    assert.throws(() => dnc.encrypt(data), TypeError);
    assert.throws(() => dnc.decrypt(data), TypeError);
  }
  assert.throws(() => dnc.decrypt(letter, { keepPading: true }), TypeError);
  assert.throws(() => dnc.decrypt(letter, { keepPadding: 'yes' }), TypeError);
  assert.throws(() => dnc.decrypt(letter, 5), TypeError);
  for (const [fill, type] of [['??', RangeError], ['é', RangeError], [256, RangeError], [-1, RangeError], [[63], TypeError]]) {
    assert.throws(() => dnc.salvage(letter, { fill }), type, String(fill));
  }
});

test('every kind of buffer is read, without a copy of what lies around it', () => {
  const t = bytes('0123456789abcdef');
  const expected = dnc.encrypt(t);
  const big = new Uint8Array(64).fill(0xee);
  big.set(t, 8);
  for (const view of [t.buffer, new DataView(big.buffer, 8, 16), Buffer.from(t), big.subarray(8, 24),
    new Uint16Array(big.buffer, 8, 8)]) {
    assert.deepEqual(dnc.encrypt(view), expected);
  }
  assert.deepEqual(dnc.decrypt(expected.buffer), t);
});

test("the version is the package's, and require() gives the same calls", async () => {
  const pkg = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
  assert.equal(dnc.version, pkg.version);
  const required = createRequire(import.meta.url)(join(packageDir, 'dnc.cjs'));
  const other = await required.createDnc();
  assert.deepEqual(other.encrypt(bytes('same\n'), 9), dnc.encrypt(bytes('same\n'), 9));
  assert.throws(() => other.decrypt(bytes('x')), required.DncError);
});

// The module's memory only grows: a call that did not give its memory back
// would make it grow on and on.
test('whole-buffer calls give their memory back', () => {
  const t = text(1 << 20, 3);
  const cipher = dnc.encrypt(t);
  const round = () => {
    dnc.decrypt(dnc.encrypt(t));
    dnc.salvage(cipher);
    dnc.info(cipher);
    assert.throws(() => dnc.decrypt(cipher.subarray(0, 1000)), DncError);
  };
  round();
  const before = dnc.memoryBytes;
  for (let i = 0; i < 30; ++i) round();
  assert.equal(dnc.memoryBytes, before);
});
