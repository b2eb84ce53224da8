// The package's calls over the WebAssembly module. This file is the body of
// both of the package's forms (index.mjs and index.cjs, written by
// web/package_forms.cmake): each form puts before it the module's loader
// (quendrilWasm), packageUrl (where the package's files are) and
// nodeRequire() (Node's require, for reading the module's file), and after it
// its own way of exporting load and QuendrilError.

const DEFAULT_MAX_OUTPUT = 2 ** 30;
// size_t is 32 bits wide in WebAssembly: a larger limit is no limit there.
const LARGEST_LIMIT = 2 ** 32 - 1;
const STATUS_CHECK_FAILED = 11;
const EVENT_IMAGE = 1;

class QuendrilError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'QuendrilError';
    this.status = status;
  }
}

function isNode() {
  return typeof process === 'object' && typeof process.versions?.node === 'string';
}

async function wasmBytes(options) {
  if (options.wasmBinary) return options.wasmBinary;
  const url = new URL(options.wasmUrl ?? 'quendril.wasm', packageUrl);
  if (isNode() && url.protocol === 'file:') return (await nodeRequire())('fs').readFileSync(url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`quendril: cannot fetch ${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

// The pixels of every image of a GIF, read from its block structure; 0 when
// the structure cannot be followed (the conversion then says why).
function gifPixels(gif) {
  const colourMap = (flags) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  const skipSubBlocks = (at) => {
    while (at < gif.length && gif[at] !== 0) at += gif[at] + 1;
    return at + 1;
  };
  if (gif.length < 13) return 0;
  let at = 13 + colourMap(gif[10]);
  let pixels = 0;
  while (at < gif.length) {
    const separator = gif[at];
    if (separator === 0x3b) return pixels;
    if (separator === 0x21) {
      at = skipSubBlocks(at + 2);
    } else if (separator === 0x2c && at + 10 <= gif.length) {
      pixels += (gif[at + 5] | (gif[at + 6] << 8)) * (gif[at + 7] | (gif[at + 8] << 8));
      at = skipSubBlocks(at + 11 + colourMap(gif[at + 9]));
    } else {
      return 0;
    }
  }
  return pixels;
}

// Turns the library's per-image progress into one fraction of the whole call.
// A GIF input's pixels are counted beforehand, so its fraction runs over the
// whole file; a QND stores no image count, so there it is the current image's.
function progressReporter(input, onProgress) {
  const total = input[0] === 0x47 ? gifPixels(input) : 0;
  let before = 0;
  let current = 0;
  return (event, image, done, pixels) => {
    if (event === EVENT_IMAGE) {
      before += current;
      current = pixels;
      return;
    }
    const fraction = total > 0 ? Math.min(1, (before + done) / total) : pixels > 0 ? done / pixels : 1;
    onProgress(fraction, { image, pixelsDone: done, pixelsTotal: pixels });
  };
}

function asBytes(value, what) {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new TypeError(`quendril: ${what} must be a Uint8Array`);
}

// The library's table of versions: each version's format by its name, the
// default's name, and the name of every kind that identify tells (a kind of
// no version of the table, a QND file of another version among them, is
// 'unknown').
function versionTable(module, text) {
  const formats = {};
  const kinds = ['unknown', 'gif'];  // QUENDRIL_KIND_UNKNOWN, QUENDRIL_KIND_GIF
  const count = module._quendril_web_version_count();
  for (let place = 0; place < count; ++place) {
    formats[text(module._quendril_web_version_name(place))] = module._quendril_web_version_format(place);
    kinds[module._quendril_web_version_kind(place)] = text(module._quendril_web_version_kind_name(place));
  }
  return { formats, kinds, defaultName: text(module._quendril_web_version_name(0)) };
}

function formatOf(table, options) {
  return table.formats[options.version ?? table.defaultName] ?? 0;
}

async function load(options = {}) {
  const module = await quendrilWasm({ wasmBinary: await wasmBytes(options) });
  const ctx = module._quendril_create();
  if (ctx === 0) throw new QuendrilError('QUENDRIL_OUT_OF_MEMORY', 'unable to allocate enough memory');
  // The library's result record (data, size), made once and reused.
  const result = module._malloc(8);

  const text = (pointer) => {
    const heap = module.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) end += 1;
    return new TextDecoder().decode(heap.subarray(pointer, end));
  };
  const fail = (status) =>
    new QuendrilError(text(module._quendril_status_name(status)), text(module._quendril_message(ctx)));
  const table = versionTable(module, text);

  // Runs one call with its inputs copied into the module's memory, and gives
  // every byte it took back before returning, whatever happened.
  const withInputs = (inputs, options, call) => {
    const maxOutput = options.maxOutput ?? DEFAULT_MAX_OUTPUT;
    if (!(maxOutput >= 0)) throw new RangeError('quendril: maxOutput must be a number of bytes');
    module._quendril_set_output_limit(ctx, Math.min(maxOutput, LARGEST_LIMIT));
    if (options.onProgress) {
      module.quendrilProgress = progressReporter(inputs[0], options.onProgress);
      module._quendril_web_set_progress(ctx, 1);
    }
    const pointers = [];
    try {
      for (const input of inputs) {
        const pointer = module._malloc(Math.max(1, input.length));
        if (pointer === 0) throw new QuendrilError('QUENDRIL_OUT_OF_MEMORY', 'unable to allocate enough memory');
        pointers.push(pointer);
        module.HEAPU8.set(input, pointer);
      }
      return call(pointers);
    } finally {
      for (const pointer of pointers) module._free(pointer);
      if (options.onProgress) {
        module._quendril_web_set_progress(ctx, 0);
        module.quendrilProgress = undefined;
      }
    }
  };

  const convert = (input, options, call) => {
    const bytes = asBytes(input, 'the input');
    return withInputs([bytes], options, ([pointer]) => {
      const status = call(pointer, bytes.length);
      if (status !== 0) throw fail(status);
      const data = module.HEAPU32[result >>> 2];
      const size = module.HEAPU32[(result >>> 2) + 1];
      const output = module.HEAPU8.slice(data, data + size);
      module._quendril_buffer_free(result);
      return output;
    });
  };

  return {
    version: text(module._quendril_version_string()),
    compress: (gif, options = {}) =>
      convert(gif, options, (p, n) => module._quendril_compress(ctx, p, n, formatOf(table, options), result)),
    decompress: (qnd, options = {}) =>
      convert(qnd, options, (p, n) => module._quendril_decompress(ctx, p, n, result)),
    convert: (qnd, options = {}) =>
      convert(qnd, options, (p, n) => module._quendril_convert(ctx, p, n, formatOf(table, options), result)),
    verify: (original, converted) => {
      const inputs = [asBytes(original, 'the original'), asBytes(converted, 'the converted file')];
      return withInputs(inputs, {}, ([a, b]) => {
        const status = module._quendril_verify(ctx, a, inputs[0].length, b, inputs[1].length);
        if (status !== 0 && status !== STATUS_CHECK_FAILED) throw fail(status);
        return status === 0;
      });
    },
    identify: (bytes) => {
      const input = asBytes(bytes, 'the input').subarray(0, 6);
      return withInputs([input], {}, ([p]) => table.kinds[module._quendril_identify(p, input.length)] ?? 'unknown');
    },
    // The bytes of the module's memory held by allocations now: the context
    // and the package's own few bytes between calls, whatever calls were made.
    memoryInUse: () => module._quendril_web_memory_in_use(),
  };
}
