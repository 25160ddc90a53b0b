"""Parses a letter with Python's own MIME parser (default policy) and prints
what a mail reader would show, as JSON, with every defect the parser found."""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)

defects = [type(d).__name__ for part in msg.walk() for d in part.defects]
sender = msg["From"].addresses[0]
parts = []
for part in msg.walk():
    if part.is_multipart():
        continue
    parts.append([part.get_content_type(), part.get_content_charset(), part.get_content()])
print(json.dumps({
    "from_name": sender.display_name,
    "from_address": sender.addr_spec,
    "to": str(msg["To"]),
    "subject": str(msg["Subject"]),
    "date": msg["Date"].datetime.isoformat(),
    "message_id": str(msg["Message-ID"]),
    "list_unsubscribe": str(msg.get("List-Unsubscribe", "")),
    "type": msg.get_content_type(),
    "defects": defects,
    "parts": parts,
}, ensure_ascii=False))
