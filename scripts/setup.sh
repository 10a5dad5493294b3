#!/bin/sh
# Installs what building and testing need on Debian 12, or says exactly what
# to install. Sourced by the README's entry points.
ZQ_PACKAGES="wine64 g++-mingw-w64-x86-64-posix googletest cmake ninja-build clang lld clang-format clang-tidy clang-16 lld-16 llvm-16 osslsigncode zip nodejs npm iwyu libclang-rt-14-dev"

zq_missing() {
    missing=""
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing="$missing g++-mingw-w64-x86-64-posix"
    [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || missing="$missing wine64"
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing googletest"
    command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
    command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
    command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
    command -v lld-link >/dev/null 2>&1 || missing="$missing lld"
    command -v clang++-16 >/dev/null 2>&1 || missing="$missing clang-16"
    [ -x /usr/lib/llvm-16/bin/lld ] || missing="$missing lld-16"
    [ -x /usr/lib/llvm-16/bin/llvm-pdbutil ] || missing="$missing llvm-16"
    command -v osslsigncode >/dev/null 2>&1 || missing="$missing osslsigncode"
    command -v zip >/dev/null 2>&1 || missing="$missing zip"
    command -v node >/dev/null 2>&1 || missing="$missing nodejs"
    command -v npm >/dev/null 2>&1 || missing="$missing npm"
    # libFuzzer and the sanitizers' runtimes for the host's clang (tests/fuzz/).
    ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
        missing="$missing libclang-rt-14-dev"
    command -v clang-format >/dev/null 2>&1 || missing="$missing clang-format"
    command -v clang-tidy >/dev/null 2>&1 || missing="$missing clang-tidy"
    command -v iwyu_tool >/dev/null 2>&1 || missing="$missing iwyu"
    echo "$missing"
}

zq_setup() {
    if [ -z "$(zq_missing)" ]; then return 0; fi
    if [ "$(id -u)" = 0 ]; then
        echo "Installing: $ZQ_PACKAGES"
        apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $ZQ_PACKAGES ||
            { echo "set-up failed: apt-get could not install: $ZQ_PACKAGES" >&2; return 1; }
    else
        echo "Missing packages. As root, run:"
        echo "  apt-get install -y --no-install-recommends $ZQ_PACKAGES"
        return 1
    fi
    [ -z "$(zq_missing)" ] || { echo "set-up failed: still missing after the install:$(zq_missing)" >&2; return 1; }
}

# zq_exclusive SCRIPT [ARGS...]: runs the calling entry point again with the
# build tree's lock held, so that one run at a time builds in build/ and
# uses its Wine prefix; a second run says whose turn it is and waits. The
# lock is held by flock itself (-o), so no Wine process started by the run
# can keep it after the run ends. Returns at once inside the locked run.
zq_exclusive() {
    if [ -n "${ZQ_RUN_LOCK_HELD:-}" ]; then
        mkdir -p build
        echo "$* (pid $$, since $(date -u '+%H:%M:%S UTC'))" > build/.run.owner
        return 0
    fi
    command -v flock >/dev/null 2>&1 || { echo "set-up failed: flock (package util-linux) is missing" >&2; exit 1; }
    mkdir -p build
    ZQ_RUN_LOCK_HELD=1
    export ZQ_RUN_LOCK_HELD
    status=0
    flock -n -E 200 -o build/.run.lock sh "$@" || status=$?
    if [ "$status" -eq 200 ]; then
        echo "Another run is using this build tree: $(cat build/.run.owner 2>/dev/null || echo 'unknown')."
        echo "Waiting for it to finish..."
        status=0
        flock -o build/.run.lock sh "$@" || status=$?
    fi
    exit "$status"
}

zq_wineserver() { command -v wineserver || echo /usr/lib/wine/wineserver; }

# Starts the private prefix's wineserver and a first program with every
# standard stream on /dev/null (or a file), so that Wine's service processes
# do not inherit (and hold open) the pipes of whoever runs the tests. Says
# what failed when a step fails, and leaves a server it did not start alone.
zq_start_wine() {
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wineserver_bin=$(zq_wineserver)
    wine_bin=/usr/lib/wine/wine64
    [ -x "$wine_bin" ] || wine_bin=$(command -v wine64)
    start_log="$WINEPREFIX.start.log"
    wine_status=0
    "$wineserver_bin" -p </dev/null >"$start_log" 2>&1 || wine_status=$?
    if [ "$wine_status" -ne 0 ]; then
        echo "set-up failed: could not start a Wine server for $WINEPREFIX (wineserver -p exited with $wine_status)." >&2
        sed 's/^/  /' "$start_log" >&2
        echo "  A Wine server for this prefix is probably running already (a run killed before it could stop it," >&2
        echo "  or one started by hand). Stop it with: WINEPREFIX=$WINEPREFIX $wineserver_bin -k" >&2
        return 1
    fi
    wine_status=0
    "$wine_bin" cmd /c exit </dev/null >"$start_log" 2>&1 || wine_status=$?
    if [ "$wine_status" -ne 0 ]; then
        echo "set-up failed: Wine could not run a first program in $WINEPREFIX (exit status $wine_status):" >&2
        sed 's/^/  /' "$start_log" >&2
        zq_stop_wine "$WINEPREFIX"
        return 1
    fi
    rm -f "$start_log"
}

zq_stop_wine() {
    WINEPREFIX="$1" "$(zq_wineserver)" -k </dev/null >/dev/null 2>&1 || true
}
