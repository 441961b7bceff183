#!/usr/bin/env python3
"""Soak of the service with its background sender against the local tax authority.

Mixed traffic (/enviar, /processar-nfce, /consultar, /cancelar) from 32 connections for DURATION
seconds (default 1200, 20 minutes); about 5 % of the exchanges with the authority are faulted (a
one-shot fault of sefaz-local: dropped connection, HTTP 500, 105 pending, a late answer, a paused
service), and the authority is out twice (black hole on every service) for DURATION/20 seconds
each (a minute in the full run). A sale whose /enviar answers 503 is issued again offline
(tpEmis 9, a new number), as a shop would. Afterwards the queue is left to drain (GET /pendentes
empty) and the script prints the requests served, the outcomes by kind, the service's RSS and
open descriptors at start, middle and end, and checks that every key the authority authorised
has exactly one recipient XML and its send log, that no sale number was authorised twice and
that every stored contingency note was authorised.

    bench/fila_soak.py [DURATION] [build/tucano [build/tools/sefaz-local/sefaz-local]]

Exits 1 when a check fails or the service died.
"""
import collections
import datetime
import http.client
import json
import os
import pathlib
import random
import re
import sys
import threading
import time

from servico_local import CNPJ, HERE, Ambiente

CONEXOES = 32


def main():
    dur = int(sys.argv[1]) if len(sys.argv) > 1 else 1200
    tucano = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else HERE / "build/tucano").resolve()
    sefaz = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else HERE / "build/tools/sefaz-local/sefaz-local").resolve()
    with Ambiente("fila-soak-") as amb:
        return rodar(dur, tucano, sefaz, amb)


