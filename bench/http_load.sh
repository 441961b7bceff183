#!/usr/bin/env bash
# HTTP load on running servers with wrk: GET /health and POST /assinar (a 10-item note,
# configuration and certificate in memory) at 1, 16 and 256 keep-alive connections
# (requests/s, p50 and p99 latency), then the resident memory idle and with 1,000 idle
# keep-alive connections (and how long a new client's GET /health takes meanwhile).
# Several builds may be measured in the same run, e.g. the current one beside an older one:
#   bench/http_load.sh [-d SECONDS] novo=build/tucano antigo=/path/to/old/build/tucano
# The table is written to standard output in Markdown.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dur=5
if [ "${1:-}" = "-d" ]; then dur=$2; shift 2; fi
[ $# -gt 0 ] || set -- "novo=$here/build/tucano"
command -v wrk >/dev/null || { echo "wrk ausente: execute scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  set +e  # the server's exit status (143 after SIGTERM) must not end the clean-up half-way
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The test certificate (RSA-2048) and the note, shared by every build measured.
"$here/tools/gen-test-certs.sh" "$work/certs" >/dev/null
python3 "$here/bench/nota10.py" >"$work/nota10.xml"
python3 - "$work" <<'PY'
import base64, json, sys, pathlib
work = pathlib.Path(sys.argv[1])
pfx = (work / "certs/a1.pfx").read_bytes()
senha = (work / "certs/senha").read_text()
cfg = {"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2",
               "TokenNFCe": "CSC-0123456789", "IdTokenNFCe": "000001", "SenhaCertificado": senha,
               "Certificado": base64.b64encode(pfx).decode()}}
(work / "config.json").write_text(json.dumps(cfg))
(work / "assinar.lua").write_text(
    'wrk.method = "POST"\n'
    f'wrk.body = io.open("{work}/nota10.xml"):read("*a")\n'
    'wrk.headers["Content-Type"] = "application/xml"\n')
PY

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# "requests/s p50 p99" of one wrk run (latencies as wrk prints them).
load() {  # URL CONNECTIONS [LUA]
  local threads=2
  [ "$2" -lt 2 ] && threads=1
  local args=(-t"$threads" -c"$2" -d"${dur}s" --latency --timeout 30s)
  [ -n "${3:-}" ] && args+=(-s "$3")
  wrk "${args[@]}" "$1" >"$work/wrk.out" 2>&1 || true
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec/ {printf "%.0f", $2}' "$work/wrk.out")
  p50=$(awk '$1=="50%" {print $2}' "$work/wrk.out")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk.out")
  errors=$(awk '/Non-2xx|Socket errors/ {sub(/^ +/, ""); printf "%s; ", $0}' "$work/wrk.out")
  echo "${rps:-0} ${p50:--} ${p99:--} ${errors}"
}

# Opens 1,000 keep-alive connections that each send one GET /health and then stay open;
# prints the server's RSS with them open and a new client's GET /health time meanwhile.
idle_connections() {  # PORT PID
  python3 - "$1" "$2" <<'PY'
import socket, sys, time, resource
port, pid = int(sys.argv[1]), sys.argv[2]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    conns.append(s)
time.sleep(2)
rss = [l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS")][0]
t0 = time.monotonic()
c = socket.create_connection(("127.0.0.1", port))
c.settimeout(60)
c.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
try:
    ok = c.recv(100).startswith(b"HTTP/1.1 200")
except OSError:
    ok = False
ms = (time.monotonic() - t0) * 1000
print(rss, f"{ms:.1f}ms" if ok else "sem resposta em 60 s")
PY
}

results=()
for alvo in "$@"; do
  name=${alvo%%=*}
  bin=$(cd "$(dirname "${alvo#*=}")" && pwd)/$(basename "${alvo#*=}")
  inst="$work/$name"
  mkdir -p "$inst/config"
  cp "$bin" "$inst/tucano"
  cp "$work/config.json" "$inst/config/config.json"
  port=$(free_port)
  (cd "$inst" && exec ./tucano -port "$port" >/dev/null 2>"$inst/stderr") &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  curl -sf -X POST --data-binary @"$work/nota10.xml" -H 'Content-Type: application/xml' \
    "http://127.0.0.1:$port/assinar" >/dev/null || { echo "$name: /assinar falhou" >&2; cat "$inst/stderr" >&2; exit 1; }
  idle=$(rss_kb "$pid")
  for c in 1 16 256; do
    results+=("| $name | GET /health | $c | $(load "http://127.0.0.1:$port/health" "$c" | awk '{printf "%s | %s | %s | %s", $1, $2, $3, (NF >= 4 ? substr($0, index($0, $4)) : "")}') |")
  done
  for c in 1 16 256; do
    results+=("| $name | POST /assinar | $c | $(load "http://127.0.0.1:$port/assinar" "$c" "$work/assinar.lua" | awk '{printf "%s | %s | %s | %s", $1, $2, $3, (NF >= 4 ? substr($0, index($0, $4)) : "")}') |")
  done
  read -r busy health < <(idle_connections "$port" "$pid")
  results+=("| $name | RSS | ocioso $((idle / 1024)) MB; com 1.000 conexões ociosas $((busy / 1024)) MB (+$(((busy - idle) / 1024)) MB) | GET /health novo: $health | | | |")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done

echo "| build | request | connections | req/s | p50 | p99 | errors |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
