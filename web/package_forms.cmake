# Writes the package's two forms around the module's loader and the calls of
# src/api.js: index.mjs, an ES module for Node, browsers and workers, and
# index.cjs, the same for Node's require. Called as
#   cmake -DLOADER=<quendril_wasm.js> -DAPI=<src/api.js> -DOUT=<folder> -P package_forms.cmake
file(READ ${LOADER} loader)
file(READ ${API} api)

# Under Node the loader names require and __dirname, which an ES module
# lacks; load() sets them before it runs the loader. Nothing is imported at
# the top: a service worker allows neither top-level await nor import().
file(WRITE ${OUT}/index.mjs
"let require;
let __dirname;
const packageUrl = import.meta.url;
async function nodeRequire() {
  if (!require) {
    require = (await import('node:module')).createRequire(packageUrl);
    __dirname = require('node:path').dirname(require('node:url').fileURLToPath(packageUrl));
  }
  return require;
}
${loader}
${api}
export { load, QuendrilError };
")

file(WRITE ${OUT}/index.cjs
"'use strict';
const packageUrl = require('url').pathToFileURL(__filename).href;
async function nodeRequire() {
  return require;
}
${loader}
${api}
module.exports = { load, QuendrilError };
")
