#!/usr/bin/env bash
# What the web tests run on: the package and web/dist built by the wasm
# preset. Called as: prepare.sh <cmake> <source folder> <jobs>.
set -euo pipefail
cmake=$1
cd "$2"
"$cmake" --preset wasm >/dev/null
"$cmake" --build --preset wasm -j "$3"
