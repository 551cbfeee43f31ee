#!/bin/sh
# The shared library exports only the VM's entry points and the JNI natives.
# Usage: check_exports.sh <liblumivane.so>
set -u
lib=${1:?usage: check_exports.sh <library>}
[ -f "$lib" ] || { echo "no such library: $lib" >&2; exit 2; }
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}') || exit 2
status=0
found=0
for s in $symbols; do
    case "$s" in
        Agent_OnLoad|Agent_OnAttach|Agent_OnUnload|JNI_OnLoad|JNI_OnUnload|Java_*) found=$((found + 1)) ;;
        *) echo "unexpected export: $s" >&2; status=1 ;;
    esac
done
for s in Agent_OnLoad Agent_OnAttach Agent_OnUnload JNI_OnLoad JNI_OnUnload; do
    echo "$symbols" | grep -qx "$s" || { echo "missing export: $s" >&2; status=1; }
done
[ $status -eq 0 ] && echo "exports ok ($found symbols)"
exit $status
