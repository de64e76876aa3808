// The declarations of dnc.d.ts as a TypeScript program uses them: tsc
// --noEmit --strict must accept this file, and refuse each line after an
// expect-error comment.
import { createDnc, DncError, toKey } from '../dnc.js';
import type { CipherInfo, Dnc, SalvageResult } from '../dnc.js';

export async function use(bytes: Uint8Array, file: Blob): Promise<void> {
  const dnc: Dnc = await createDnc();
  const cipher: Uint8Array = dnc.encrypt(bytes, -1);
  dnc.encrypt(bytes.buffer, 4294967295n);
  const text: Uint8Array = dnc.decrypt(cipher, { key: 0x1f, keepPadding: true });
  dnc.check(new DataView(cipher.buffer), { key: null });
  const info: CipherInfo = dnc.info(cipher);
  const max: number | undefined = info.textLength?.max;
  const lineEnds: 'none' | 'LF' | 'CR LF' = info.lineEnds;
  const salvaged: SalvageResult = dnc.salvage(cipher, { fill: '#' });
  const line: number | null = salvaged.faults[0].line;
  const stream: ReadableStream<Uint8Array> = file.stream().pipeThrough(dnc.decryptStream());
  file.stream().pipeThrough(dnc.encryptStream({ key: 6172 }));
  const key: number = toKey(-1n);
  try {
    dnc.decrypt(text);
  } catch (e) {
    if (e instanceof DncError && e.code === 'DNC_WRONG_KEY') console.log(e.line, e.column, e.token);
  }
  console.log(max, lineEnds, line, stream, key, dnc.version, dnc.defaultKey, dnc.memoryBytes);

  // @ts-expect-error a key is a number or a BigInt
  dnc.encrypt(bytes, '6172');
  // @ts-expect-error text is bytes
  dnc.encrypt('text');
  // @ts-expect-error no such option
  dnc.decrypt(cipher, { keep: true });
  // @ts-expect-error keepPadding is a boolean
  dnc.decryptStream({ keepPadding: 1 });
  // @ts-expect-error check gives nothing
  const nothing: boolean = dnc.check(cipher);
  console.log(nothing);
}
