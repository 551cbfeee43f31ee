#!/bin/sh
# Every C++ file of the library, its tests, fuzz targets and benchmarks is
# as clang-format (.clang-format at the top) writes it. With --fix the files
# are rewritten instead.
# Usage: check_format.sh <clang-format> <source dir> [--fix]
set -u
tool=${1:?usage: check_format.sh <clang-format> <source dir> [--fix]}
root=${2:?usage: check_format.sh <clang-format> <source dir> [--fix]}
cd "$root" || exit 2
files=$(find src tests bench fuzz -path tests/jvm -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
[ -n "$files" ] || { echo "no C++ files under $root" >&2; exit 2; }
if [ "${3:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    exec "$tool" -i $files
fi
# One run over all files; each place that differs is named file:line.
# shellcheck disable=SC2086
if ! out=$("$tool" --dry-run --Werror $files 2>&1); then
    echo "$out" | grep -E '^[^ ]+:[0-9]+:[0-9]+: error' >&2 || echo "$out" >&2
    exit 1
fi
echo "$(echo "$files" | wc -l) files formatted"
