/** A QND format version: new files are 2.0 unless 1.1 is asked for. */
export type Version = '2.0' | '1.1';

/** What a buffer holds, judged by its first six bytes (a stored copy is a GIF). */
export type Kind = 'gif' | 'qnd-1.1' | 'qnd-2.0' | 'unknown';

/** Where a call is: the image (1 for the first) and its pixels done so far. */
export interface ProgressDetail {
  image: number;
  pixelsDone: number;
  pixelsTotal: number;
}

export interface CallOptions {
  /** The most bytes the call may return; 1 GiB unless set. */
  maxOutput?: number;
  /**
   * Called as the call goes, on the calling thread, with the fraction done
   * (0 to 1): of the whole file for a GIF input; of the current image for a
   * QND, which stores no image count.
   */
  onProgress?: (fraction: number, detail: ProgressDetail) => void;
}

export interface VersionOptions extends CallOptions {
  /** The QND version to write; '2.0' unless set. */
  version?: Version;
}

export interface Quendril {
  /** The library's version, as quendril_version_string() gives it. */
  readonly version: string;
  /** A GIF to a QND file (or to a verbatim copy, when that is smaller). */
  compress(gif: Uint8Array, options?: VersionOptions): Uint8Array;
  /** A QND file (or a stored copy) back to its GIF. */
  decompress(qnd: Uint8Array, options?: CallOptions): Uint8Array;
  /** A QND file to the other version. */
  convert(qnd: Uint8Array, options?: VersionOptions): Uint8Array;
  /** Whether `converted` gives back `original` (the check before a removal). */
  verify(original: Uint8Array, converted: Uint8Array): boolean;
  identify(bytes: Uint8Array): Kind;
  /** Bytes of the module's memory that allocations hold now. */
  memoryInUse(): number;
}

export interface LoadOptions {
  /** The module's bytes, when the caller has them already. */
  wasmBinary?: ArrayBuffer | Uint8Array;
  /** Where to fetch or read the module, relative to the package's index file. */
  wasmUrl?: string | URL;
}

/** Loads the module; every call of the result then runs synchronously. */
export function load(options?: LoadOptions): Promise<Quendril>;

/** A refused file or a failed call. */
export class QuendrilError extends Error {
  /** The library's status name, for example 'QUENDRIL_DAMAGED'. */
  readonly status: string;
  /** The program's text for the file, for example 'unexpected end of file'. */
  readonly message: string;
}
