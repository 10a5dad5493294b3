#!/bin/sh
# Builds the DLL and packs the release into build/mingw/release/:
# tandrelagent-<MAJOR.MINOR.PATCH.BUILD>[-prerelease]-win64.zip with the
# signed DLL, the DLL and its PDB in a symbol server's layout under
# symbols/, the plug-ins file, the SDK (headers, import libraries, CMake
# package), the sample, scripts/resolve-address.sh, the documents and
# SHA256SUMS; and the test kit beside it,
# tandrelagent-testkit-<version>-win64.zip (the stand-ins, their test
# headers and a README; test equipment, not the product). A SHA256SUMS of
# both zips (and of a test-signing root) lies beside them.
# ZQ_BUILD_NUMBER=N (0-65535) sets the version's fourth field; without it the
# field is the commit count of the source tree. The signing certificate is
# named by the environment (see scripts/sign-dll.sh: ZQ_SIGN_PKCS12 or
# ZQ_SIGN_PKCS11_MODULE, ZQ_SIGN_PASSWORD_FILE, ZQ_SIGN_TIMESTAMP_URL);
# without one the DLL is signed with a throw-away test certificate, and the
# release folder and the zip hold its root, test-signing-root.pem.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/release.sh "$@"
zq_setup

cmake --preset mingw -DZQ_BUILD_NUMBER="${ZQ_BUILD_NUMBER:-}"
# The DLL, its import libraries and the stand-ins of the test kit.
cmake --build --preset mingw --target tandrelagent tandrelagent_implibs standin_framework standin_log standin_wizard \
    standin_host standin_msgbus standin_hostconfig
rm -rf build/mingw/release
cpack --config build/mingw/CPackConfig.cmake
cpack --config build/mingw/CPackTestKitConfig.cmake
for zip in build/mingw/release/tandrelagent-[0-9]*-win64.zip build/mingw/release/tandrelagent-testkit-*-win64.zip; do
    echo
    echo "$zip:"
    cmake -E tar tvf "$zip"
done
echo
cat build/mingw/release/SHA256SUMS
if [ -f build/mingw/release/test-signing-root.pem ]; then
    echo
    echo "release: signed with a throw-away test certificate, not for shipping"
fi
case "$zip" in *-prerelease-win64.zip)
    echo "release: a pre-release: CHANGELOG.md lists unreleased changes" ;;
esac
