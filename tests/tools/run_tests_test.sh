#!/usr/bin/env bash
# tools/run-tests on small CMake projects whose tests pass, fail, are left
# out or do not build: the summary's line per phase (counts, time, log), the
# failed tests named, the total, and an exit status that is non-zero exactly
# when some phase failed.
# Usage: run_tests_test.sh <project source dir>
set -uo pipefail
src=${1:?usage: run_tests_test.sh <project source dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# project <dir> <CMakeLists.txt body>: a configured project in <dir>/build.
project() {
    mkdir -p "$1/src"
    printf 'cmake_minimum_required(VERSION 3.20)\nproject(small NONE)\nenable_testing()\n%s\n' "$2" >"$1/src/CMakeLists.txt"
    cmake -S "$1/src" -B "$1/build" >/dev/null 2>&1 || { echo "FAIL: cannot configure $1"; exit 1; }
}
pass() { printf 'add_test(NAME %s COMMAND true)\nset_tests_properties(%s PROPERTIES LABELS fakevm)\n' "$1" "$1"; }
failing() { printf 'add_test(NAME %s COMMAND false)\nset_tests_properties(%s PROPERTIES LABELS fakevm)\n' "$1" "$1"; }
left_out() { printf 'add_test(NAME %s COMMAND false)\nset_tests_properties(%s PROPERTIES DISABLED TRUE LABELS fakevm)\n' "$1" "$1"; }
broken='add_custom_target(broken ALL COMMAND sh -c "echo compiler says: no such file >&2; exit 1")'

project "$work/good" "$(pass small.one; pass small.two; left_out small.later)"
project "$work/bad" "$(pass small.one; failing small.breaks)"
project "$work/unbuildable" "$broken
$(pass small.one)"
project "$work/empty" ""

# case <name> <expected exit: 0 or nonzero> <phases> <env assignments> -- <expected line regexes...>
n=0
check() {
    local name=$1 expect=$2 phases=$3 envs=$4
    shift 5
    n=$((n + 1))
    local out=$work/out$n before=$failures
    # shellcheck disable=SC2086  # the assignments and phases are words
    env $envs JOBS=2 "$src/tools/run-tests" $phases >"$out" 2>&1
    local status=$?
    if { [ "$expect" = 0 ] && [ $status -ne 0 ]; } || { [ "$expect" != 0 ] && [ $status -eq 0 ]; }; then
        echo "FAIL: $name: exit status $status, expected ${expect/nonzero/non-zero}"
        failures=$((failures + 1))
    fi
    for re in "$@"; do
        if ! grep -qxE -- "$re" "$out"; then
            echo "FAIL: $name: no line matching: $re"
            failures=$((failures + 1))
        fi
    done
    if [ "$failures" -ne "$before" ]; then
        echo "--- output ---"
        cat "$out"
    else
        echo "ok: $name"
    fi
}
t='[0-9]+m[0-5][0-9]s'
g=$work/good/build b=$work/bad/build u=$work/unbuildable/build e=$work/empty/build

check "every test passes, one left out" 0 release "BUILD=$g" -- \
    "release: building $g and running its tests \(log: $g/logs/release.log\)" \
    "Summary:" \
    "  release +2 passed, 0 failed +$t  1 left out \(log: $g/logs/release.log\)" \
    "Total: 2 passed, 0 failed"
check "a failing test: named, counted, non-zero exit" nonzero release "BUILD=$b" -- \
    "  release +1 passed, 1 failed +$t  \(log: $b/logs/release.log\)" \
    " +failed: small.breaks \(Failed\)" \
    "Total: 1 passed, 1 failed"
check "a build that fails: counted as a failure, its log named" nonzero release "BUILD=$u" -- \
    "  release +0 passed, 1 failed +$t  build failed \(log: $u/logs/release.log\)" \
    "Total: 0 passed, 1 failed"
check "no tests at all is no success" nonzero release "BUILD=$e" -- \
    "  release +0 passed, 1 failed +$t  no tests found \(log: $e/logs/release.log\)" \
    "Total: 0 passed, 1 failed"
check "two phases: one line each, the total over both, non-zero when the second fails" nonzero "release tsan" \
    "BUILD=$g TSAN=$b" -- \
    "  release +2 passed, 0 failed +$t  1 left out \(log: $g/logs/release.log\)" \
    "  TSan +1 passed, 1 failed +$t  \(log: $g/logs/tsan.log\)" \
    "Total: 3 passed, 1 failed"
grep -q "compiler says: no such file" "$u/logs/release.log" ||
    { echo "FAIL: the failed build's output is not in its log"; failures=$((failures + 1)); }

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "run-tests: all $n cases passed"
