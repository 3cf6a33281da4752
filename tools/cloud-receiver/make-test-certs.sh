#!/usr/bin/env bash
# Makes throwaway TLS material for the receiver's HTTPS tests in the folder given (created if needed):
#   ca.pem                      test CA that clients are told to trust
#   server.pem / server.key     certificate for 127.0.0.1 and localhost, signed by the test CA
#   expired.pem / expired.key   same names, signed by the test CA, validity ended in 2020
#   notyet.pem / notyet.key     same names, signed by the test CA, validity starts in a year
#   selfsigned.pem / selfsigned.key   same names, signed by its own key, no CA at all
#   wronghost.pem / wronghost.key   signed by the test CA, but for another host name only
#   untrusted.pem / untrusted.key   for 127.0.0.1 and localhost, signed by a CA nobody trusts
#   untrusted-ca.pem            that other CA, for tools that must still reach such a server
# Keys are made fresh on every run and never leave that folder; nothing here is meant to be kept.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTPUT_DIR" >&2
  exit 2
fi
out="$1"
mkdir -p "$out"
cd "$out"
work="$(mktemp -d "$PWD/.ca-work.XXXXXX")"
trap 'rm -rf "$work"' EXIT

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# A CA with its own minimal "openssl ca" setup, so leaf certificates can get any validity period.
make_ca() {
  local name="$1" subject="$2" dir="$work/$1"
  mkdir -p "$dir"
  : > "$dir/index.txt"
  echo 1000 > "$dir/serial"
  newkey "$dir/ca.key"
  openssl req -x509 -new -key "$dir/ca.key" -sha256 -days 3650 -subj "$subject" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$dir/ca.pem" 2>/dev/null
  cat > "$dir/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
dir = $dir
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
EOF
}

# leaf CA NAME SAN START END
leaf() {
  local ca="$1" name="$2" san="$3" start="$4" end="$5" dir="$work/$1"
  newkey "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=${name} test server" -out "$work/$name.csr" 2>/dev/null
  cat > "$work/$name.ext" <<EOF
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
EOF
  openssl ca -batch -config "$dir/ca.cnf" -in "$work/$name.csr" -out "$name.pem" -notext \
    -startdate "$start" -enddate "$end" -extfile "$work/$name.ext" -extensions leaf 2>/dev/null
}

now="$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)"
later="$(date -u -d '+2 years' +%Y%m%d%H%M%SZ)"
next_year="$(date -u -d '+1 year' +%Y%m%d%H%M%SZ)"

make_ca test "/CN=Norvalis test CA"
make_ca rogue "/CN=Untrusted test CA"
cp "$work/test/ca.pem" ca.pem
cp "$work/rogue/ca.pem" untrusted-ca.pem

leaf test server "IP:127.0.0.1,DNS:localhost" "$now" "$later"
leaf test expired "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20200102000000Z
leaf test notyet "IP:127.0.0.1,DNS:localhost" "$next_year" "$later"
leaf test wronghost "DNS:wrong-host.invalid" "$now" "$later"
leaf rogue untrusted "IP:127.0.0.1,DNS:localhost" "$now" "$later"
newkey selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days 730 -subj "/CN=selfsigned test server" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out selfsigned.pem 2>/dev/null
chmod 600 ./*.key
