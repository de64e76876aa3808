// Types of dnc-wasm: the dnc library as WebAssembly (see dnc.js).

/** The bytes that the calls take: an ArrayBuffer or any typed array or DataView. */
export type Bytes = ArrayBuffer | ArrayBufferView;

/**
 * A key as `dnc -k` takes it: an integer from -2147483648 to 4294967295, a
 * number or a BigInt (a negative key gives its two's-complement bits).
 * Anything else throws TypeError, an integer out of range RangeError.
 */
export type Key = number | bigint;

export type DncErrorCode =
  | 'DNC_TRACED'
  | 'DNC_MALFORMED'
  | 'DNC_KEY_NOT_FOUND'
  | 'DNC_WRONG_KEY'
  | 'DNC_OUT_OF_MEMORY'
  | 'DNC_READ_FAILED'
  | 'DNC_WRITE_FAILED';

/**
 * A fault in a cipher text, a key that is wrong or cannot be found, or
 * memory that ran out; message is the tools' message.
 */
export class DncError extends Error {
  constructor(message: string, fields?: {
    code?: DncErrorCode; line?: number | null; column?: number | null; token?: number | null;
  });
  readonly name: 'DncError';
  readonly code: DncErrorCode;
  /** Where the fault lies, counted from 1 (column in bytes, the key token is token 1); null where no position applies. */
  readonly line: number | null;
  readonly column: number | null;
  readonly token: number | null;
}

export interface DecryptOptions {
  /** The key; without it the key is found from the cipher text. */
  key?: Key | null;
  /** Keep the spaces at the end that may be padding (at most two). */
  keepPadding?: boolean;
}

export interface KeyOption {
  key?: Key | null;
}

export interface SalvageOptions extends KeyOption {
  /** The byte for each byte of text that cannot be decoded: 0 to 255 or one ASCII character; '?' by default. */
  fill?: number | string;
}

/** What `dnc --info` says of a cipher text. */
export interface CipherInfo {
  /** The 11 marker bytes as a string of byte values, when the key is known and they decode. */
  marker: string | null;
  /** Whether the marker is this tool's, "dnc-format1". */
  markerIsOurs: boolean;
  key: number | null;
  lineEnds: 'none' | 'LF' | 'CR LF';
  /** Tokens read before the end or the first fault, the key token included. */
  tokens: number;
  /** The text's length: max - min spaces at its end may be padding, decrypt() gives min bytes. Null when not well formed. */
  textLength: { min: number; max: number } | null;
  wellFormed: boolean;
  fault: DncError | null;
}

export interface SalvageSummary {
  /** Every fault, reported on its own or not. */
  faults: number;
  /** Lines of text filled whole (30 bytes each). */
  linesFilled: number;
  /** Other tokens filled, three bytes each. */
  tokensFilled: number;
  bytesFilled: number;
}

export interface SalvageResult {
  text: Uint8Array;
  /** The reports, in the order of the file: a run of like faults is one,
   * of upper-case digits and other line ends the first alone, and after
   * 1000 one says that the rest are counted in the summary only. */
  faults: DncError[];
  summary: SalvageSummary;
}

/** A stream pair as CompressionStream is one: for pipeThrough(). */
export class DncTransformStream {
  private constructor();
  readonly readable: ReadableStream<Uint8Array>;
  readonly writable: WritableStream<Bytes>;
}

export interface Dnc {
  /** The library's version, "MAJOR.MINOR.PATCH". */
  readonly version: string;
  /** The key that encrypt() uses when none is given (6172). */
  readonly defaultKey: number;
  /** The bytes of WebAssembly memory that the module holds now. */
  readonly memoryBytes: number;

  /** The cipher text of bytes, exactly as dnc-encrypt writes it. */
  encrypt(bytes: Bytes, key?: Key): Uint8Array;
  /** The text of a cipher text, read strictly; throws DncError at the first fault. */
  decrypt(bytes: Bytes, options?: DecryptOptions): Uint8Array;
  /** Throws the first fault of a cipher text, if any. */
  check(bytes: Bytes, options?: KeyOption): void;
  info(bytes: Bytes, options?: KeyOption): CipherInfo;
  /** Reads a damaged cipher text whole; throws only when memory runs out. */
  salvage(bytes: Bytes, options?: SalvageOptions): SalvageResult;
  /** Encrypts what is written to it, in memory that does not depend on the stream's length. */
  encryptStream(options?: KeyOption): DncTransformStream;
  /** Decrypts what is written to it; a fault errors it after the text before it was read. */
  decryptStream(options?: DecryptOptions): DncTransformStream;
}

/** Loads one instance of the module, with its own memory. */
export function createDnc(moduleOptions?: object): Promise<Dnc>;

/** A key as the unsigned 32-bit value that it stands for. */
export function toKey(key: Key): number;
