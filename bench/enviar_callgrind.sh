#!/usr/bin/env bash
# POST /enviar counted in instructions, which do not depend on the machine's load: the service
# runs under callgrind against sefaz-local on loopback; after 3 warm-up notes the counters are
# zeroed, N 10-item notes are sent one after another, and the counts are dumped. Prints the
# instructions per note and, per note, those of the main steps (signing, sending, parsing).
# CALLGRIND_KEEP=FILE keeps the dump for callgrind_annotate.
#   bench/enviar_callgrind.sh [-n NOTES] [build/tucano [build/tools/sefaz-local/sefaz-local]]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
n=20
if [ "${1:-}" = "-n" ]; then n=$2; shift 2; fi
tucano=$(realpath "${1:-$here/build/tucano}")
sefaz=$(realpath "${2:-$here/build/tools/sefaz-local/sefaz-local}")
command -v valgrind >/dev/null || { echo "valgrind ausente" >&2; exit 1; }
work=$(mktemp -d); pids=()
out="$work/callgrind.out"
cleanup() { set +e; for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
"$here/tools/gen-test-certs.sh" "$work/certs" >/dev/null
python3 "$here/bench/nota10.py" >"$work/nota10.xml"
c="$work/certs"; mkdir -p "$work/sefaz"
"$sefaz" -port 0 -cert "$c/server.pem" -key "$c/server.key" -ca "$c/ca.pem" -state "$work/sefaz/estado" \
  -servidores "$work/sefaz/servidores-hom.json" >"$work/sefaz/stdout" 2>"$work/sefaz/stderr" &
pids+=($!)
sport=""; for _ in $(seq 200); do sport=$(head -n1 "$work/sefaz/stdout" 2>/dev/null || true); [ -n "$sport" ] && break; sleep 0.05; done
curl -sf --cacert "$c/ca.pem" --cert "$c/a1.pem" --key "$c/a1.key" -X POST \
  --data '{"CNPJ":"12345678000195","idToken":"000001","CSC":"CSC-0123456789"}' "https://127.0.0.1:$sport/controle/csc" >/dev/null
inst="$work/tucano"; mkdir -p "$inst/config"; cp "$tucano" "$inst/tucano"
python3 - "$work" <<'PY'
import base64, json, sys, pathlib
work = pathlib.Path(sys.argv[1])
pfx = (work / "certs/a1.pfx").read_bytes(); senha = (work / "certs/senha").read_text()
cfg = {"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", "QRcode": "2",
               "TokenNFCe": "CSC-0123456789", "IdTokenNFCe": "000001", "SenhaCertificado": senha,
               "Certificado": base64.b64encode(pfx).decode(),
               "ArquivoServidoresHom": str(work / "sefaz/servidores-hom.json"),
               "DiretorioLog": str(work / "log"), "DiretorioXmlDestinatario": str(work / "dest")}}
(work / "tucano/config/config.json").write_text(json.dumps(cfg))
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$inst" && exec valgrind --tool=callgrind --callgrind-out-file="$out" --dump-instr=no ./tucano -port "$port" >/dev/null 2>"$inst/stderr") &
vpid=$!
pids+=("$vpid")
for _ in $(seq 600); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.2; done
enviar() { sed "s|<nNF>123</nNF>|<nNF>$1</nNF>|" "$work/nota10.xml" | curl -sf -m 120 -X POST --data-binary @- -H 'Content-Type: application/xml' "http://127.0.0.1:$port/enviar" | grep -c '<cStat>100</cStat>' || true; }
for i in 1 2 3; do enviar $i >/dev/null; done
callgrind_control -z "$vpid" >/dev/null
ok=0; for i in $(seq 10 $((9 + n))); do r=$(enviar "$i"); ok=$((ok + r)); done
callgrind_control -d "$vpid" >/dev/null
for _ in $(seq 50); do ls "$out".* >/dev/null 2>&1 && break; sleep 0.2; done
dump=$(ls "$out".* | head -n1)
total=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
echo "notes: $n (authorised: $ok); instructions: $total; per note: $((total / n))"
[ -n "${CALLGRIND_KEEP:-}" ] && cp "$dump" "$CALLGRIND_KEEP"
# "1,234 (5.6%)  file:function [object]" → millions per note and the function's name.
per_note() {
  grep -E '^ *[0-9,]+ \(' | awk -v n="$n" '{ v = $1; gsub(",", "", v); $1 = ""; $2 = ""; sub(/^ +/, "");
    sub(/^[^:]*:/, ""); sub(/\(.*/, ""); printf "%8.2f  %s\n", v / n / 1e6, substr($0, 1, 110) }'
}
echo "inclusive, millions of instructions per note:"
callgrind_annotate --inclusive=yes "$dump" 2>/dev/null |
  grep -E ":(curl_easy_perform|tucano::services::AssinarXML|tucano::services::EnviaXML|tucano::services::Consultar|tucano::function::SaveXmlLog|tucano::function::SaveXMLDestinatario|RSA_sign|SSL_do_handshake|RSA_verify|EVP_DigestVerify|xmlParseDocument|PEM_read_bio_X509|X509_STORE_add_cert)[ (]" |
  per_note | sort -rn | awk '!seen[$2]++' | head -n 14
