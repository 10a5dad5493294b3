#!/bin/sh
# sign-dll.sh [--] DLL FOLDER: signs DLL in place with an Authenticode
# signature (SHA-256), time-stamped when ZQ_SIGN_TIMESTAMP_URL names an
# RFC 3161 server, and verifies the signed file before it replaces DLL: a
# signature that does not verify (or lacks the time stamp asked for) fails
# the script and leaves DLL as it was. The certificate comes from the
# environment:
#   ZQ_SIGN_PKCS12=file.p12                    a PKCS#12 file with key and chain
#   ZQ_SIGN_PKCS11_MODULE=module.so            or a key on a token: the module,
#   ZQ_SIGN_PKCS11_KEY=pkcs11:...              the key's id or URI,
#   ZQ_SIGN_CERTS=chain.pem                    and its certificate chain
#   ZQ_SIGN_PASSWORD_FILE=file                 the password or PIN, read from a
#   (or ZQ_SIGN_PASSWORD=text)                 file (never on a command line)
# Without either, a throw-away root and code-signing leaf are made and used,
# so that signing runs on every build; their root goes to
# FOLDER/test-signing-root.pem, for osslsigncode verify -CAfile, and the
# script says so. A real certificate is verified against ZQ_SIGN_CAFILE
# (default: the system's roots), a time stamp against ZQ_SIGN_TSA_CAFILE
# (default: the same). Nothing else of the build changes: the debug directory, the
# CodeView record and the version resource stay as they are.
set -eu
usage() { echo "usage: sh scripts/sign-dll.sh [--] DLL FOLDER" >&2; exit 2; }
# No options: anything that looks like one before "--" is a mistake, not a
# file name.
case "${1:-}" in
    --) shift ;;
    -*) echo "sign-dll: unknown option $1" >&2; usage ;;
esac
[ $# -eq 2 ] || usage
dll=$1; folder=$2
# osslsigncode takes a name that begins with "-" for an option.
case "$dll" in -*) dll=./$dll ;; esac
[ -f "$dll" ] || { echo "sign-dll: $dll: no such file" >&2; exit 1; }
command -v osslsigncode >/dev/null 2>&1 || { echo "osslsigncode is missing (package osslsigncode)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077

set -- sign -h sha256 -n "Tandrel agent"
if [ -n "${ZQ_SIGN_PASSWORD_FILE:-}" ]; then
    set -- "$@" -readpass "$ZQ_SIGN_PASSWORD_FILE"
elif [ -n "${ZQ_SIGN_PASSWORD:-}" ]; then
    printf '%s' "$ZQ_SIGN_PASSWORD" > "$work/password"
    set -- "$@" -readpass "$work/password"
fi
ca_file=${ZQ_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}
if [ -n "${ZQ_SIGN_PKCS12:-}" ]; then
    set -- "$@" -pkcs12 "$ZQ_SIGN_PKCS12"
    echo "sign-dll: certificate from $ZQ_SIGN_PKCS12"
elif [ -n "${ZQ_SIGN_PKCS11_MODULE:-}" ]; then
    [ -n "${ZQ_SIGN_PKCS11_KEY:-}" ] && [ -n "${ZQ_SIGN_CERTS:-}" ] ||
        { echo "sign-dll: ZQ_SIGN_PKCS11_MODULE needs ZQ_SIGN_PKCS11_KEY and ZQ_SIGN_CERTS" >&2; exit 1; }
    set -- "$@" -pkcs11module "$ZQ_SIGN_PKCS11_MODULE" -key "$ZQ_SIGN_PKCS11_KEY" -certs "$ZQ_SIGN_CERTS"
    echo "sign-dll: key $ZQ_SIGN_PKCS11_KEY through $ZQ_SIGN_PKCS11_MODULE"
else
    subject="/O=Tandrel agent build/CN=Tandrel agent throw-away test"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "$subject root" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$work/root.key" -out "$work/root.pem" 2>"$work/openssl.log" &&
        openssl req -newkey rsa:2048 -nodes -sha256 -subj "$subject signer" \
            -keyout "$work/leaf.key" -out "$work/leaf.csr" 2>>"$work/openssl.log" &&
        printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
            "extendedKeyUsage=critical,codeSigning" > "$work/leaf.ext" &&
        openssl x509 -req -sha256 -days 2 -set_serial 1 -in "$work/leaf.csr" -CA "$work/root.pem" \
            -CAkey "$work/root.key" -extfile "$work/leaf.ext" -out "$work/leaf.pem" 2>>"$work/openssl.log" ||
        { cat "$work/openssl.log" >&2; echo "sign-dll: could not make the test certificate" >&2; exit 1; }
    mkdir -p -- "$folder"
    cp "$work/root.pem" "$folder/test-signing-root.pem"
    # A certificate, public: readable by all, unlike the keys made here.
    chmod 644 "$folder/test-signing-root.pem"
    ca_file="$work/root.pem"
    set -- "$@" -certs "$work/leaf.pem" -key "$work/leaf.key"
    echo "sign-dll: no certificate given (ZQ_SIGN_PKCS12 or ZQ_SIGN_PKCS11_MODULE):" \
        "signed with a throw-away test certificate; its root is $folder/test-signing-root.pem"
fi
if [ -n "${ZQ_SIGN_TIMESTAMP_URL:-}" ]; then
    set -- "$@" -ts "$ZQ_SIGN_TIMESTAMP_URL"
fi
osslsigncode "$@" -in "$dll" -out "$work/signed.dll" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; echo "sign-dll: signing $dll failed" >&2; exit 1; }

# The signed file must verify, and carry the time stamp asked for, before
# it replaces the DLL.
set -- verify -CAfile "$ca_file"
[ -z "${ZQ_SIGN_TIMESTAMP_URL:-}" ] || set -- "$@" -TSA-CAfile "${ZQ_SIGN_TSA_CAFILE:-$ca_file}"
osslsigncode "$@" -in "$work/signed.dll" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log" ||
    { cat "$work/verify.log" >&2; echo "sign-dll: the signature of $dll does not verify; $dll is left unsigned" >&2; exit 1; }
if [ -n "${ZQ_SIGN_TIMESTAMP_URL:-}" ]; then
    grep -q '^Timestamp verified' "$work/verify.log" ||
        { cat "$work/verify.log" >&2; echo "sign-dll: the signature of $dll has no verified time stamp" >&2; exit 1; }
fi
cp "$work/signed.dll" "$dll"
if [ -n "${ZQ_SIGN_TIMESTAMP_URL:-}" ]; then
    echo "sign-dll: signed $dll, time-stamped by $ZQ_SIGN_TIMESTAMP_URL, verified"
else
    echo "sign-dll: signed $dll, verified (no time stamp: it verifies only while the certificate is valid)"
fi
