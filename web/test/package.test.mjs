// The package in Node against the native program: every corpus GIF in both
// versions, each way, and every refused file with the program's message;
// then the options, the errors of its own and its memory.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import {
  CORPUS_MISSING, corpusDir, loadPackage, packageDir, programMessage, readFolder, runProgram, sourceDir,
} from './support.mjs';

const { load, QuendrilError } = await loadPackage();
const q = await load();
const rings = new Uint8Array(fs.readFileSync(path.join(sourceDir, 'samples/rings.gif')));

const haveCorpus = fs.existsSync(path.join(corpusDir, 'valid'));

// The corpus files that the program holds (valid/, and those of invalid/
// that tests/data/corpus_accepted.txt names) and those it refuses.
function corpusFiles() {
  const accepted = new Set(
    fs.readFileSync(path.join(sourceDir, 'tests/data/corpus_accepted.txt'), 'utf8')
      .split('\n').filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t')[0]));
  const held = readFolder(path.join(corpusDir, 'valid'));
  const refused = {};
  for (const [name, bytes] of Object.entries(readFolder(path.join(corpusDir, 'invalid')))) {
    (accepted.has(name) ? held : refused)[name] = bytes;
  }
  return { held, refused };
}

const equalBytes = (actual, expected, what) =>
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: ${actual.length} bytes, the program's ${expected.length}`);

describe('the corpus through the package', { skip: haveCorpus ? false : CORPUS_MISSING }, () => {
  let files;
  const program = {};
  before(() => {
    files = corpusFiles();
    for (const version of ['2.0', '1.1']) {
      const options = version === '1.1' ? ['-1.1'] : [];
      program[version] = runProgram(options, files.held, '.qnd').outputs;
      const qnds = Object.fromEntries(Object.entries(program[version]).map(([n, b]) => [n.replace(/\.gif$/, '.qnd'), b]));
      program[`restore ${version}`] = runProgram(['-D'], qnds, '.gif').outputs;
      program[`convert ${version}`] = runProgram([version === '2.0' ? '-C1.1' : '-C2.0'], qnds, '.qnd').outputs;
    }
  });

  for (const version of ['2.0', '1.1']) {
    const other = version === '2.0' ? '1.1' : '2.0';
    test(`every GIF compresses to the program's ${version} bytes, restores and converts as the program does`, () => {
      for (const [name, gif] of Object.entries(files.held)) {
        const qnd = q.compress(gif, { version });
        equalBytes(qnd, program[version][name.replace(/\.gif$/, '.qnd')] ?? program[version][name], `${name} to ${version}`);
        equalBytes(q.decompress(qnd), program[`restore ${version}`][name.replace(/\.gif$/, '.qnd')], `${name} restored`);
        equalBytes(q.convert(qnd, { version: other }), program[`convert ${version}`][name.replace(/\.gif$/, '.qnd')],
          `${name} from ${version} to ${other}`);
        assert.equal(q.verify(gif, qnd), true, `${name}: the check of its ${version} file`);
      }
    });
  }

  test('every refused file throws with the status and the program\'s message', () => {
    assert.ok(Object.keys(files.refused).length > 0);
    for (const [name, bytes] of Object.entries(files.refused)) {
      const message = programMessage([], name, bytes);
      assert.throws(() => q.compress(bytes), (error) => {
        assert.ok(error instanceof QuendrilError, name);
        assert.equal(error.message, message, name);
        assert.match(error.status, /^QUENDRIL_(DAMAGED|IMAGE_SIZE|UNKNOWN_FORMAT)$/, name);
        return true;
      });
    }
  });
});

test('the sample compresses to the program\'s bytes, corpus or not', () => {
  const { outputs } = runProgram([], { 'rings.gif': rings }, '.qnd');
  equalBytes(q.compress(rings), outputs['rings.gif'], 'rings.gif');
});

// Calls that fail: [what, call, status, message].
const qnd20 = q.compress(rings);
const cutQnd = qnd20.subarray(0, qnd20.length / 2);
const FAILURES = [
  ['a QND given to compress', () => q.compress(qnd20), 'QUENDRIL_WRONG_KIND', 'file appears to be compressed already'],
  ['a QND converted to its own version', () => q.convert(qnd20, { version: '2.0' }), 'QUENDRIL_WRONG_KIND',
    'file is already version 2.0 format'],
  ['an unknown version', () => q.compress(rings, { version: '3.0' }), 'QUENDRIL_BAD_ARGUMENT', 'unknown format version'],
  ['a QND of version 3.0', () => q.decompress(Uint8Array.of(0x51, 0x4e, 0x30, 0x38, 0x39, 0x61, 0)),
    'QUENDRIL_UNKNOWN_VERSION', 'unable to decompress this code version (3.0)'],
  ['five bytes', () => q.decompress(rings.subarray(0, 5)), 'QUENDRIL_UNKNOWN_FORMAT', 'incomplete header'],
  ['a cut QND', () => q.decompress(cutQnd), 'QUENDRIL_DAMAGED', programMessage(['-D'], 'cut.qnd', cutQnd)],
  ['an output past maxOutput', () => q.decompress(qnd20, { maxOutput: 1000 }), 'QUENDRIL_OUTPUT_LIMIT',
    'output larger than the limit of 1000 bytes'],
  ['a verify of a damaged file', () => q.verify(rings, qnd20.subarray(0, 100)), 'QUENDRIL_DAMAGED', null],
];

for (const [what, call, status, message] of FAILURES) {
  test(`${what} throws ${status}`, () => {
    assert.throws(call, (error) => {
      assert.ok(error instanceof QuendrilError);
      assert.equal(error.status, status);
      if (message !== null) assert.equal(error.message, message);
      else assert.notEqual(error.message, '');
      return true;
    });
  });
}

test('a verify of two different contents is false, of a GIF and its files true', () => {
  const other = new Uint8Array(fs.readFileSync(path.join(sourceDir, 'tests/data/bilevel.gif')));
  assert.equal(q.verify(rings, q.compress(other)), false);
  assert.equal(q.verify(rings, q.compress(rings, { version: '1.1' })), true);
  assert.equal(q.verify(q.decompress(qnd20), rings), true);
});

test('identify tells the four kinds by the first six bytes', () => {
  const cases = [
    [rings, 'gif'], [qnd20, 'qnd-2.0'], [q.compress(rings, { version: '1.1' }), 'qnd-1.1'],
    [Uint8Array.of(0x51, 0x4e, 0x30, 0x38, 0x39, 0x61), 'unknown'], [rings.subarray(0, 5), 'unknown'],
    [new Uint8Array(0), 'unknown'],
  ];
  for (const [bytes, kind] of cases) assert.equal(q.identify(bytes), kind);
});

test('progress runs from 0 to 1 and never back, over an animation\'s images', () => {
  const animation = new Uint8Array(fs.readFileSync(path.join(sourceDir, 'tests/data/animation.gif')));
  const seen = [];
  const qnd = q.compress(animation, { onProgress: (fraction, detail) => seen.push([fraction, detail.image]) });
  assert.ok(seen.length > 2);
  assert.equal(seen[0][0], 0);
  assert.equal(seen.at(-1)[0], 1);
  assert.ok(seen.at(-1)[1] > 1, 'more than one image');
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i][0] >= seen[i - 1][0], `step ${i}`);
  const restoring = [];
  q.decompress(qnd, { onProgress: (fraction) => restoring.push(fraction) });
  assert.equal(restoring.at(-1), 1);
  // The callback belongs to its call alone.
  const count = restoring.length;
  q.compress(animation);
  assert.equal(restoring.length, count);
});

