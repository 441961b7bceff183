#!/usr/bin/env bash
# Generates the certificates the tests use, into DIR (created when missing):
#   ca.key, ca.pem            test certificate authority
#   a1.key, a1.pem            A1 end-entity certificate; its subject carries the CNPJ 12345678000195
#   a1.pfx                    the A1 as modern PKCS#12 (AES-256, MAC SHA-256), with the CA
#   a1-legacy.pfx             the same as -legacy PKCS#12 (RC2/3DES, MAC SHA-1)
#   a1-ber.pfx                a1-legacy.pfx re-encoded in BER with indefinite lengths
#   ec.pfx                    a PKCS#12 with an EC key (not usable for signing here)
#   alfa.key, alfa.pem        A1 of an issuer with an alphanumeric CNPJ, 12ABC34501DE35
#   alfa.pfx                  that A1 as PKCS#12, with the CA
#   server.key, server.pem    server certificate for localhost / 127.0.0.1 / 127.0.0.2
# The password of every .pfx is in the file "senha" (no line feed).
# Usage: tools/gen-test-certs.sh DIR
set -euo pipefail
dir=${1:?usage: gen-test-certs.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cd "$dir"
pass=senha123
printf '%s' "$pass" > senha
days=3650

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days "$days" -sha256 \
  -subj "/C=BR/O=Tucano Teste/CN=AC Tucano Teste" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

cat > ee.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=clientAuth,emailProtection
EXT
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2
EXT

openssl req -newkey rsa:2048 -nodes -keyout a1.key -out a1.csr \
  -subj "/C=BR/ST=PR/L=CURITIBA/O=ICP-Brasil/OU=Certificado PJ A1/CN=EMPRESA TESTE LTDA:12345678000195" 2>/dev/null
openssl x509 -req -in a1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out a1.pem -days "$days" \
  -sha256 -extfile ee.ext 2>/dev/null

openssl req -newkey rsa:2048 -nodes -keyout alfa.key -out alfa.csr \
  -subj "/C=BR/ST=SP/L=SAO PAULO/O=ICP-Brasil/OU=Certificado PJ A1/CN=EMPRESA ALFA LTDA:12ABC34501DE35" 2>/dev/null
openssl x509 -req -in alfa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out alfa.pem -days "$days" \
  -sha256 -extfile ee.ext 2>/dev/null

openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days "$days" \
  -sha256 -extfile server.ext 2>/dev/null

openssl pkcs12 -export -inkey a1.key -in a1.pem -certfile ca.pem -name a1 -passout "pass:$pass" -out a1.pfx
openssl pkcs12 -export -inkey alfa.key -in alfa.pem -certfile ca.pem -name alfa -passout "pass:$pass" -out alfa.pfx
openssl pkcs12 -export -legacy -inkey a1.key -in a1.pem -certfile ca.pem -name a1 -passout "pass:$pass" \
  -out a1-legacy.pfx
python3 "$here/ber_encode.py" a1-legacy.pfx a1-ber.pfx

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem \
  -days "$days" -subj "/C=BR/O=Tucano Teste/CN=EMPRESA EC:12345678000195" 2>/dev/null
openssl pkcs12 -export -inkey ec.key -in ec.pem -passout "pass:$pass" -out ec.pfx

rm -f a1.csr alfa.csr server.csr ee.ext server.ext ca.srl
