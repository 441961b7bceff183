#!/usr/bin/env bash
# Kill -9 trial: the service is killed at a random moment of POST /enviar or POST /cancelar
# (the local authority answers 0–400 ms late, the kill lands 0–500 ms after the request left),
# then started again. After each restart:
#   - no temporary file is left under the storage roots (the start removes them);
#   - no stored file changed: every name written before still holds the same bytes;
#   - every note the authority holds authorised is recovered: /gerarxmldestinatario finds its
#     stored attempt (same digVal) and answers 200.
#   bench/kill9_trial.sh [-n RUNS] [build/tucano [build/tools/sefaz-local/sefaz-local]]
# Prints one line per run and a summary; exits 1 when a check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=50
if [ "${1:-}" = "-n" ]; then runs=$2; shift 2; fi
tucano=$(realpath "${1:-$here/build/tucano}")
sefaz=$(realpath "${2:-$here/build/tools/sefaz-local/sefaz-local}")

work=$(mktemp -d)
pids=()
tpid=""
cleanup() {
  set +e
  for p in "${pids[@]}" $tpid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/tools/gen-test-certs.sh" "$work/certs" >/dev/null
c="$work/certs"
mkdir -p "$work/sefaz"
"$sefaz" -port 0 -cert "$c/server.pem" -key "$c/server.key" -ca "$c/ca.pem" -state "$work/sefaz/estado" \
  -servidores "$work/sefaz/servidores-hom.json" >"$work/sefaz/stdout" 2>"$work/sefaz/stderr" &
pids+=("$!")
sport=""
for _ in $(seq 200); do sport=$(head -n1 "$work/sefaz/stdout" 2>/dev/null || true); [ -n "$sport" ] && break; sleep 0.05; done
[ -n "$sport" ] || { echo "sefaz-local não iniciou" >&2; exit 1; }
controle() { curl -sf --cacert "$c/ca.pem" --cert "$c/a1.pem" --key "$c/a1.key" -X "$1" --data "$3" \
  "https://127.0.0.1:$sport$2" >/dev/null; }
controle POST /controle/csc '{"CNPJ":"12345678000195","idToken":"000001","CSC":"CSC-0123456789"}'

inst="$work/tucano"
mkdir -p "$inst/config"
cp "$tucano" "$inst/tucano"
python3 - "$work" <<'PY'
import base64, json, sys, pathlib
work = pathlib.Path(sys.argv[1])
cfg = {"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", "QRcode": "2",
               "TokenNFCe": "CSC-0123456789", "IdTokenNFCe": "000001",
               "SenhaCertificado": (work / "certs/senha").read_text(),
               "Certificado": base64.b64encode((work / "certs/a1.pfx").read_bytes()).decode(),
               "ArquivoServidoresHom": str(work / "sefaz/servidores-hom.json"),
               "TemplateNFCeHTML": "/nao/existe.html",
               "DiretorioLog": str(work / "log"), "DiretorioXmlDestinatario": str(work / "dest")}}