test('a thousand calls leave the memory in use as it was', () => {
  const gif = new Uint8Array(fs.readFileSync(path.join(sourceDir, 'tests/data/wide_strip.gif')));
  const qnd = q.compress(gif);
  const call = (i) => {
    try {
      [() => q.compress(gif), () => q.decompress(qnd), () => q.verify(gif, qnd), () => q.decompress(qnd.subarray(0, 20)),
        () => q.compress(gif, { onProgress: () => {} })][i % 5]();
    } catch (error) {
      if (!(error instanceof QuendrilError)) throw error;
    }
  };
  for (let i = 0; i < 10; i++) call(i);
  const inUse = q.memoryInUse();
  for (let i = 0; i < 1000; i++) call(i);
  assert.equal(q.memoryInUse(), inUse);
});

test('require() gives the same package', async () => {
  const { load: loadCommon, QuendrilError: CommonError } = createRequire(import.meta.url)(path.join(packageDir, 'index.cjs'));
  const common = await loadCommon();
  equalBytes(common.compress(rings, { version: '1.1' }), q.compress(rings, { version: '1.1' }), 'rings.gif');
  assert.throws(() => common.decompress(rings.subarray(0, 3)), CommonError);
});

test('a non-byte input is a TypeError', () => {
  assert.throws(() => q.compress('GIF89a'), TypeError);
});
