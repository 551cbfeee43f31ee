#!/bin/sh
# latency.sh BUILD_DIR [RUNS]
# Each lumivane command against an attached sample VM beside the jcmd command
# that answers the same question, as the median wall time of RUNS runs of each
# (alternating, so both see the same load), and their ratio; the first
# command of a fresh VM (the agent's load included) beside jcmd's first
# command of another fresh VM (both start the VM's attach listener), the
# median of FIRST_RUNS (default 5) pairs.
#   threads -> Thread.print, histogram -> GC.class_histogram,
#   process -> VM.info, version -> VM.version
# On fewer cores: taskset -c 2,3 sh latency.sh BUILD_DIR (the VMs inherit it).
set -e
build=$(CDPATH= cd -- "${1:?usage: latency.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-11}
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
lumivane=$here/../../bin/lumivane
java=${JAVA:-java}
jcmd=$(dirname "$(readlink -f "$(command -v "$java")")")/jcmd
export LUMIVANE_HOME=$build
tmp=$(mktemp -d)
sample=
cleanup() { exec 3>&- 2>/dev/null; [ -n "$sample" ] && kill "$sample" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

start_sample() {
    mkfifo "$tmp/in$1"
    "$java" -cp "$build/lumivane-sample.jar" com.velmor.java.diagnostics.lumivane.sample.SampleWorkload --max-seconds 600 \
        <"$tmp/in$1" >"$tmp/out$1" 2>/dev/null &
    exec 3>"$tmp/in$1"
    i=0
    while [ $i -lt 300 ] && ! grep -q '^sample ready pid=' "$tmp/out$1"; do sleep 0.1; i=$((i + 1)); done
    sample=$(sed -n 's/^sample ready pid=//p' "$tmp/out$1")
}

# Ends the current sample VM (its stdin closed, then killed).
stop_sample() {
    exec 3>&-
    kill "$sample" 2>/dev/null
    wait "$sample" 2>/dev/null || true
    sample=
}

ms() { s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

: >"$tmp/first_lv"; : >"$tmp/first_jcmd"
n=0
while [ $n -lt "${FIRST_RUNS:-5}" ]; do
    start_sample "lv$n"
    ms "$lumivane" "$sample" version >>"$tmp/first_lv"
    stop_sample
    start_sample "jc$n"
    ms "$jcmd" "$sample" VM.version >>"$tmp/first_jcmd"
    stop_sample
    n=$((n + 1))
done
first_lv=$(median <"$tmp/first_lv") first_jcmd=$(median <"$tmp/first_jcmd")
start_sample 1
"$lumivane" "$sample" version >/dev/null 2>&1
printf '%-10s %10s %10s %7s\n' command lumivane jcmd ratio
printf '%-10s %8s ms %8s ms %7s\n' first "$first_lv" "$first_jcmd" "$(echo "$first_lv $first_jcmd" | awk '{printf "%.2f", $1/$2}')"
for pair in "threads:Thread.print" "histogram:GC.class_histogram" "process:VM.info" "version:VM.version"; do
    cmd=${pair%%:*} jc=${pair#*:}
    : >"$tmp/a"; : >"$tmp/b"
    n=0
    while [ $n -lt "$runs" ]; do
        ms "$lumivane" "$sample" "$cmd" >>"$tmp/a"
        ms "$jcmd" "$sample" "$jc" >>"$tmp/b"
        n=$((n + 1))
    done
    a=$(median <"$tmp/a") b=$(median <"$tmp/b")
    printf '%-10s %8s ms %8s ms %7s\n' "$cmd" "$a" "$b" "$(echo "$a $b" | awk '{printf "%.2f", $1/$2}')"
done
