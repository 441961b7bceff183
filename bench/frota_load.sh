#!/usr/bin/env bash
# A fleet on one database: POST /enviar of a 10-item note (every request a new note number)
# through haproxy to one and then two tucano instances that keep their documents in the same
# private PostgreSQL (-store), against the local tax authority (sefaz-local) over mutual TLS,
# with wrk at 16 keep-alive connections. Per row: notes/s, p50 and p99, the instances' CPU per
# note, PostgreSQL's CPU per note, the database's share of the time per note (the execution time
# of every statement, from pg_stat_statements, per note, against the mean latency), the rows and
# commits per note, the bytes the table and its index grew by per note and the WAL per note; then
# the ratio of two instances to one. The database runs with its durable defaults (fsync on, synchronous commit).
#   bench/frota_load.sh [-d SECONDS] [build/tucano [sefaz-local]]
# The table is written to standard output in Markdown. Needs PostgreSQL 15 and haproxy
# (scripts/setup installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dur=20
if [ "${1:-}" = "-d" ]; then dur=$2; shift 2; fi
tucano=$(realpath "${1:-$here/build/tucano}")
sefaz=$(realpath "${2:-$here/build/tools/sefaz-local/sefaz-local}")
pgbin=/usr/lib/postgresql/15/bin
for p in wrk haproxy psql "$pgbin/initdb"; do
  command -v "$p" >/dev/null || { echo "$p ausente: execute scripts/setup" >&2; exit 1; }
done

work=$(mktemp -d /tmp/frota.XXXXXX)
pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  [ -n "${pgpid:-}" ] && kill -INT "$pgpid" 2>/dev/null && wait "$pgpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# The postmaster and its processes (the instances' connections keep theirs open).
pg_ticks() {
  local s p
  s=$(cpu_ticks "$pgpid")
  for p in $(ps -o pid= --ppid "$pgpid"); do s=$((s + $(cpu_ticks "$p" 2>/dev/null || echo 0))); done
  echo "$s"
}

# The database: a private cluster on a Unix socket only (as the postgres user when run as root).
mkdir -p "$work/pg"
como=()
if [ "$(id -u)" = 0 ]; then
  chmod 711 "$work"  # postgres must reach its folder inside
  chown postgres:postgres "$work/pg"
  como=(setpriv --reuid=postgres --regid=postgres --init-groups)
fi
"${como[@]}" "$pgbin/initdb" -D "$work/pg/data" -U tucano --auth=trust -E UTF8 --locale=C --no-instructions \
  >"$work/pg/initdb.log"
"${como[@]}" "$pgbin/postgres" -D "$work/pg/data" -k "$work/pg" -c listen_addresses='' -p 5432 \
  -c shared_preload_libraries=pg_stat_statements -c max_connections=200 >"$work/pg/server.log" 2>&1 &
pgpid=$!
conninfo="host=$work/pg port=5432 user=tucano dbname=tucano"
for _ in $(seq 200); do pg_isready -q -h "$work/pg" -p 5432 && break; sleep 0.05; done
psql -q "host=$work/pg port=5432 user=tucano dbname=postgres" -c 'CREATE DATABASE tucano'
psql -q "$conninfo" -c 'CREATE EXTENSION pg_stat_statements'
sql() { psql -qAt "$conninfo" -c "$1"; }

# The local authority.
"$here/tools/gen-test-certs.sh" "$work/certs" >/dev/null
python3 "$here/bench/nota10.py" >"$work/nota10.xml"
c="$work/certs"
mkdir -p "$work/sefaz"
"$sefaz" -port 0 -cert "$c/server.pem" -key "$c/server.key" -ca "$c/ca.pem" -state "$work/sefaz/estado" \
  -servidores "$work/sefaz/servidores-hom.json" >"$work/sefaz/stdout" 2>"$work/sefaz/stderr" &
pids+=($!)
sport=""
for _ in $(seq 200); do sport=$(head -n1 "$work/sefaz/stdout" 2>/dev/null || true); [ -n "$sport" ] && break; sleep 0.05; done
[ -n "$sport" ] || { echo "sefaz-local não iniciou" >&2; exit 1; }
curl -sf --cacert "$c/ca.pem" --cert "$c/a1.pem" --key "$c/a1.key" -X POST \
  --data '{"CNPJ":"12345678000195","idToken":"000001","CSC":"CSC-0123456789"}' \
  "https://127.0.0.1:$sport/controle/csc" >/dev/null

# Instance i: its own folder with the configuration beside the executable, the shared database.
iniciar_instancia() {
  local i=$1 dir="$work/inst$1" port
  mkdir -p "$dir/config"
  cp "$tucano" "$dir/tucano"
  python3 - "$work" "$dir" <<'PY'
import base64, json, sys, pathlib
work, d = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
cfg = {"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", "QRcode": "2",
               "TokenNFCe": "CSC-0123456789", "IdTokenNFCe": "000001",
               "SenhaCertificado": (work / "certs/senha").read_text(),
               "Certificado": base64.b64encode((work / "certs/a1.pfx").read_bytes()).decode(),
               "ArquivoServidoresHom": str(work / "sefaz/servidores-hom.json"),
               "DiretorioLog": str(d / "log"), "DiretorioXmlDestinatario": str(d / "dest")}}
(d / "config/config.json").write_text(json.dumps(cfg))
PY
  port=$(free_port)
  (cd "$dir" && exec ./tucano -port "$port" -store "$conninfo" >/dev/null 2>"$dir/stderr") &
  echo "$! $port"
}