(work / "tucano/config/config.json").write_text(json.dumps(cfg))
PY
nota() { sed "s|<nNF>123</nNF>|<nNF>$1</nNF>|" "$here/tests/data/nfce_sample_infnfe.xml"; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
iniciar() {
  (cd "$inst" && exec ./tucano -port "$port" >/dev/null 2>>"$inst/stderr") &
  tpid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && return; sleep 0.05; done
  echo "o serviço não iniciou" >&2; exit 1
}
api() { curl -s -o "$work/resposta" -w '%{http_code}' -X POST "$@" "http://127.0.0.1:$port$caminho"; }

# The stored files and their digests, to see that none is ever rewritten.
declare -A vistos
conferir_guardados() {
  local ok=0
  while IFS= read -r -d '' f; do
    local h; h=$(sha256sum "$f" | cut -d' ' -f1)
    if [ -n "${vistos[$f]:-}" ] && [ "${vistos[$f]}" != "$h" ]; then echo "  REESCRITO: $f" >&2; ok=1; fi
    vistos[$f]=$h
  done < <(find "$work/log" "$work/dest" -type f -print0 2>/dev/null)
  return $ok
}

falhas=0
autorizadas=()
iniciar
for run in $(seq "$runs"); do
  atraso=$((RANDOM % 400))
  espera=$(awk -v r=$RANDOM 'BEGIN { printf "%.3f", (r % 500) / 1000 }')
  if [ $((run % 3)) -eq 0 ] && [ ${#autorizadas[@]} -gt 0 ]; then
    op=cancelar
    alvo=${autorizadas[0]}
    controle POST "/controle/falha?vezes=1&servico=NFeRecepcaoEvento4" "atraso=$atraso"
    chave=${alvo%% *} nprot=${alvo##* }
    curl -s -o /dev/null -X POST -H "chave: $chave" -H "protocolo: $nprot" \
      -H "justificativa: Venda desfeita no teste de queda" "http://127.0.0.1:$port/cancelar" &
    autorizadas=("${autorizadas[@]:1}")
  else
    op=enviar
    controle POST "/controle/falha?vezes=1&servico=NFeAutorizacao4" "atraso=$atraso"
    nota $((1000 + run)) | curl -s -o /dev/null -X POST --data-binary @- -H 'Content-Type: application/xml' \
      "http://127.0.0.1:$port/enviar" &
  fi
  cliente=$!
  sleep "$espera"
  kill -9 "$tpid" 2>/dev/null || true
  wait "$tpid" 2>/dev/null || true
  wait "$cliente" 2>/dev/null || true
  controle DELETE /controle/falha ""
  iniciar

  estado=ok
  restos=$({ find "$work/log" "$work/dest" -name '*.tmp-*' 2>/dev/null || true; } | wc -l)
  [ "$restos" -eq 0 ] || { echo "  $restos arquivo(s) temporário(s) depois do reinício" >&2; estado=FALHA; }
  conferir_guardados || estado=FALHA
  # Every note whose send was stored: what the authority holds, and the proof of it.
  for env in "$work"/log/12345678000195/*-env.xml; do
    [ -e "$env" ] || continue
    chave=$(basename "$env" -env.xml)
    [ ${#chave} -eq 44 ] || continue  # <chave>-canc-env.xml is the cancellation's
    caminho=/consultar
    st=$(api -H "chave: $chave")
    [ "$st" = 200 ] || { echo "  /consultar $chave: $st" >&2; estado=FALHA; continue; }
    cstat=$(grep -o '<cStat>[0-9]*</cStat>' "$work/resposta" | head -1 | tr -dc 0-9)
    if [ "$cstat" = 100 ]; then
      caminho=/gerarxmldestinatario
      st=$(api -H "chave: $chave")
      [ "$st" = 200 ] || { echo "  $chave autorizada e sem prova: $st $(cat "$work/resposta")" >&2; estado=FALHA; }
      nprot=$(grep -o '<nProt>[0-9]*</nProt>' "$work/resposta" | head -1 | tr -dc 0-9)
      case " ${autorizadas[*]} " in *" $chave "*) ;; *) [ -n "$nprot" ] && autorizadas+=("$chave $nprot");; esac
    fi
  done
  # Keep the list of notes to cancel unique by key.
  mapfile -t autorizadas < <(printf '%s\n' "${autorizadas[@]}" | awk 'NF && !seen[$1]++')
  [ "$estado" = ok ] || falhas=$((falhas + 1))
  printf 'rodada %2d: %-8s atraso %3d ms, queda após %s s: %s\n' "$run" "$op" "$atraso" "$espera" "$estado"
done
removidos=$(grep -c 'Arquivo temporário removido' "$inst/stderr" || true)
echo "rodadas: $runs, falhas: $falhas, temporários removidos ao iniciar: $removidos"
[ "$falhas" -eq 0 ]
