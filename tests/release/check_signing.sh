#!/bin/sh
# check_signing.sh SOURCE_DIR DLL: scripts/sign-dll.sh as a release uses it.
# - With ZQ_SIGN_TIMESTAMP_URL naming a time-stamp authority (one run here,
#   on the loopback address), the signature carries an RFC 3161 time stamp
#   and still verifies at a time after the signing certificate expired; the
#   same signature without a time stamp does not.
# - A file name that looks like an option is refused, and "--" ends the
#   options; a file the script cannot sign is left as it was and the script
#   fails.
set -eu
source=$1; dll=$2
work=$(mktemp -d)
tsa_pid=""
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
sign() { sh "$source/scripts/sign-dll.sh" "$@"; }

# The authority: its own root and a time-stamping leaf, valid for years.
tsa=$work/tsa
mkdir "$tsa"
subject="/O=Tandrel agent build/CN=Tandrel agent test time stamps"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "$subject root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tsa/tsa-root.key" -out "$tsa/tsa-root.pem" 2>"$work/openssl.log"
openssl req -newkey rsa:2048 -nodes -sha256 -subj "$subject authority" \
    -keyout "$tsa/tsa.key" -out "$tsa/tsa.csr" 2>>"$work/openssl.log"
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=critical,timeStamping" > "$tsa/tsa.ext"
openssl x509 -req -sha256 -days 3650 -set_serial 2 -in "$tsa/tsa.csr" -CA "$tsa/tsa-root.pem" \
    -CAkey "$tsa/tsa-root.key" -extfile "$tsa/tsa.ext" -out "$tsa/tsa.pem" 2>>"$work/openssl.log"
cat > "$tsa/tsa.cnf" <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $tsa/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 > "$tsa/serial"
perl "$source/tests/release/tsa_server.pl" "$tsa" 120 </dev/null >"$work/tsa.log" 2>&1 &
tsa_pid=$!
waited=0
while [ ! -s "$tsa/port" ] && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
[ -s "$tsa/port" ] || { cat "$work/tsa.log"; fail "the time-stamp authority did not start"; }
url="http://127.0.0.1:$(cat "$tsa/port")/"
echo "time-stamp authority: $url"

# Signed with the throw-away certificate (two days) and time-stamped.
cp "$dll" "$work/stamped.dll"
ZQ_SIGN_TIMESTAMP_URL=$url ZQ_SIGN_TSA_CAFILE=$tsa/tsa-root.pem sign "$work/stamped.dll" "$work/stamped" ||
    fail "signing with a time stamp failed"
grep -q '^reply 0$' "$tsa/requests" 2>/dev/null || fail "the authority was not asked"
cp "$dll" "$work/plain.dll"
sign "$work/plain.dll" "$work/plain" >/dev/null || fail "signing without a time stamp failed"

# Three days from now the signing certificate has expired.
later=$(($(date +%s) + 3 * 86400))
osslsigncode verify -CAfile "$work/stamped/test-signing-root.pem" -TSA-CAfile "$tsa/tsa-root.pem" \
    -time "$later" -in "$work/stamped.dll" >"$work/stamped.log" 2>&1 ||
    { cat "$work/stamped.log"; fail "the time-stamped signature does not verify after the certificate's end"; }
grep -E '^(Timestamp|Signature verification|Signing certificate|Message digest)' "$work/stamped.log" | head -8
if osslsigncode verify -CAfile "$work/plain/test-signing-root.pem" -time "$later" -in "$work/plain.dll" \
        >"$work/plain.log" 2>&1; then
    cat "$work/plain.log"; fail "a signature without a time stamp verified after the certificate's end"
fi
echo "without a time stamp, three days on: $(grep -m1 -i -E 'fail|expired' "$work/plain.log")"

# Option parsing: a name that looks like an option is refused and the file
# stays unsigned; after "--" it is a file name.
cp "$dll" "$work/-x.dll"
if out=$(cd "$work" && sign --version out 2>&1); then echo "$out"; fail "sign-dll.sh --version out succeeded"; fi
case "$out" in *signed*) echo "$out"; fail "sign-dll.sh --version out says it signed" ;; esac
echo "sign-dll.sh --version out: $(printf '%s\n' "$out" | head -n 1)"
(cd "$work" && sign -- -x.dll dashed >/dev/null) || fail "sign-dll.sh -- -x.dll failed"
osslsigncode verify -CAfile "$work/dashed/test-signing-root.pem" -in "$work/-x.dll" >/dev/null 2>&1 ||
    fail "-x.dll is not signed after sign-dll.sh -- -x.dll"

# A certificate of the team's own (PKCS#12) whose root the verification is
# not given: the signature does not verify, so the script fails and the DLL
# is left as it was; given the root, it signs.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Tandrel agent check signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/own.key" -out "$work/own.pem" 2>>"$work/openssl.log"
printf 'secret' > "$work/own.pass"
openssl pkcs12 -export -inkey "$work/own.key" -in "$work/own.pem" -passout "file:$work/own.pass" \
    -out "$work/own.p12" 2>>"$work/openssl.log"
cp "$dll" "$work/own.dll"
if out=$(ZQ_SIGN_PKCS12=$work/own.p12 ZQ_SIGN_PASSWORD_FILE=$work/own.pass ZQ_SIGN_CAFILE=$tsa/tsa-root.pem \
        sign "$work/own.dll" "$work/own" 2>&1); then
    echo "$out"; fail "a signature that does not verify was reported as made"
fi
cmp -s "$dll" "$work/own.dll" || fail "a failed signing changed the DLL"
echo "unverifiable signature: $(printf '%s\n' "$out" | tail -n 1)"
ZQ_SIGN_PKCS12=$work/own.p12 ZQ_SIGN_PASSWORD_FILE=$work/own.pass ZQ_SIGN_CAFILE=$work/own.pem \
    sign "$work/own.dll" "$work/own" >/dev/null || fail "signing with a PKCS#12 file failed"

echo "check_signing: signing as expected"
