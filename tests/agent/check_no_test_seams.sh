#!/bin/sh
# The shipped library holds no test entry point: no reset, hook, scripted
# clock or stand-in VM code among its symbols (the whole symbol table, not
# only the exports). The same check run on a test program must find the
# seams that program links in, so a check that finds nothing proves nothing.
# Usage: check_no_test_seams.sh <liblumivane.so> <test program>
set -u
lib=${1:?usage: check_no_test_seams.sh <library> <test program>}
control=${2:?usage: check_no_test_seams.sh <library> <test program>}
pattern='ForTest|[Hh]ook|cycleSource|scripted|clockNow|fakevm|lockstest|tracetest|bindTraceSlots'

seams() { nm -C --defined-only "$1" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' | grep -E "$pattern"; }

for f in "$lib" "$control"; do
    [ -f "$f" ] || { echo "no such file: $f" >&2; exit 2; }
done
# The library keeps its symbol table: the agent's own functions are listed.
nm -C --defined-only "$lib" | grep -q ' lv_alloc(int)$' || { echo "no symbol table in $lib" >&2; exit 2; }
found=$(seams "$lib")
if [ -n "$found" ]; then
    echo "test entry points in $lib:" >&2
    echo "$found" >&2
    exit 1
fi
seams "$control" | grep -q 'resetAgentGlobalsForTest' || {
    echo "the check finds no seam in $control either" >&2
    exit 2
}
echo "no test entry points in $(basename "$lib")"
