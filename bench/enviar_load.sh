#!/usr/bin/env bash
# POST /enviar end to end against the local tax authority (sefaz-local) on loopback over mutual
# TLS: a 10-item unsigned note (signed, sent, confirmed and stored by the service; every request
# carries a fresh note number) at 1, 4 and 16 keep-alive connections with wrk. Per row: notes/s,
# p50 and p99 latency, the service's own CPU per note (utime + stime of the tucano process from
# /proc/<pid>/stat), the CPU per note of the processes it started (the receipt's browser: every
# descendant's utime + stime, with what the descendants reaped), sefaz-local's CPU per note, how
# many notes were authorised and how many answers were PDFs, and the load average of the machine
# at the end of the run. The answers are counted by outcome: authorised (200 with cStat 100, or a
# PDF), rejected (another 200), unknown (503: the authority's answer was lost and the follow-up did
# not settle it), conflict (409) and other statuses.
#   bench/enviar_load.sh [-d SECONDS] [-c "CONNECTIONS..."] [-r ROUTE]... [-f] [build/tucano [sefaz-local]]
# -r (repeatable, default /enviar) names the routes measured, e.g. -r /enviar -r /processar-nfce
# (the same issue answering the receipt PDF printed by the kept browser); -c the connection
# counts (default "1 4 16"). -f: a faulty mix: about 5 % of the sends meet a fault of the local
# authority (1 % each of a dropped connection after processing, HTTP 500, a SOAP fault, half an
# answer, a lot still in processing); at the end every key the authority authorised is looked up
# among the service's recipient XMLs: none may be there that the authority does not hold, and each
# one missing must have been answered "unknown" (503), never a rejection.
# The table is written to standard output in Markdown.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dur=10
conexoes="1 4 16"
rotas=()
faltoso=0
while [ $# -gt 0 ]; do
  case "$1" in
    -d) dur=$2; shift 2 ;;
    -c) conexoes=$2; shift 2 ;;
    -r) rotas+=("$2"); shift 2 ;;
    -f) faltoso=1; shift ;;
    *) break ;;
  esac