cat >"$work/enviar.lua" <<LUA
local modelo = io.open("$work/nota10.xml"):read("*a")
local proximo = 0
setup = function(thread) thread:set("id", proximo); proximo = proximo + 1 end
local seq, base = 0, 0
init = function(args) base = tonumber(os.getenv("RODADA")) * 10000000 + id * 1000000 end
request = function()
  seq = seq + 1
  local corpo = modelo:gsub("<nNF>123</nNF>", "<nNF>" .. (base + seq) .. "</nNF>")
  return wrk.format("POST", "/enviar", {["Content-Type"] = "application/xml"}, corpo)
end
LUA

rows=()
declare -A taxa
instancias=()
for n in 1 2; do
  while [ ${#instancias[@]} -lt "$n" ]; do
    read -r ipid iport < <(iniciar_instancia $((${#instancias[@]} + 1)))
    pids+=("$ipid")  # started inside the substitution's subshell: its own list is lost
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$iport/health" >/dev/null && break; sleep 0.1; done
    instancias+=("$ipid:$iport")
  done
  # haproxy in front of the instances of this round.
  hport=$(free_port)
  {
    printf 'global\n  maxconn 1000\ndefaults\n  mode http\n  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n'
    printf 'frontend f\n  bind 127.0.0.1:%s\n  default_backend b\nbackend b\n  balance roundrobin\n' "$hport"
    printf '  option httpchk GET /health\n  retries 2\n  option redispatch\n'
    for k in "${!instancias[@]}"; do printf '  server s%d 127.0.0.1:%s check inter 500ms fall 2 rise 2\n' "$k" "${instancias[$k]#*:}"; done
  } >"$work/haproxy-$n.cfg"
  haproxy -f "$work/haproxy-$n.cfg" -db >"$work/haproxy-$n.log" 2>&1 &
  hpid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$hport/health" >/dev/null && break; sleep 0.1; done
  # One note before measuring (the connection to the authority, the database's pools).
  sed "s|<nNF>123</nNF>|<nNF>$n</nNF>|" "$work/nota10.xml" |
    curl -sf -o /dev/null -X POST --data-binary @- -H 'Content-Type: application/xml' "http://127.0.0.1:$hport/enviar" ||
    { echo "/enviar falhou" >&2; cat "$work"/inst*/stderr >&2; exit 1; }

  sql "SELECT pg_stat_statements_reset()" >/dev/null
  t0=0; for ip in "${instancias[@]}"; do t0=$((t0 + $(cpu_ticks "${ip%%:*}"))); done
  pgt0=$(pg_ticks)
  tam0=$(sql "SELECT pg_total_relation_size('documento')")
  wal0=$(sql "SELECT pg_current_wal_lsn() - '0/0'::pg_lsn")
  tx0=$(sql "SELECT xact_commit FROM pg_stat_database WHERE datname = 'tucano'")
  ins0=$(sql "SELECT n_tup_ins FROM pg_stat_user_tables WHERE relname = 'documento'")
  RODADA=$n wrk -t2 -c16 -d"${dur}s" --latency --timeout 30s -s "$work/enviar.lua" "http://127.0.0.1:$hport/enviar" \
    >"$work/wrk-$n.out" 2>&1 || true
  t1=0; for ip in "${instancias[@]}"; do t1=$((t1 + $(cpu_ticks "${ip%%:*}"))); done
  pgt1=$(pg_ticks)
  tam1=$(sql "SELECT pg_total_relation_size('documento')")
  wal1=$(sql "SELECT pg_current_wal_lsn() - '0/0'::pg_lsn")
  sleep 1  # the server's activity counters are published about once a second
  tx1=$(sql "SELECT xact_commit FROM pg_stat_database WHERE datname = 'tucano'")
  ins1=$(sql "SELECT n_tup_ins FROM pg_stat_user_tables WHERE relname = 'documento'")
  db_ms=$(sql "SELECT coalesce(sum(total_exec_time), 0) FROM pg_stat_statements")
  kill "$hpid"; wait "$hpid" 2>/dev/null || true

  notas=$(awk '/requests in/ {print $1}' "$work/wrk-$n.out")
  rps=$(awk '/^Requests\/sec/ {printf "%.1f", $2}' "$work/wrk-$n.out")
  p50=$(awk '$1=="50%" {print $2}' "$work/wrk-$n.out")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk-$n.out")
  media=$(awk '$1=="Latency" {print $2; exit}' "$work/wrk-$n.out")
  taxa[$n]=$rps
  por_nota() { awk -v v="$1" -v n="${notas:-0}" -v e="$2" 'BEGIN { if (n > 0) printf "%.2f", v / e / n; else print "-" }'; }
  rows+=("| $n | ${notas:-0} | ${rps:-0} | ${p50:--} | ${p99:--} | $(por_nota $(((t1 - t0) * 1000)) "$hz") | $(por_nota $(((pgt1 - pgt0) * 1000)) "$hz") | $(por_nota "$db_ms" 1) / ${media:--} | $(por_nota $((ins1 - ins0)) 1) | $(por_nota $((tx1 - tx0)) 1) | $(por_nota $((tam1 - tam0)) 1) | $(por_nota $((wal1 - wal0)) 1) | $(cut -d' ' -f1-3 /proc/loadavg) |")
done

echo "| instances | notes | notes/s | p50 | p99 | instances' CPU ms/note | PostgreSQL CPU ms/note | database ms/note / mean latency | rows/note | commits/note | table + index bytes/note | WAL bytes/note | load avg |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
awk -v a="${taxa[1]}" -v b="${taxa[2]}" 'BEGIN { if (a > 0) printf "\ntwo instances / one: %.2f\n", b / a }'
