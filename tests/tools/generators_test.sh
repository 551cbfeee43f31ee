#!/usr/bin/env bash
# The CMake way from a clean tree with CMake's default generator (Unix
# Makefiles), at many jobs: every generated file has one owning target, so
# no command runs twice at once, and every working folder exists before its
# command runs. Builds the parts that generate files (the page's npm
# modules, the bundled client jar, its class-data archive) and the library.
# Usage: generators_test.sh <project source dir (a git checkout)>
set -uo pipefail
src=${1:?usage: generators_test.sh <project source dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-8}
git clone --quiet "$src" "$work/clone" || { echo "FAIL: git clone $src"; exit 1; }
cd "$work/clone" || exit 1
if ! cmake -S . -B build -G "Unix Makefiles" >"$work/configure.log" 2>&1; then
    echo "FAIL: cmake -S . -B build -G 'Unix Makefiles'"; tail -n 30 "$work/configure.log"; exit 1
fi
if ! cmake --build build -j "$jobs" --target lumivane-client-archive >"$work/build.log" 2>&1; then
    echo "FAIL: cmake --build build -j $jobs from a clean tree"
    grep -E 'rror|cannot|can.t' "$work/build.log" | head -n 20
    exit 1
fi
failures=0
bundled=$(grep -c 'Bundling lumivane-client.jar' "$work/build.log")
[ "$bundled" -eq 1 ] || { echo "FAIL: the client jar was bundled $bundled times"; failures=$((failures + 1)); }
for f in liblumivane.so lumivane-client.jar lumivane-client.jsa; do
    [ -s "build/$f" ] || { echo "FAIL: no build/$f"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || exit 1
echo "Unix Makefiles, -j $jobs, clean tree: the library, the client jar (bundled once) and its archive"
