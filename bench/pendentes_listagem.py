#!/usr/bin/env python3
"""Cost of GET /pendentes and of POST /enviar over a large store.

Fills an issuer's folders with FILES documents in the service's names: WAITING offline-contingency
notes not yet authorised (each with three records of the background sender) and, for the rest,
authorised sales (send log, answer and recipient XML; one in ten with a query). Then starts the
service (background sender off) against the local tax authority and prints, as Markdown: the
files per folder, the time of GET /pendentes (each of ROUNDS calls, and the median) with the
number of items it listed, and the latency of SALES sequential /enviar of new online notes
(median, p90, max) that add to the same folders.

    bench/pendentes_listagem.py [FILES [WAITING [ROUNDS [SALES]]]] [-- build/tucano [sefaz-local]]

Defaults: 10000 files, 300 waiting, 5 rounds, 40 sales. Exits 1 when the list is not the
WAITING notes or a sale is not authorised.
"""
import datetime
import http.client
import json
import os
import pathlib
import re
import statistics
import sys
import time

from servico_local import CNPJ, HERE, Ambiente

def chave(numero, tp_emis):
    """An access key of this issuer (PR, December 2026, NFC-e series 1) with its check digit."""
    corpo = f"412612{CNPJ}65001{numero:09d}{tp_emis}{numero % 10**8:08d}"
    soma, peso = 0, 2
    for c in reversed(corpo):
        soma += (ord(c) - 48) * peso
        peso = 2 if peso == 9 else peso + 1
    dv = 11 - soma % 11
    return corpo + str(0 if dv >= 10 else dv)


def encher(work, arquivos, pendentes):
    log, cont, dest = (work / d / CNPJ for d in ("log", "cont", "dest"))
    for d in (log, cont, dest):
        d.mkdir(parents=True)
    agora = datetime.datetime.now(datetime.timezone.utc)
    dh = (agora - datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%S+00:00")
    for i in range(pendentes):
        k = chave(900000 + i, 9)
        (cont / f"{k}.xml").write_text(f"<NFe><infNFe Id=\"NFe{k}\"><ide><dhEmi>{dh}</dhEmi><tpEmis>9</tpEmis>"
                                       f"<dhCont>{dh}</dhCont></ide></infNFe></NFe>")
        for n in range(1, 4):
            nome = f"{k}-fila.xml" if n == 1 else f"{k}-fila-{n}.xml"
            (log / nome).write_text(f"tipo=contingencia\ndesfecho=pendente\nbase=0\ntentativas={n}\nfalhas={n}\n"
                                    "cstat=\nerro=sem resposta\nsemresposta=1\nproxima=\nhora=\n")
    feitos, i = pendentes * 4, 0
    while feitos < arquivos:
        k = chave(100000 + i, 1)
        (log / f"{k}-env.xml").write_text(f"<nfeProc><NFe><infNFe Id=\"NFe{k}\"><ide><dhEmi>{dh}</dhEmi></ide>"
                                          "</infNFe></NFe></nfeProc>")
        (log / f"{k}-ret.xml").write_text("<retEnviNFe><cStat>104</cStat><protNFe><infProt><cStat>100</cStat>"
                                          "</infProt></protNFe></retEnviNFe>")
        (dest / f"{k}-nfce.xml").write_text(f"<nfeProc><protNFe><infProt><chNFe>{k}</chNFe><cStat>100</cStat>"
                                            "</infProt></protNFe></nfeProc>")
        feitos += 3
        if i % 10 == 0:
            (log / f"{k}-cons.xml").write_text("<retConsSitNFe><cStat>100</cStat></retConsSitNFe>")
            feitos += 1
        i += 1
    return {d.parent.name: len(os.listdir(d)) for d in (log, cont, dest)}


def main():
    args = sys.argv[1:]
    binarios = []
    if "--" in args:
        binarios = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    arquivos, pendentes, rodadas, vendas = ([int(a) for a in args] + [10000, 300, 5, 40][len(args):])[:4]
    tucano = pathlib.Path(binarios[0] if binarios else HERE / "build/tucano").resolve()
    sefaz = pathlib.Path(binarios[1] if len(binarios) > 1 else HERE / "build/tools/sefaz-local/sefaz-local").resolve()
    with Ambiente("pendentes-") as amb:
        return rodar(arquivos, pendentes, rodadas, vendas, tucano, sefaz, amb)


def rodar(arquivos, pendentes, rodadas, vendas, tucano, sefaz, amb):
    work = amb.work
    if amb.sefaz(sefaz) is None:
        print("sefaz-local não iniciou", file=sys.stderr)
        return 1
    pastas = encher(work, arquivos, pendentes)
    tp, port = amb.tucano(tucano, ["-fila=false"])
    if tp is None:
        print("o serviço não iniciou", file=sys.stderr)
        return 1
    h = http.client.HTTPConnection("127.0.0.1", port, timeout=600)

    def pedir(metodo, caminho, corpo=""):
        t0 = time.monotonic()
        h.request(metodo, caminho, corpo.encode(), {"Content-Type": "application/xml"})
        r = h.getresponse()
        texto = r.read().decode("utf-8", "replace")
        return r.status, texto, time.monotonic() - t0

    ok = True
    print(f"| files (log, cont, dest) | {pastas['log']}, {pastas['cont']}, {pastas['dest']} |")
    tempos, itens = [], None
    for _ in range(rodadas):
        st, corpo, dt = pedir("GET", "/pendentes")
        tempos.append(dt)
        itens = len(json.loads(corpo)) if st == 200 else f"status {st}"
    if itens != pendentes:
        ok = False
    print(f"| GET /pendentes: items | {itens} (expected {pendentes}) |")
    print(f"| GET /pendentes: seconds per call | {', '.join(f'{t:.3f}' for t in tempos)} "
          f"(median {statistics.median(tempos):.3f}) |")

    amostra = open(HERE / "tests/data/nfce_sample_infnfe.xml").read()
    lat = []
    for n in range(vendas + 1):  # the first one warms the service up and is not counted
        dh = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=3)).strftime(
            "%Y-%m-%dT%H:%M:%S-03:00")
        x = re.sub(r"<dhEmi>[^<]*</dhEmi>", f"<dhEmi>{dh}</dhEmi>", amostra, count=1)
        x = x.replace("<nNF>123</nNF>", f"<nNF>{5000 + n}</nNF>")
        st, corpo, dt = pedir("POST", "/enviar", x)
        if (st != 200 or "<cStat>100</cStat>" not in corpo) and ok:
            ok = False
            print(f"venda {n}: status {st}: {corpo[:300]}", file=sys.stderr)
        if n:
            lat.append(dt)
    lat.sort()
    print(f"| POST /enviar x{vendas}: seconds median / p90 / max | {statistics.median(lat):.4f} / "
          f"{lat[int(len(lat) * 0.9) - 1]:.4f} / {lat[-1]:.4f} |")
    if tp.poll() is not None:
        print(f"o serviço terminou (status {tp.returncode})", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
