// The package as a user gets it: `npm pack` of the build, installed offline
// from its tarball into a fresh folder, then used from an ES module, from
// CommonJS and from TypeScript there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { packageDir, runProgram, sourceDir, tempDir, webDir } from './support.mjs';

const sample = path.join(sourceDir, 'samples/rings.gif');
const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--offline'], { cwd, encoding: 'utf8' });
let folder;
let tarball;

before(() => {
  if (!fs.existsSync(path.join(packageDir, 'package.json'))) throw new Error(`no package at ${packageDir}: build it first`);
  folder = tempDir('install');
  tarball = path.join(folder, npm(['pack', packageDir, '--pack-destination', folder, '--silent'], folder).trim().split('\n').at(-1));
  const project = path.join(folder, 'project');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "user", "version": "1.0.0", "private": true }\n');
  npm(['install', tarball], project);
});

after(() => fs.rmSync(folder, { recursive: true, force: true }));

test('the tarball holds the module, both forms and the types, and nothing else', () => {
  const listed = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(listed, ['package/LICENSE', 'package/README.md', 'package/index.cjs', 'package/index.d.cts', 'package/index.d.ts', 'package/index.mjs',
    'package/package.json', 'package/quendril.wasm']);
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'project/node_modules/quendril/package.json'), 'utf8'));
  assert.equal(manifest.dependencies, undefined);
  assert.equal(manifest.license, 'MIT');
});

const USES = {
  'use.mjs': `import { load } from 'quendril';
import fs from 'node:fs';
const q = await load();
process.stdout.write(q.compress(fs.readFileSync(process.argv[2])));`,
  'use.cjs': `const { load } = require('quendril');
const fs = require('fs');
load().then((q) => process.stdout.write(q.compress(fs.readFileSync(process.argv[2]))));`,
};

for (const [file, source] of Object.entries(USES)) {
  test(`${file} in the fresh folder gives the program's bytes`, () => {
    const project = path.join(folder, 'project');
    fs.writeFileSync(path.join(project, file), source);
    const made = execFileSync(process.execPath, [file, sample], { cwd: project });
    const { outputs } = runProgram([], { 'rings.gif': fs.readFileSync(sample) }, '.qnd');
    assert.ok(made.equals(Buffer.from(outputs['rings.gif'])), `${made.length} bytes`);
  });
}

test('the types check a caller\'s TypeScript and refuse a wrong version', () => {
  const project = path.join(folder, 'project');
  const tsc = process.env.QUENDRIL_TSC ?? 'tsc';  // Debian's node-typescript
  const check = (file) => {
    fs.copyFileSync(fileURLToPath(new URL(`fixtures/${file}`, import.meta.url)), path.join(project, file));
    return execFileSync(tsc, ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution',
      'nodenext', '--target', 'es2022', '--lib', 'es2022,dom', '--pretty', 'false', file], { cwd: project, encoding: 'utf8' });
  };
  check('example.ts');
  assert.throws(() => check('bad.ts'), (failed) => /bad\.ts\(5,.*'"3\.0"'/.test(failed.stdout));
});
