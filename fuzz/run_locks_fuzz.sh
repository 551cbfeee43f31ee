#!/bin/sh
# Runs the lock dump fuzzer: every seed of fuzz/corpus/locks once, then a
# bounded run of 60 s whose new inputs go to fuzz/corpus-work/locks.
# Usage: run_locks_fuzz.sh <build dir configured with clang and -DLUMIVANE_FUZZ=ON>
set -eu
build=${1:?usage: run_locks_fuzz.sh <build dir>}
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$build/fuzz/fuzz_locks
seeds=$here/corpus/locks
work=$here/corpus-work/locks
seconds=${LV_FUZZ_SECONDS:-60}
if [ ! -x "$fuzzer" ]; then
    echo "run_locks_fuzz.sh: no fuzzer at $fuzzer (configure with clang and -DLUMIVANE_FUZZ=ON)" >&2
    exit 2
fi
if [ "$seconds" -lt 60 ]; then
    echo "run_locks_fuzz.sh: the bounded run lasts at least 60 s" >&2
    exit 2
fi
mkdir -p "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== fuzz_locks: seed corpus"
"$fuzzer" -runs=0 -artifact_prefix="$work/" "$seeds"
echo "== fuzz_locks: bounded run of $seconds s"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$seeds"
echo "== fuzz_locks: ok"
