#!/usr/bin/env bash
# Where GET /health's time goes: for each build given, wrk at 1, 16 and 256 keep-alive
# connections, with the service's own CPU per request and thread switches per request (all its
# threads, voluntary and involuntary, from /proc) and the load average at the end of each run.
#   bench/http_handoff.sh [-d SECONDS] novo=build/tucano antigo=/path/to/old/tucano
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
  set +e
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {s += $2} END {print s}'; }
tick=$(getconf CLK_TCK)

echo "| build | connections | req/s | p50 | p99 | CPU/request | thread switches/request | load |"
echo "|---|---|---|---|---|---|---|---|"
for alvo in "$@"; do
  name=${alvo%%=*}
  inst="$work/$name"
  mkdir -p "$inst"
  cp "${alvo#*=}" "$inst/tucano"
  port=$(free_port)
  (cd "$inst" && exec ./tucano -listen 127.0.0.1 -port "$port" >/dev/null 2>"$inst/stderr") &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  for c in 1 16 256; do
    threads=2
    [ "$c" -lt 2 ] && threads=1
    cpu0=$(cpu_ticks "$pid") sw0=$(switches "$pid")
    wrk -t"$threads" -c"$c" -d"${dur}s" --latency --timeout 30s "http://127.0.0.1:$port/health" >"$work/wrk.out" 2>&1 || true
    cpu1=$(cpu_ticks "$pid") sw1=$(switches "$pid")
    awk -v name="$name" -v c="$c" -v cpu=$((cpu1 - cpu0)) -v sw=$((sw1 - sw0)) -v tick="$tick" \
        -v load="$(cut -d' ' -f1 /proc/loadavg)" '
      /requests in/ {n = $1}
      /^Requests\/sec/ {rps = $2}
      $1 == "50%" {p50 = $2}
      $1 == "99%" {p99 = $2}
      END {printf "| %s | %s | %.0f | %s | %s | %.1f µs | %.2f | %s |\n", name, c, rps, p50, p99,
                  n ? cpu / tick / n * 1e6 : 0, n ? sw / n : 0, load}' "$work/wrk.out"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done
