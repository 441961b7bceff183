#!/usr/bin/python3
"""Reads an e-mail message (the file named by the first argument) with Python's email package
and prints what a mail program would show, as JSON: from, to, subject (decoded), the plain-text
body, and each attachment's file name (decoded) and content (base64 of the decoded bytes)."""
import base64
import email
import json
import sys
from email import policy

m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=policy.default)
print(json.dumps({
    "from": str(m["from"]),
    "to": str(m["to"]),
    "subject": str(m["subject"]),
    "defects": [type(d).__name__ for part in m.walk() for d in part.defects],
    "body": m.get_body(("plain",)).get_content(),
    "attachments": [{"filename": a.get_filename(), "content_type": a.get_content_type(),
                     "content": base64.b64encode(a.get_payload(decode=True)).decode()}
                    for a in m.iter_attachments()],
}))
