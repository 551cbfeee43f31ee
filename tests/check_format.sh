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
status=0
for f in $files; do
    "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || { echo "not formatted: $f" >&2; status=1; }
done
[ $status -eq 0 ] && echo "$(echo "$files" | wc -l) files formatted"
exit $status
