#!/bin/sh
# The house rules a machine checks, on the product's folders only: the
# layout of .clang-format and the findings of .clang-tidy. Prints each
# offending file and line; exits non-zero when there is any. Reads how each
# source compiles from the build's compile_commands.json, configuring the
# build first when there is none. ZQ_JOBS (or ZQ_CHECK_JOBS) sets the
# parallel runs.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_setup

product="agent userhost bus logging win32"
build=build/mingw
jobs=${ZQ_CHECK_JOBS:-${ZQ_JOBS:-$(nproc)}}
[ -f "$build/compile_commands.json" ] || cmake --preset mingw >/dev/null

# Whatever the folders hold now, not a list written down.
files=$(find $product -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
sources=$(printf '%s\n' $files | grep '\.cpp$' || true)
status=0

echo "check: clang-format on $(printf '%s\n' $files | wc -l) files"
if ! printf '%s\n' $files | xargs clang-format --dry-run --Werror 2>&1; then
    echo "check: the lines above differ from .clang-format (sh scripts/format.sh rewrites them)"
    status=1
fi

# A status (this library's std::int32_t results) must not be dropped: every
# function a header declares with one is [[nodiscard]], which GCC's and
# clang's unused-result warnings then hold at each call.
headers=$(printf '%s\n' $files | grep '\.h$' || true)
echo "check: [[nodiscard]] on the statuses of $(printf '%s\n' $headers | wc -l) headers"
bare=$(printf '%s\n' $headers | xargs grep -nE '^ *(virtual |static |inline |constexpr )*std::int32_t [A-Za-z_0-9]+\(' || true)
if [ -n "$bare" ]; then
    printf '%s\n' "$bare"
    echo "check: the declarations above return a status without [[nodiscard]]"
    status=1
fi

# clang-tidy parses as clang does for the MinGW target; it takes MinGW's C++
# library from the cross compiler, and its own compiler headers.
extra="--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-Wno-unknown-warning-option"
for dir in $(echo | x86_64-w64-mingw32-g++-posix -x c++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | grep '^ /' | grep '/c++\|mingw32/include$'); do
    extra="$extra --extra-arg=-isystem$dir"
done

echo "check: clang-tidy on $(printf '%s\n' $sources | wc -l) sources, $jobs at a time"
report=$(mktemp)
# The build's compiler is a newer clang than clang-tidy: its options that
# clang-tidy does not know (and that change only debug information) go.
commands=$(mktemp -d)
trap 'rm -rf "$report" "$commands"' EXIT
# The hardening flags clang-tidy 14 does not know go the same way: they
# change code generation, not what the source means.
sed -e 's/ -gno-codeview-command-line//g' -e 's/ -mguard=cf//g' -e 's/ -ftrivial-auto-var-init=zero//g' \
    -e 's/ -Xclang -gsrc-hash=sha256//g' "$build/compile_commands.json" > "$commands/compile_commands.json"
if ! printf '%s\n' $sources | xargs -P "$jobs" -n 1 clang-tidy -p "$commands" --quiet $extra >"$report" 2>&1; then
    status=1
fi
# Only the findings and what they point at; not the counts of suppressed ones.
# Headers are reached through the layers' include trees: named by their
# place in the source tree.
grep -v -e ' generated\.$' -e '^Suppressed [0-9]* warnings' -e '^Use -header-filter' \
    -e '^Use -system-headers' "$report" | sed "s|$PWD/$build/layers/[^/]*/||" || true
if grep -q -e 'warning:' -e 'error:' "$report"; then status=1; fi

# Headers: none is included where nothing of it is used or a declaration
# would do (include-what-you-use, with scripts/iwyu.imp for the SDK's inner
# headers). Only its removals are held: what it would add on MinGW includes
# the C library's and the runtime's inner headers.
echo "check: include-what-you-use on $(printf '%s\n' $sources | wc -l) sources, $jobs at a time"
sed 's/ -femulated-tls//g' "$commands/compile_commands.json" > "$commands/iwyu_commands.json"
mkdir -p "$commands/iwyu" && mv "$commands/iwyu_commands.json" "$commands/iwyu/compile_commands.json"
iwyu_report=$(mktemp)
trap 'rm -rf "$report" "$commands" "$iwyu_report"' EXIT
# shellcheck disable=SC2086
iwyu_tool -j "$jobs" -p "$commands/iwyu" $sources -- $(echo "$extra" | sed 's/--extra-arg=//g') \
    -Xiwyu --no_comments -Xiwyu --mapping_file="$PWD/scripts/iwyu.imp" -Xiwyu --check_also="$PWD/$build/layers/*" >"$iwyu_report" 2>&1 || true
unused=$(awk '/should remove these lines:/ { file = $1; next } /^$/ { file = "" }
    file != "" && /^- / { print file ": " substr($0, 3) }' "$iwyu_report" | sed "s|$PWD/$build/layers/[^/]*/||; s|$PWD/||" |
    sort -u)
if grep -q -e 'Assertion failed' -e 'fatal error' "$iwyu_report"; then
    grep -e 'Assertion failed' -e 'fatal error' "$iwyu_report"
    echo "check: include-what-you-use could not read the sources above"
    status=1
elif [ -n "$unused" ]; then
    printf '%s\n' "$unused" | sed 's/$/ (not needed here; a declaration does, or nothing of it is used)/'
    status=1
fi

if [ "$status" = 0 ]; then echo "check: clean"; else echo "check: FAILED"; fi
exit "$status"
