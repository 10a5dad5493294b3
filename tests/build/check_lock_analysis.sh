#!/bin/sh
# check_lock_analysis.sh CXX SOURCE_DIR [FLAG...] : the product's lock
# annotations are live under the shipping compiler. The fixture reads a
# guarded field once holding its lock, which must compile, and once
# without it, which must fail with clang's thread-safety diagnostic.
cxx=$1; src=$2; shift 2
fixture="$src/tests/build/planted_lock_fault.cpp"
compile() { "$cxx" "$@" -std=c++17 -fsyntax-only -Wthread-safety -Werror -I"$src" "$fixture" 2>&1; }
out=$(compile "$@") || { printf '%s\n' "$out"; echo "check_lock_analysis: the locked read does not compile"; exit 1; }
if out=$(compile "$@" -DPLANTED_FAULT); then
    echo "check_lock_analysis: a guarded field read without its lock compiled"; exit 1
fi
printf '%s\n' "$out" | grep -q "requires holding SRW lock 'counter.lock'" ||
    { printf '%s\n' "$out"; echo "check_lock_analysis: failed, but not for the lock"; exit 1; }
printf '%s\n' "$out" | grep 'error:'
echo "check_lock_analysis: the unlocked read fails the build"
