#!/usr/bin/env bash
# A new user's first command on a fresh machine, without containers: a clean
# clone of the project in a scratch directory, its package check pointed at
# an empty dpkg database (nothing installed, the Java libraries included).
# - as root, `make demo` installs every package (through a stand-in apt-get
#   that records the calls), builds only what the demo needs with a short
#   progress line per step, and ends with the demo;
# - as anyone else it stops before building, with the one command to run;
# - a build that breaks names the build log, which holds the error.
# Usage: fresh_machine_test.sh <project source dir (a git checkout)>
set -uo pipefail
src=${1:?usage: fresh_machine_test.sh <project source dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
show() { echo "--- $1 ---"; cat "$2"; }
jobs=${JOBS:-4}

if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    echo "FAIL: $src is not a git checkout: the test clones it"
    exit 1
fi
git clone --quiet "$src" "$work/clone" || { echo "FAIL: git clone $src"; exit 1; }
chmod -R a+rwX "$work/clone"
mapfile -t all < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$work/clone/tools/debian-packages.txt")

mkdir -p "$work/stub" "$work/empty/var/lib/dpkg"
: >"$work/empty/var/lib/dpkg/status"
chmod -R a+rwX "$work/empty"
cat >"$work/stub/apt-get" <<'EOF'
#!/bin/sh
# Stand-in apt-get: records the call; "install" marks the packages installed.
echo "$*" >>"$LV_STUB_RECORD"
[ "$1" = install ] || exit 0
shift 2
for p in "$@"; do
    printf 'Package: %s\nStatus: install ok installed\nMaintainer: nobody\nVersion: 1\nArchitecture: all\nDescription: stand-in\n\n' \
        "$p" >>"$LUMIVANE_PACKAGE_ROOT/var/lib/dpkg/status"
done
EOF
chmod 755 "$work/stub/apt-get"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else unshare --map-root-user "$@"; fi; }
as_user() { if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi; }
# The newest JDK 17+ under /usr/lib/jvm, named by JAVA_HOME: the demo must
# build and run with whichever JDK JAVA_HOME names.
jdk="" jdk_version="" jdk_major=0
for home in /usr/lib/jvm/*/; do
    home=${home%/}
    [ -x "$home/bin/javac" ] && [ -f "$home/release" ] || continue
    v=$(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$home/release")
    m=${v%%.*}
    [ "$m" -ge 17 ] 2>/dev/null && [ "$m" -gt "$jdk_major" ] && { jdk=$home jdk_version=$v jdk_major=$m; }
done
[ -n "$jdk" ] || { echo "FAIL: no JDK 17 or later under /usr/lib/jvm"; exit 1; }

# make demo in the clone, as a user would type it in a new shell (no outer
# make's settings: this test may run under `make test`), with the empty package root.
in_clone=(env -C "$work/clone" -u MAKEFLAGS -u MFLAGS -u MAKELEVEL HOME="$work" PATH="$work/stub:$PATH" LUMIVANE_PACKAGE_ROOT="$work/empty"
          LV_STUB_RECORD="$work/calls" JOBS="$jobs" JAVA_HOME="$jdk" make demo)

# --- not root: the command to run, nothing built ------------------------------------
: >"$work/calls"
as_user "${in_clone[@]}" >"$work/user.out" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "as a user with packages missing, make demo exited 0"
grep -qxF "install-deps: missing Debian packages: ${all[*]}" "$work/user.out" ||
    fail "as a user: the missing packages not named"
grep -qxF -e "  apt-get update && apt-get install -y ${all[*]}" \
     -e "  sudo apt-get update && sudo apt-get install -y ${all[*]}" "$work/user.out" ||
    fail "as a user: the one command to run not printed"
[ ! -s "$work/calls" ] || fail "as a user: apt-get was run"
[ ! -e "$work/clone/build/CMakeCache.txt" ] || fail "as a user: the build went on without the packages"
[ "$failures" -eq 0 ] || show "make demo as a user" "$work/user.out"

# --- root: installs, builds the demo's parts only, runs the demo --------------------
before=$failures
: >"$work/calls"
as_root "${in_clone[@]}" >"$work/root.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "as root, make demo exited $status"
[ "$(cat "$work/calls")" = "update
install -y ${all[*]}" ] || fail "as root: not apt-get update once, then install -y of every package"
grep -qxF "Debian packages: installing ${all[*]} (log: $work/clone/build/install-deps.log)" "$work/root.out" ||
    fail "as root: the install step not shown"
start=$(grep -n -m 1 '^\$ java -agentpath:' "$work/root.out" | cut -d: -f1)
if [ -z "$start" ]; then
    fail "the demo did not start"
else
    [ "$((start - 1))" -lt 40 ] || fail "$((start - 1)) lines before the demo (fewer than 40 wanted)"
    sed -n "1,$((start - 1))p" "$work/root.out" | grep -vqE '^(Debian packages: .*|\[[0-9]+/[0-9]+\] .*)$' &&
        fail "lines before the demo other than the package check and the progress lines"
fi
[ "$(tail -n 2 "$work/root.out" | head -n 1)" = "  sample exited with status 0" ] || fail "make demo does not end with the demo's end"
[ "$(tail -n 1 "$work/root.out")" = "For the live page of the sample in your browser: make live (or bin/lumivane-demo --serve)" ] ||
    fail "make demo does not end by naming make live"
for step in "agent library liblumivane.so" "client lumivane-client.jar" "sample workload lumivane-sample.jar" \
            "client class-data archive"; do
    grep -qE "^\[[0-9]+/[0-9]+\] $step\$" "$work/root.out" || fail "no progress line for: $step"
done
grep -q -- '--target lumivane' "$work/clone/build/build.log" || fail "the build log lacks the build's commands"
[ -s "$work/clone/build/lumivane-client.jsa" ] || fail "make demo left the client without its class-data archive"
grep -q "Found Java: $jdk/bin/java" "$work/clone/build/build.log" || fail "the build did not use JAVA_HOME's JDK ($jdk)"
grep -qE "^  VM +.* $jdk_version[+ ]" "$work/root.out" || fail "the demo's VM is not JAVA_HOME's JDK $jdk_version"
extra=$(find "$work/clone/build" -type f \( \( -name 'test_*' -o -name 'bench_*' \) -perm -u+x -o -name 'jvmfixtures_*.jar' \) |
        head -n 3)
[ -z "$extra" ] || fail "the demo built more than it needs: $extra"
[ "$failures" -eq "$before" ] || show "make demo as root" "$work/root.out"

# --- a build that breaks: the error message names the log ---------------------------
before=$failures
victim=$(find "$work/clone/src" -name '*.cpp' | sort | head -n 1)
echo '#error deliberately broken for the test' >>"$victim"
as_root "${in_clone[@]}" >"$work/broken.out" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "a broken build: make demo exited 0"
grep -qE '^build-demo: ".*" failed; the full build log is build/build.log$' "$work/broken.out" ||
    fail "a broken build: the log not named"
grep -q 'deliberately broken for the test' "$work/clone/build/build.log" || fail "a broken build: the error is not in the log"
grep -q '^\$ java -agentpath:' "$work/broken.out" && fail "a broken build: the demo ran anyway"
[ "$failures" -eq "$before" ] || show "make demo with a broken source" "$work/broken.out"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "fresh machine: make demo as a user stops with the command; as root it installs, builds and shows the demo"
