#!/bin/sh
# Puts the test's secur32.dll into the Wine prefix's system folder, where the
# agent loads it from, or puts Wine's own file back.
#   system_secur32.sh install|restore <prefix> <dll>
set -eu
action=$1 prefix=$2 dll=$3
system="$prefix/drive_c/windows/system32"
saved="$system/secur32.dll.zq-saved"
if [ ! -d "$system" ]; then
    echo "no system folder in $prefix"
        exit 1
fi
case $action in
install)
    [ -f "$saved" ] || cp "$system/secur32.dll" "$saved"
    cp "$dll" "$system/secur32.dll"
    ;;
restore)
    if [ -f "$saved" ]; then mv "$saved" "$system/secur32.dll"; fi
    ;;
*)
    echo "usage: $0 install|restore <prefix> <dll>"
    exit 2
    ;;
esac
echo "system_secur32: $action done"
