#!/bin/sh
# Builds the DLL and packs the release into build/mingw/release/:
# tandrelagent-<MAJOR.MINOR.PATCH.BUILD>[-prerelease]-win64.zip with the
# signed DLL, its PDB (beside it and in a symbol server's layout under
# symbols/), the plug-ins file, scripts/resolve-address.sh, the README, the
# CHANGELOG, the integration reference and SHA256SUMS; a SHA256SUMS of the
# zip lies beside it.
# ZQ_BUILD_NUMBER=N (0-65535) sets the version's fourth field; without it the
# field is the commit count of the source tree. The signing certificate is
# named by the environment (see scripts/sign-dll.sh: ZQ_SIGN_PKCS12 or
# ZQ_SIGN_PKCS11_MODULE, ZQ_SIGN_PASSWORD_FILE, ZQ_SIGN_TIMESTAMP_URL);
# without one the DLL is signed with a throw-away test certificate, and the
# release folder holds its root, test-signing-root.pem.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
zq_exclusive scripts/release.sh "$@"
zq_setup

cmake --preset mingw -DZQ_BUILD_NUMBER="${ZQ_BUILD_NUMBER:-}"
cmake --build --preset mingw --target tandrelagent
rm -rf build/mingw/release
cpack --config build/mingw/CPackConfig.cmake
zip=$(ls build/mingw/release/tandrelagent-*-win64.zip)
echo
echo "$zip:"
cmake -E tar tvf "$zip"
echo
cat build/mingw/release/SHA256SUMS
if [ -f build/mingw/release/test-signing-root.pem ]; then
    echo
    echo "release: signed with a throw-away test certificate, not for shipping"
fi
case "$zip" in *-prerelease-win64.zip)
    echo "release: a pre-release: CHANGELOG.md lists unreleased changes" ;;
esac
