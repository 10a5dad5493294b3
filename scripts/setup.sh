#!/bin/sh
# Installs what building and testing need on Debian 12, or says exactly what
# to install. Sourced by the README's entry points.
ZQ_PACKAGES="wine64 g++-mingw-w64-x86-64-posix googletest cmake ninja-build clang lld clang-format clang-tidy"

zq_missing() {
    missing=""
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing="$missing g++-mingw-w64-x86-64-posix"
    [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || missing="$missing wine64"
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing googletest"
    command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
    command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
    command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
    command -v lld-link >/dev/null 2>&1 || missing="$missing lld"
    command -v clang-format >/dev/null 2>&1 || missing="$missing clang-format"
    command -v clang-tidy >/dev/null 2>&1 || missing="$missing clang-tidy"
    echo "$missing"
}

zq_setup() {
    if [ -z "$(zq_missing)" ]; then return 0; fi
    if [ "$(id -u)" = 0 ]; then
        echo "Installing: $ZQ_PACKAGES"
        apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $ZQ_PACKAGES || return 1
    else
        echo "Missing packages. As root, run:"
        echo "  apt-get install -y --no-install-recommends $ZQ_PACKAGES"
        return 1
    fi
    [ -z "$(zq_missing)" ]
}

# Starts the private prefix's wineserver and a first program with every
# standard stream on /dev/null, so that Wine's service processes do not
# inherit (and hold open) the pipes of whoever runs the tests.
zq_start_wine() {
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    wine_bin=/usr/lib/wine/wine64
    [ -x "$wine_bin" ] || wine_bin=$(command -v wine64)
    "$wineserver_bin" -p </dev/null >/dev/null 2>&1
    "$wine_bin" cmd /c exit </dev/null >/dev/null 2>&1
}

zq_stop_wine() {
    wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    WINEPREFIX="$1" "$wineserver_bin" -k </dev/null >/dev/null 2>&1 || true
}
