// What the web tests share: where the package, the native program and the
// corpus are, and the native program's own bytes for a set of files.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = path.join(sourceDir, 'web');
// The build's package folder (cmake --build --preset wasm) and the native
// program (any optimised build), unless the environment names others.
export const packageDir = process.env.QUENDRIL_PACKAGE_DIR ?? path.join(sourceDir, 'build/wasm/web/package');
export const corpusDir = process.env.QUENDRIL_CORPUS_DIR ?? path.join(sourceDir, '../shared/corpus');
export const programPath =
  process.env.QUENDRIL_PROGRAM ??
  ['test', 'release', 'bench'].map((preset) => path.join(sourceDir, 'build', preset, 'quendril')).find(fs.existsSync);

export const CORPUS_MISSING = `the shared GIF corpus is not at ${corpusDir} (it belongs in ../shared/corpus beside the checkout)`;

export function requireProgram() {
  if (!programPath || !fs.existsSync(programPath)) {
    throw new Error('no native quendril program: build one (cmake --workflow --preset test) or set QUENDRIL_PROGRAM');
  }
  return programPath;
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `quendril-${prefix}-`));
}

// Runs the program with `options` over `files` ({name: bytes}) in a folder of
// their own: its console report, and {name: bytes of its output} for the
// files it converted.
export function runProgram(options, files, outputExtension) {
  const folder = tempDir('program');
  try {
    for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
    let report;
    try {
      report = execFileSync(requireProgram(), [...options, ...Object.keys(files)], { cwd: folder, encoding: 'latin1' });
    } catch (failed) {
      report = failed.stdout;
    }
    const outputs = {};
    for (const name of Object.keys(files)) {
      const output = path.join(folder, name.replace(/\.[^.]*$/, outputExtension));
      if (fs.existsSync(output)) outputs[name] = new Uint8Array(fs.readFileSync(output));
    }
    return { report, outputs };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The program's message for one file that it refuses: the last line of its
// report.
export function programMessage(options, name, bytes) {
  const { report } = runProgram(options, { [name]: bytes }, '');
  return report.trimEnd().split('\n').at(-1).trim();
}

export function readFolder(folder) {
  const files = {};
  for (const name of fs.readdirSync(folder).sort()) files[name] = new Uint8Array(fs.readFileSync(path.join(folder, name)));
  return files;
}

export async function loadPackage() {
  const index = path.join(packageDir, 'index.mjs');
  if (!fs.existsSync(index)) throw new Error(`no package at ${packageDir}: build it (cmake --preset wasm && cmake --build --preset wasm)`);
  return import(index);
}