done
[ ${#rotas[@]} -gt 0 ] || rotas=(/enviar)
tucano=$(realpath "${1:-$here/build/tucano}")
sefaz=$(realpath "${2:-$here/build/tools/sefaz-local/sefaz-local}")
command -v wrk >/dev/null || { echo "wrk ausente: execute scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  set +e  # a child's exit status (143 after SIGTERM) must not end the clean-up half-way
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/tools/gen-test-certs.sh" "$work/certs" >/dev/null
python3 "$here/bench/nota10.py" >"$work/nota10.xml"
c="$work/certs"

# The local authority on a free port (printed alone on its first line), with every check on: the
# service stamps the note's time and writes the homologation texts.
mkdir -p "$work/sefaz"
"$sefaz" -port 0 -cert "$c/server.pem" -key "$c/server.key" -ca "$c/ca.pem" -state "$work/sefaz/estado" \
  -servidores "$work/sefaz/servidores-hom.json" \
  >"$work/sefaz/stdout" 2>"$work/sefaz/stderr" &
spid=$!
pids+=("$spid")
sport=""
for _ in $(seq 200); do sport=$(head -n1 "$work/sefaz/stdout" 2>/dev/null || true); [ -n "$sport" ] && break; sleep 0.05; done
[ -n "$sport" ] || { echo "sefaz-local não iniciou" >&2; cat "$work/sefaz/stderr" >&2; exit 1; }
curl -sf --cacert "$c/ca.pem" --cert "$c/a1.pem" --key "$c/a1.key" -X POST \
  --data '{"CNPJ":"12345678000195","idToken":"000001","CSC":"CSC-0123456789"}' \
  "https://127.0.0.1:$sport/controle/csc" >/dev/null

# The service, its configuration file pointing at the local authority.
inst="$work/tucano"
mkdir -p "$inst/config"
cp "$tucano" "$inst/tucano"
python3 - "$work" <<'PY'
import base64, json, sys, pathlib
work = pathlib.Path(sys.argv[1])
pfx = (work / "certs/a1.pfx").read_bytes()
senha = (work / "certs/senha").read_text()
cfg = {"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", "QRcode": "2",
               "TokenNFCe": "CSC-0123456789", "IdTokenNFCe": "000001", "SenhaCertificado": senha,
               "Certificado": base64.b64encode(pfx).decode(),
               "ArquivoServidoresHom": str(work / "sefaz/servidores-hom.json"),
               "DiretorioLog": str(work / "log"), "DiretorioXmlDestinatario": str(work / "dest")}}
(work / "tucano/config/config.json").write_text(json.dumps(cfg))
PY

# Every request a new note: nNF = run * 10^7 + thread * 10^6 + sequence. The answers that are
# PDFs, and the outcomes, are counted and printed at the end ("pdfs N", "DESFECHOS a r u c o").
cat >"$work/enviar.lua" <<LUA
local modelo = io.open("$work/nota10.xml"):read("*a")
local proximo = 0
local threads = {}
setup = function(thread) thread:set("id", proximo); proximo = proximo + 1; table.insert(threads, thread) end
local seq, base = 0, 0
pdfs = 0
init = function(args) base = tonumber(os.getenv("RODADA")) * 10000000 + id * 1000000 end
request = function()
  seq = seq + 1
  local corpo = modelo:gsub("<nNF>123</nNF>", "<nNF>" .. (base + seq) .. "</nNF>")
  return wrk.format("POST", os.getenv("ROTA"), {["Content-Type"] = "application/xml"}, corpo)
end
desfechos = {autorizada = 0, rejeitada = 0, incerta = 0, conflito = 0, outra = 0}
response = function(status, headers, body)
  local pdf = body:sub(1, 4) == "%PDF"
  if pdf then pdfs = pdfs + 1 end
  local d = "outra"
  if status == 200 then
    d = (pdf or body:find("<cStat>100</cStat>", 1, true)) and "autorizada" or "rejeitada"
  elseif status == 503 then d = "incerta"
  elseif status == 409 then d = "conflito" end
  desfechos[d] = desfechos[d] + 1
end
done = function(summary, latency, requests)
  local n = 0
  local total = {autorizada = 0, rejeitada = 0, incerta = 0, conflito = 0, outra = 0}
  for _, t in ipairs(threads) do
    n = n + t:get("pdfs")
    for k, v in pairs(t:get("desfechos")) do total[k] = total[k] + v end
  end
  io.write("pdfs " .. n .. "\n")
  io.write(string.format("DESFECHOS %d %d %d %d %d\n", total.autorizada, total.rejeitada, total.incerta,
    total.conflito, total.outra))
end
LUA

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
(cd "$inst" && exec ./tucano -port "$port" >/dev/null 2>"$inst/stderr") &
tpid=$!
pids+=("$tpid")
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
primeira=$(sed 's|<nNF>123</nNF>|<nNF>1</nNF>|' "$work/nota10.xml" |
  curl -sf -X POST --data-binary @- -H 'Content-Type: application/xml' "http://127.0.0.1:$port/enviar") ||
  { echo "/enviar falhou" >&2; cat "$inst/stderr" >&2; exit 1; }
grep -q '<cStat>100</cStat>' <<<"$primeira" || { echo "nota não autorizada: $primeira" >&2; exit 1; }
if [ "$faltoso" = 1 ]; then
  for falha in derrubar http500 soap-fault malformado lote105; do
    curl -sf --cacert "$c/ca.pem" --cert "$c/a1.pem" --key "$c/a1.key" -X POST --data "$falha" \
      "https://127.0.0.1:$sport/controle/falha?servico=NFeAutorizacao4&chance=1" >/dev/null
  done
fi
# Every other route once before it is measured (the receipt's browser starts on its first print).
aquecer=2
for rota in "${rotas[@]}"; do
  [ "$rota" = /enviar ] && continue
  sed "s|<nNF>123</nNF>|<nNF>$aquecer</nNF>|" "$work/nota10.xml" |
    curl -sf -o /dev/null -X POST --data-binary @- -H 'Content-Type: application/xml' "http://127.0.0.1:$port$rota" ||
    { echo "$rota falhou" >&2; cat "$inst/stderr" >&2; exit 1; }
  aquecer=$((aquecer + 1))
done

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Every descendant of a process: utime + stime + what it reaped (cutime + cstime).
descendants_ticks() {
  python3 - "$1" <<'PY'
import os, sys
root, parent, ticks = int(sys.argv[1]), {}, {}
for p in filter(str.isdigit, os.listdir("/proc")):
    try:
        s = open(f"/proc/{p}/stat").read()
    except OSError:
        continue
    f = s[s.rfind(")") + 2:].split()
    parent[int(p)], ticks[int(p)] = int(f[1]), sum(int(x) for x in f[11:15])
def under(p):
    while p in parent and p != root:
        p = parent[p]
    return p == root
print(sum(t for p, t in ticks.items() if p != root and under(p)))
PY
}
autorizadas() { find "$work/dest" -name '*-nfce.xml' 2>/dev/null | wc -l; }

rows=()
rodada=0
for rota in "${rotas[@]}"; do
for conns in $conexoes; do
  rodada=$((rodada + 1))
  threads=2
  [ "$conns" -lt 2 ] && threads=1
  t0=$(cpu_ticks "$tpid"); d0=$(descendants_ticks "$tpid"); s0=$(cpu_ticks "$spid"); a0=$(autorizadas)
  ROTA=$rota RODADA=$rodada wrk -t"$threads" -c"$conns" -d"${dur}s" --latency --timeout 30s -s "$work/enviar.lua" \
    "http://127.0.0.1:$port$rota" >"$work/wrk.out" 2>&1 || true
  cp "$work/wrk.out" "$work/wrk-$rodada.out"
  t1=$(cpu_ticks "$tpid"); d1=$(descendants_ticks "$tpid"); s1=$(cpu_ticks "$spid"); a1=$(autorizadas)
  n=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  rps=$(awk '/^Requests\/sec/ {printf "%.1f", $2}' "$work/wrk.out")
  p50=$(awk '$1=="50%" {print $2}' "$work/wrk.out")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk.out")
  pdfs=$(awk '$1=="pdfs" {print $2}' "$work/wrk.out")
  erros=$(awk '/Socket errors/ {sub(/^ +/, ""); printf "%s; ", $0}' "$work/wrk.out")
  read -r _ d_aut d_rej d_inc d_con d_out < <(grep '^DESFECHOS' "$work/wrk.out" || echo "DESFECHOS - - - - -")
  carga=$(cut -d' ' -f1-3 /proc/loadavg)
  ms() { awk -v d="$1" -v n="${n:-0}" -v hz="$hz" 'BEGIN { if (n > 0) printf "%.2f", d * 1000 / hz / n; else print "-" }'; }
  rows+=("| $rota | $conns | ${n:-0} | ${rps:-0} | ${p50:--} | ${p99:--} | $(ms $((t1 - t0))) | $(ms $((d1 - d0))) | $(ms $((s1 - s0))) | $((a1 - a0)) | ${pdfs:-0} | $d_aut / $d_rej / $d_inc / $d_con / $d_out | $carga | ${erros} |")
done
done

echo "| route | connections | notes | notes/s | p50 | p99 | tucano CPU ms/note | its children's CPU ms/note | sefaz-local CPU ms/note | recipient XMLs stored | PDF answers | authorised / rejected / unknown (503) / conflict (409) / other | load avg (1/5/15 min) | errors |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"

if [ "$faltoso" = 1 ]; then
  # Every key the authority holds against the service's recipient XMLs.
  sleep 1
  na_sefaz=$(find "$work/sefaz/estado/nfe" -name '*.json' -printf '%f\n' | sed 's/\.json$//' | sort)
  no_servico=$(find "$work/dest" -name '*-nfce.xml' -printf '%f\n' | sed 's/-nfce\.xml$//' | sort -u)
  so_servico=$(comm -13 <(echo "$na_sefaz") <(echo "$no_servico") | grep -c . || true)
  so_sefaz=$(comm -23 <(echo "$na_sefaz") <(echo "$no_servico") | grep -c . || true)
  incertas=$(grep -h '^DESFECHOS' "$work"/wrk-*.out 2>/dev/null | awk '{n += $4} END {print n + 0}')
  echo
  echo "authorised at the authority: $(echo "$na_sefaz" | grep -c .); with a recipient XML: $(echo "$no_servico" | grep -c .);" \
    "recipient XML without the authority's authorisation: $so_servico; authorised without a recipient XML: $so_sefaz" \
    "(answers 'unknown': $incertas)"
  [ "$so_servico" -eq 0 ] && [ "$so_sefaz" -le "$incertas" ] || { echo "INCONSISTENTE" >&2; exit 1; }
fi
