#!/usr/bin/env bash
# Generates an A1 certificate of real size into DIR (created when missing): a chain like the
# Brazilian public-key infrastructure's, RSA-4096 root, intermediate and issuing CAs with
# policies, CRL and AIA addresses, and an RSA-2048 end-entity with a long subject and the
# CNPJ in an otherName, packed with the three CA certificates as modern PKCS#12:
#   icp-a1.pfx   (password in "senha", no line feed; about 9 KB, about 12 KB in base64)
# Usage: tools/gen-icp-chain.sh DIR
set -euo pipefail
dir=${1:?usage: gen-icp-chain.sh DIR}
mkdir -p "$dir"
cd "$dir"
pass=senha123
printf '%s' "$pass" > senha
days=3650

cat > ca.ext <<'EXT'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
certificatePolicies=2.16.76.1.1.0,2.16.76.1.1.1
crlDistributionPoints=URI:http://acraiz.exemplo.gov.br/LCRacraizv10.crl,URI:http://repositorio.exemplo.br/lcr/acraizv10.crl
EXT
cat > ee.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=clientAuth,emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
certificatePolicies=2.16.76.1.2.1.51
crlDistributionPoints=URI:http://lcr.exemplo.com.br/lcr/ac-emissora-rfb-v5.crl,URI:http://lcr2.exemplo.com.br/lcr/ac-emissora-rfb-v5.crl
authorityInfoAccess=caIssuers;URI:http://www.exemplo.com.br/cadeias/ac-emissora-rfb-v5.p7b
subjectAltName=email:contabilidade@mercearia-exemplo.com.br,otherName:2.16.76.1.3.4;UTF8:01011980123456789010000000000000000000000000000,otherName:2.16.76.1.3.2;UTF8:MARIA DA SILVA SAURO,otherName:2.16.76.1.3.3;UTF8:12345678000195,otherName:2.16.76.1.3.7;UTF8:000000000000
EXT

openssl req -x509 -newkey rsa:4096 -nodes -keyout raiz.key -out raiz.pem -days "$days" -sha512 \
  -subj "/C=BR/O=ICP-Brasil/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=Autoridade Certificadora Raiz Brasileira de Teste v10" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
sign() {  # sign CSR CA-NAME OUT EXTFILE
  openssl x509 -req -in "$1" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$3" -days "$days" -sha512 \
    -extfile "$4" 2>/dev/null
}
openssl req -newkey rsa:4096 -nodes -keyout inter.key -out inter.csr \
  -subj "/C=BR/O=ICP-Brasil/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=AC Secretaria da Receita Federal do Brasil de Teste v4" 2>/dev/null
sign inter.csr raiz inter.pem ca.ext
openssl req -newkey rsa:4096 -nodes -keyout emissora.key -out emissora.csr \
  -subj "/C=BR/O=ICP-Brasil/OU=Secretaria da Receita Federal do Brasil - RFB/CN=AC Emissora Exemplo RFB de Teste v5" 2>/dev/null
sign emissora.csr inter emissora.pem ca.ext
openssl req -newkey rsa:2048 -nodes -keyout a1.key -out a1.csr \
  -subj "/C=BR/O=ICP-Brasil/ST=PR/L=CURITIBA/OU=Secretaria da Receita Federal do Brasil - RFB/OU=RFB e-CNPJ A1/OU=AC Emissora Exemplo RFB de Teste v5/OU=12345678000195/OU=presencial/CN=MERCEARIA BOM PRECO COMERCIO DE ALIMENTOS LTDA:12345678000195" 2>/dev/null
sign a1.csr emissora a1.pem ee.ext
cat emissora.pem inter.pem raiz.pem > cadeia.pem
openssl pkcs12 -export -inkey a1.key -in a1.pem -certfile cadeia.pem -name a1 -passout "pass:$pass" -out icp-a1.pfx
rm -f ./*.csr ./*.ext ./*.srl
