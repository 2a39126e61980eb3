#!/usr/bin/env bash
# Makes the signature tests' fixtures in OUT: a test CA (ca.pem) with a CRL
# (crl.pem) in crls/, code-signing leaves issued by it, one of them revoked,
# a self-signed code-signing certificate the CA does not know, and a tiny PE
# program (tiny.exe).
#   make_signing_fixtures.sh OUT
set -euo pipefail
out="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$out/ca/new" "$out/crls"
cd "$out"
: > ca/index.txt
echo 1000 > ca/serial
echo 1000 > ca/crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = $out/ca
database = \$dir/index.txt
serial = \$dir/serial
crlnumber = \$dir/crlnumber
new_certs_dir = \$dir/new
certificate = $out/ca.pem
private_key = $out/ca.key
default_md = sha256
default_days = 3650
default_crl_days = 3650
policy = any_policy
x509_extensions = code_signing
unique_subject = no
utf8 = yes
[any_policy]
commonName = supplied
[code_signing]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Kestov Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
leaf() {  # leaf FILE-STEM "COMMON NAME"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  openssl ca -batch -config ca.cnf -in "$1.csr" -out "$1.pem" -notext -preserveDN 2>/dev/null
}
leaf good "Kestov"
leaf full "Kestov Corporation"
leaf lower "kestov"
leaf trailing "Kestov "
leaf revoked "Kestov"
openssl ca -config ca.cnf -revoke revoked.pem 2>/dev/null
openssl ca -config ca.cnf -gencrl -out crls/crl.pem 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout stranger.key -out stranger.pem -days 3650 -subj "/CN=Kestov" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" 2>/dev/null
python3 "$here/make_tiny_pe.py" tiny.exe
