"""What the Python benchmarks share: the service and the local tax authority (sefaz-local) started
on loopback with the test certificates, one issuer configured, and stopped at the end.

    with Ambiente("prefixo-") as amb:
        sefaz = amb.sefaz(sefaz_exe)                 # a Sefaz: .porta, .controle(metodo, caminho, corpo)
        tp, porta = amb.tucano(tucano_exe, ["-fila=false"])   # None when it did not answer /health
"""
import base64
import http.client
import json
import pathlib
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent.parent
CNPJ = "12345678000195"
CSC = "CSC-0123456789"


def porta_livre():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Sefaz:
    """sefaz-local with the issuer's CSC registered; its control API over mutual TLS."""

    def __init__(self, porta, certs):
        self.porta = porta
        self._ctx = ssl.create_default_context(cafile=str(certs / "ca.pem"))
        self._ctx.load_cert_chain(str(certs / "a1.pem"), str(certs / "a1.key"))
        self._mu = threading.Lock()

    def controle(self, metodo, caminho, corpo=""):
        with self._mu:
            c = http.client.HTTPSConnection("127.0.0.1", self.porta, context=self._ctx, timeout=30)
            c.request(metodo, caminho, corpo.encode())
            r = c.getresponse()
            r.read()
            c.close()
            return r.status


class Ambiente:
    """A temporary folder with the test certificates; every process started here is stopped and the
    folder removed on exit."""

    def __init__(self, prefixo):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix=prefixo))
        self.certs = self.work / "certs"
        self.procs = []

    def __enter__(self):
        subprocess.run([str(HERE / "tools/gen-test-certs.sh"), str(self.certs)], check=True,
                       stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    def sefaz(self, exe):
        """sefaz-local on a free port (homologation texts relaxed), the issuer's CSC registered; None
        when it did not start."""
        d = self.work / "sefaz"
        d.mkdir()
        self.procs.append(subprocess.Popen(
            [str(exe), "-port", "0", "-cert", str(self.certs / "server.pem"), "-key", str(self.certs / "server.key"),
             "-ca", str(self.certs / "ca.pem"), "-state", str(d / "estado"), "-servidores",
             str(d / "servidores-hom.json"), "-relaxar", "textos-homologacao"],
            stdout=open(d / "stdout", "w"), stderr=open(d / "stderr", "w")))
        for _ in range(200):
            t = (d / "stdout").read_text()
            if "\n" in t:
                s = Sefaz(int(t.split("\n")[0]), self.certs)
                s.controle("POST", "/controle/csc", json.dumps({"CNPJ": CNPJ, "idToken": "000001", "CSC": CSC}))
                return s
            time.sleep(0.05)
        return None

    def tucano(self, exe, flags):
        """The service in work/tucano with the issuer's configuration beside it (its folders under
        work: log, dest, cont; no receipt template), listening on loopback with `flags`; (process,
        port), or (None, port) when it did not answer GET /health."""
        inst = self.work / "tucano"
        (inst / "config").mkdir(parents=True)
        shutil.copy(exe, inst / "tucano")  # the configuration is found beside the executable
        cfg = {"NFE": {"Documento": "NFCE", "CNPJ": CNPJ, "UF": "PR", "Ambiente": "2", "QRcode": "2",
                       "TokenNFCe": CSC, "IdTokenNFCe": "000001",
                       "SenhaCertificado": (self.certs / "senha").read_text(),
                       "Certificado": base64.b64encode((self.certs / "a1.pfx").read_bytes()).decode(),
                       "ArquivoServidoresHom": str(self.work / "sefaz/servidores-hom.json"),
                       "TemplateNFCeHTML": "/nao/existe.html",
                       "DiretorioLog": str(self.work / "log"), "DiretorioXmlDestinatario": str(self.work / "dest"),
                       "DiretorioXmlContingencia": str(self.work / "cont")}}
        (inst / "config/config.json").write_text(json.dumps(cfg))
        porta = porta_livre()
        tp = subprocess.Popen(["./tucano", "-port", str(porta), "-listen", "127.0.0.1"] + flags, cwd=inst,
                              stdout=subprocess.DEVNULL, stderr=open(inst / "stderr", "w"))
        self.procs.append(tp)
        for _ in range(200):
            try:
                c = http.client.HTTPConnection("127.0.0.1", porta, timeout=2)
                c.request("GET", "/health")
                if c.getresponse().status == 200:
                    return tp, porta
            except OSError:
                time.sleep(0.05)
        return None, porta