def rodar(dur, tucano, sefaz_exe, amb):
    work = amb.work
    sefaz = amb.sefaz(sefaz_exe)
    if sefaz is None:
        print("sefaz-local não iniciou", file=sys.stderr)
        return 1
    controle = sefaz.controle
    tp, port = amb.tucano(tucano, ["-fila-intervalo", "5s", "-fila-espera-maxima", "30s", "-sefaz-send-timeout",
                                   "5", "-sefaz-query-timeout", "5", "-sefaz-probe-interval", "5"])
    if tp is None:
        print("o serviço não iniciou", file=sys.stderr)
        return 1

    def medida():
        rss = 0
        for linha in open(f"/proc/{tp.pid}/status"):
            if linha.startswith("VmRSS:"):
                rss = int(linha.split()[1])
        return rss, len(os.listdir(f"/proc/{tp.pid}/fd"))

    amostra = open(HERE / "tests/data/nfce_sample_infnfe.xml").read()
    numero = [1000]
    num_mu = threading.Lock()

    def nota(offline):
        with num_mu:
            numero[0] += 1
            n = numero[0]
        agora = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=3)).strftime(
            "%Y-%m-%dT%H:%M:%S-03:00")
        x = re.sub(r"<dhEmi>[^<]*</dhEmi>", f"<dhEmi>{agora}</dhEmi>", amostra, count=1)
        x = x.replace("<nNF>123</nNF>", f"<nNF>{n}</nNF>")
        if offline:
            x = x.replace("<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>")
        return x

    resultados = collections.Counter()
    res_mu = threading.Lock()
    autorizadas = []  # (chave, nProt) answered to the point of sale
    fim = time.monotonic() + dur
    quedas = [(dur * 0.25, dur / 20), (dur * 0.6, dur / 20)]
    falhas_raras = ["derrubar", "http500", "lote105", "atraso=3000", "paralisado"]
    servidos = [0]
    em_queda = threading.Event()  # no one-shot fault is programmed over an outage

    def contar(tipo, status):
        with res_mu:
            resultados[f"{tipo} {status}"] += 1
            servidos[0] += 1

    def trabalhador(semente):
        rnd = random.Random(semente)
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

        def post(caminho, corpo="", cab=None):
            nonlocal c
            try:
                c.request("POST", caminho, corpo.encode(), {"Content-Type": "application/xml", **(cab or {})})
                r = c.getresponse()
                return r.status, r.read().decode("utf-8", "replace")
            except (OSError, http.client.HTTPException):
                c.close()
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                return 0, ""

        while time.monotonic() < fim:
            if rnd.random() < 0.05 and not em_queda.is_set():
                try:
                    controle("POST", f"/controle/falha?vezes=1", rnd.choice(falhas_raras))
                except OSError:
                    pass
            x = rnd.random()
            if x < 0.45:
                st, corpo = post("/enviar", nota(False))
                contar("enviar", st)
                if st == 200:
                    m = re.search(r"<chNFe>(\w{44})</chNFe>.*?<nProt>(\d+)</nProt>.*?<cStat>100</cStat>", corpo)
                    if m:
                        with res_mu:
                            autorizadas.append((m.group(1), m.group(2)))
                elif st == 503:
                    st2, _ = post("/enviar", nota(True))
                    contar("enviar-contingencia", st2)
            elif x < 0.65:
                st, _ = post("/processar-nfce", nota(False))
                contar("processar-nfce", st)
                if st == 503:
                    st2, _ = post("/enviar", nota(True))
                    contar("enviar-contingencia", st2)
            elif x < 0.9:
                with res_mu:
                    alvo = rnd.choice(autorizadas)[0] if autorizadas else None
                if alvo:
                    st, _ = post("/consultar", "", {"chave": alvo})
                    contar("consultar", st)
            else:
                with res_mu:
                    alvo = autorizadas.pop(rnd.randrange(len(autorizadas))) if autorizadas else None
                if alvo:
                    st, _ = post("/cancelar", "", {"chave": alvo[0], "protocolo": alvo[1],
                                                   "justificativa": "Venda desfeita no teste de resistencia"})
                    contar("cancelar", st)

    medidas = {"início": medida()}
    t0 = time.monotonic()
    ws = [threading.Thread(target=trabalhador, args=(i,)) for i in range(CONEXOES)]
    for w in ws:
        w.start()
    meio_feito = False
    for inicio, duracao in quedas:
        while time.monotonic() - t0 < inicio:
            time.sleep(0.5)
            if not meio_feito and time.monotonic() - t0 >= dur / 2:
                medidas["meio"] = medida()
                meio_feito = True
        em_queda.set()
        controle("POST", "/controle/falha", "buraco-negro")
        print(f"queda da SEFAZ em {time.monotonic() - t0:.0f} s por {duracao:.0f} s", flush=True)
        time.sleep(duracao)
        controle("DELETE", "/controle/falha")
        em_queda.clear()
    while time.monotonic() - t0 < dur:
        time.sleep(0.5)
        if not meio_feito and time.monotonic() - t0 >= dur / 2:
            medidas["meio"] = medida()
            meio_feito = True
    for w in ws:
        w.join()
    controle("DELETE", "/controle/falha")

    # The queue drains by itself.
    t1 = time.monotonic()
    pendentes = None
    while time.monotonic() - t1 < 600:
        try:
            t2 = time.monotonic()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
            c.request("GET", "/pendentes")
            pendentes = json.loads(c.getresponse().read())
            print(f"GET /pendentes: {len(pendentes)} item(ns) em {time.monotonic() - t2:.1f} s", flush=True)
        except (OSError, http.client.HTTPException) as e:
            print(f"GET /pendentes falhou: {e}", flush=True)
        if not pendentes or all(p["rejeitada"] for p in pendentes):
            break
        time.sleep(2)
    drenagem = time.monotonic() - t1
    medidas["fim"] = medida()

    falhou = []
    if tp.poll() is not None:
        falhou.append(f"o serviço terminou (status {tp.returncode})")
    nfe = work / "sefaz/estado/nfe"
    chaves = [p.stem for p in nfe.glob("*.json")] if nfe.exists() else []
    dest = work / "dest" / CNPJ
    log = work / "log" / CNPJ
    numeros = collections.Counter()
    # Each folder is read once: tens of thousands of keys each looked up by a glob would take hours.
    nomes_dest = set(os.listdir(dest)) if dest.exists() else set()
    nomes_log = set(os.listdir(log)) if log.exists() else set()
    outras_dest = collections.Counter(n[:44] for n in nomes_dest if re.fullmatch(r"\w{44}-nfce-\d+\.xml", n))
    for k in chaves:
        if f"{k}-nfce.xml" not in nomes_dest:
            falhou.append(f"{k}: autorizada sem XML do destinatário")
        if outras_dest[k]:
            falhou.append(f"{k}: mais de um XML do destinatário")
        if f"{k}-env.xml" not in nomes_log:
            falhou.append(f"{k}: autorizada sem log de envio")
        numeros[int(k[25:34])] += 1
    dobradas = [n for n, q in numeros.items() if q > 1]
    if dobradas:
        falhou.append(f"números autorizados duas vezes: {dobradas[:10]}")
    cont = work / "cont" / CNPJ
    autorizadas_sefaz = set(chaves)
    perdidas = [p.stem for p in cont.glob("*.xml") if p.stem not in autorizadas_sefaz] if cont.exists() else []
    if perdidas:
        falhou.append(f"{len(perdidas)} nota(s) em contingência não autorizada(s): {perdidas[:5]}")
    if pendentes:
        falhou.append(f"{len(pendentes)} item(ns) ainda pendente(s): {json.dumps(pendentes[:3], ensure_ascii=False)}")
    enviados = sum(1 for n in nomes_log if "-fila" in n)

    sys.stdout.flush()
    print(f"duração {dur} s, {CONEXOES} conexões; drenagem da fila {drenagem:.1f} s")
    print(f"requisições servidas: {servidos[0]}")
    for k, v in sorted(resultados.items()):
        print(f"  {k}: {v}")
    print(f"autorizadas na SEFAZ: {len(chaves)}; notas em contingência guardadas: "
          f"{len(list(cont.glob('*.xml'))) if cont.exists() else 0}; registros da fila: {enviados}")
    for quando in ("início", "meio", "fim"):
        if quando in medidas:
            rss, fds = medidas[quando]
            print(f"{quando}: RSS {rss / 1024:.1f} MiB, descritores abertos {fds}")
    for f in falhou[:20]:
        print("FALHA:", f)
    print("resultado:", "ok" if not falhou else f"{len(falhou)} falha(s)")
    return 1 if falhou else 0


if __name__ == "__main__":
    sys.exit(main())
