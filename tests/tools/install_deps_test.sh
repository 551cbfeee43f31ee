#!/usr/bin/env bash
# tools/install-deps against a scratch dpkg database: which packages it finds
# missing, what it runs as root (apt-get update once, then install -y of the
# missing ones, through a stand-in apt-get that records its calls and marks
# the packages installed), and the one command it prints for anyone else.
# Usage: install_deps_test.sh <project source dir>
set -uo pipefail
src=${1:?usage: install_deps_test.sh <project source dir>}
script=$src/tools/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0

mapfile -t all < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$src/tools/debian-packages.txt")
# The Java libraries the build bundles or tests with, in the list's order.
java_wanted=(libjackson2-databind-java junit5)
java_libs=() without_java=()
for p in "${all[@]}"; do
    if printf '%s\n' "${java_wanted[@]}" | grep -qxF "$p"; then java_libs+=("$p"); else without_java+=("$p"); fi
done
[ ${#java_libs[@]} -eq ${#java_wanted[@]} ] || { echo "FAIL: tools/debian-packages.txt lacks a Java library"; exit 1; }

# A stand-in apt-get: records each call; "install" marks its packages installed
# unless told to fail or to install nothing.
mkdir -p "$work/stub"
cat >"$work/stub/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$LV_STUB_RECORD"
[ "$LV_STUB_MODE" = fail ] && [ "$1" = install ] && { echo "E: Unable to locate package $3"; exit 100; }
[ "$1" = install ] && [ "$LV_STUB_MODE" = ok ] || exit 0
shift 2
for p in "$@"; do
    printf 'Package: %s\nStatus: install ok installed\nMaintainer: nobody\nVersion: 1\nArchitecture: all\nDescription: stand-in\n\n' \
        "$p" >>"$LUMIVANE_PACKAGE_ROOT/var/lib/dpkg/status"
done
EOF
chmod 755 "$work/stub/apt-get"

# as <root|user> <command...>: runs as root (a user namespace when not root
# already) or as an unprivileged user.
as() {
    local who=$1
    shift
    if [ "$who" = root ]; then
        if [ "$(id -u)" -eq 0 ]; then "$@"; else unshare --map-root-user "$@"; fi
    elif [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    else
        "$@"
    fi
}

fail() { echo "FAIL: $case_name: $*"; echo "--- output ---"; cat "$dir/out"; echo "--- apt-get calls ---"; cat "$dir/calls"; failures=$((failures + 1)); }
expect_line() { grep -qxF -- "$1" "$dir/out" || fail "no line: $1"; }

# case <name> <root|user> <stub mode> <installed packages (space-separated)> <expected exit>
#      <expected apt-get calls (lines, or "")> <expected output lines...>
n=0
check() {
    case_name=$1
    local who=$2 mode=$3 present=$4 exit_expected=$5 calls_expected=$6
    shift 6
    n=$((n + 1))
    dir=$work/case$n
    local failures_before=$failures
    mkdir -p "$dir/root/var/lib/dpkg"
    : >"$dir/root/var/lib/dpkg/status"
    : >"$dir/calls"
    for p in $present; do
        printf 'Package: %s\nStatus: install ok installed\nMaintainer: nobody\nVersion: 1\nArchitecture: all\nDescription: stand-in\n\n' \
            "$p" >>"$dir/root/var/lib/dpkg/status"
    done
    chmod -R a+rwX "$dir"
    as "$who" env PATH="$work/stub:$PATH" LUMIVANE_PACKAGE_ROOT="$dir/root" LUMIVANE_INSTALL_LOG="$dir/apt.log" \
        LV_STUB_RECORD="$dir/calls" LV_STUB_MODE="$mode" "$script" >"$dir/out" 2>&1
    local status=$?
    [ "$status" -eq "$exit_expected" ] || fail "exit status $status, expected $exit_expected"
    [ "$(cat "$dir/calls")" = "$calls_expected" ] || fail "apt-get calls differ; expected:
$calls_expected"
    for l in "$@"; do expect_line "$l"; done
    [ "$failures" -eq "$failures_before" ] && echo "ok: $case_name"
}

count=${#all[@]}
check "all installed: nothing to do" root ok "${all[*]}" 0 "" \
    "Debian packages: all $count installed"
check "empty package root, as root: every package installed" root ok "" 0 "update
install -y ${all[*]}" \
    "Debian packages: installing ${all[*]} (log: $work/case2/apt.log)" "Debian packages: all $count installed"
check "Java libraries missing, as root: only they are installed" root ok "${without_java[*]}" 0 "update
install -y ${java_libs[*]}" \
    "Debian packages: installing ${java_libs[*]} (log: $work/case3/apt.log)" "Debian packages: all $count installed"
check "Java libraries missing, as a user: the one command printed" user ok "${without_java[*]}" 1 "" \
    "install-deps: missing Debian packages: ${java_libs[*]}"
if ! command -v sudo >/dev/null 2>&1; then
    expect_line "  apt-get update && apt-get install -y ${java_libs[*]}"
else
    expect_line "  sudo apt-get update && sudo apt-get install -y ${java_libs[*]}"
fi
check "empty package root, as a user: every package named" user ok "" 1 "" \
    "install-deps: missing Debian packages: ${all[*]}"
check "apt-get fails: its output and the log named" root fail "${without_java[*]}" 1 "update
install -y ${java_libs[*]}" \
    "    E: Unable to locate package ${java_libs[0]}" \
    "install-deps: apt-get failed; the whole output is in $work/case6/apt.log"
check "apt-get installs nothing: not reported as done" root noop "${without_java[*]}" 1 "update
install -y ${java_libs[*]}" \
    "install-deps: still missing after apt-get install: ${java_libs[*]} (see $work/case7/apt.log)"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "install-deps: all $n cases passed"
