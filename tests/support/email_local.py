#!/usr/bin/python3
"""Local mail doubles for the tests, all on loopback:

- an SMTP server (aiosmtpd) with optional STARTTLS and AUTH PLAIN / LOGIN / XOAUTH2;
- an HTTPS token endpoint that answers a fixed status and body;
- a "stalled" TCP port that accepts connections and never says anything.

Usage: email_local.py CONFIG_JSON. CONFIG_JSON members (all optional):
  host        address to listen on (default 127.0.0.1)
  cert, key   server certificate and key (PEM); STARTTLS and the token endpoint need them
  starttls    offer STARTTLS (default true when cert is given)
  require_tls refuse every command but EHLO/STARTTLS/QUIT before TLS (default false)
  auth_tls    AUTH only after TLS (default true)
  user, password   the accepted PLAIN/LOGIN login
  token       the accepted XOAUTH2 bearer token
  token_status, token_body   the token endpoint's answer (default 200 and an access token)
  token_echo  the token endpoint's answer is token_body followed by the request body
  events      file that receives one JSON line per event (auth, message, token request)
Prints one JSON line {"smtp": port, "token": port, "stall": port} once everything listens,
then runs until its standard input closes.
"""
import base64
import http.server
import json
import logging
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# A refused handshake (the client's certificate check failing) is a test case, not news.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
warnings.simplefilter("ignore")

cfg = json.loads(sys.argv[1])
host = cfg.get("host", "127.0.0.1")
lock = threading.Lock()


def record(event):
    if not cfg.get("events"):
        return
    with lock, open(cfg["events"], "a", encoding="utf-8") as f:
        f.write(json.dumps(event) + "\n")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


ctx = None
if cfg.get("cert"):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cfg["cert"], cfg["key"])


class Handler:
    async def handle_DATA(self, server, session, envelope):
        record({"event": "message", "from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                "tls": session.ssl is not None,
                "data": base64.b64encode(envelope.original_content).decode()})
        return "250 OK"

    async def auth_XOAUTH2(self, server, args):
        ir = args[1] if len(args) > 1 else ""
        if not ir:
            got = await server.challenge_auth("")
            ir = base64.b64encode(got).decode() if isinstance(got, bytes) else ""
        raw = base64.b64decode(ir)
        ok = bool(cfg.get("token")) and raw.endswith(("auth=Bearer " + cfg["token"] + "\x01\x01").encode())
        record({"event": "auth", "mech": "XOAUTH2", "tls": server.session.ssl is not None, "ir": ir, "ok": ok})
        if not ok:
            # The providers report a refused token as a challenge carrying a JSON status.
            await server.challenge_auth(json.dumps({"status": "401", "schemes": "Bearer"}))
        if ok:
            return AuthResult(success=True, handled=False)
        await server.push("535 5.7.8 Username and Password not accepted")
        return AuthResult(success=False, handled=True)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == cfg.get("user") \
        and auth_data.password.decode() == cfg.get("password")
    record({"event": "auth", "mech": mechanism, "tls": session.ssl is not None, "ok": ok})
    return AuthResult(success=ok, handled=False)


class Mail(Controller):
    def factory(self):
        starttls = cfg.get("starttls", ctx is not None)
        return SMTP(self.handler, hostname="mail.test", tls_context=ctx if starttls else None,
                    require_starttls=cfg.get("require_tls", False), authenticator=authenticator,
                    auth_require_tls=cfg.get("auth_tls", True))


handler = Handler()
smtp_port = free_port()
mail = Mail(handler, hostname=host, port=smtp_port)
mail.start()


class Token(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        record({"event": "token", "path": self.path, "content_type": self.headers.get("Content-Type"), "body": body})
        status = cfg.get("token_status", 200)
        answer = cfg.get("token_body", json.dumps({"access_token": "ya29.token-de-acesso", "token_type": "Bearer",
                                                   "expires_in": 3599}))
        if cfg.get("token_echo"):
            answer += body
        data = answer.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


token_port = 0
if ctx is not None:
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cfg["cert"], cfg["key"])
    token = http.server.ThreadingHTTPServer((host, 0), Token)
    token.socket = tls.wrap_socket(token.socket, server_side=True)
    token_port = token.server_address[1]
    threading.Thread(target=token.serve_forever, daemon=True).start()

stall = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
stall.bind((host, 0))
stall.listen(16)
held = []


def hold():
    while True:
        conn, _ = stall.accept()
        held.append(conn)


threading.Thread(target=hold, daemon=True).start()

print(json.dumps({"smtp": smtp_port, "token": token_port, "stall": stall.getsockname()[1]}), flush=True)
sys.stdin.read()
mail.stop()
