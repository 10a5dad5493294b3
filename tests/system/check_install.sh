#!/bin/sh
# check_install.sh CMAKE BUILD_DIR OBJDUMP VERSION: cmake --install lays out
# exactly the agent's files and the SDK (include/, lib/, cmake/), and the installed DLL carries its four plain
# exports and a version resource with the build's version.
set -eu
cmake=$1; build=$2; objdump=$3; version=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
files=$(cd "$prefix" && find . -type f | sort)
# The agent's files, and the headers and package a host builds against.
expected=$(printf '%s\n' ./settings/userprocesses/plugins/tandrelagent_plugins.xml ./tandrelagent.dll \
    ./cmake/tandrelagentConfig.cmake ./cmake/tandrelagentConfigVersion.cmake \
    ./lib/libtandrelagent.dll.a ./lib/tandrelagent.lib \
    ./include/agent/component.h ./include/agent/interface_ids.h ./include/bus/bus_interfaces.h \
    ./include/bus/component_entries.h ./include/bus/product_info_interface.h ./include/logging/log_library.h \
    ./include/userhost/framework_interfaces.h ./include/userhost/host_interfaces.h | sort)
if [ "$files" != "$expected" ]; then
    echo "installed files:"; echo "$files"; echo "expected:"; echo "$expected"; exit 1
fi
sh "$(dirname "$0")/../agent/check_exports.sh" "$objdump" "$prefix/tandrelagent.dll" \
    ZqCreateObject ZqDestroyObject CreateUserProcessImplementation DestroyUserProcessImplementation
# Resource type 16 is RT_VERSION.
LC_ALL=C "$objdump" -p "$prefix/tandrelagent.dll" | grep -q 'Entry: ID: 0x000010' ||
    { echo "no version resource"; exit 1; }
# The version strings are UTF-16 in the resource: read without the zeros.
LC_ALL=C tr -d '\000' < "$prefix/tandrelagent.dll" | LC_ALL=C grep -a -q "FileVersion$version" ||
    { echo "version $version not in the resource"; exit 1; }
echo "installed: $(echo $files); version $version"
echo "check_install: installation as expected"
