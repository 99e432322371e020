"""Reads one raw e-mail message on standard input and prints its structure as
JSON, as Python's e-mail package reads it: {"subject" (decoded),
"rawSubject", "parts": [{"type", "boundary", "disposition", "filename",
"contentId", "payload" (decoded bytes in Base64, leaves only)}], in tree
order, and "defects" (texts)."""
import base64
import email
import email.policy
import json
import sys

raw = sys.stdin.buffer.read()
message = email.message_from_bytes(raw, policy=email.policy.default)
parts = []
defects = [str(d) for d in message.defects]
for part in message.walk():
    entry = {
        "type": part.get_content_type(),
        "boundary": part.get_boundary() or "",
        "disposition": part.get_content_disposition() or "",
        "filename": part.get_filename() or "",
        "contentId": part.get("Content-ID", ""),
    }
    if not part.is_multipart():
        entry["payload"] = base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii")
    defects += [str(d) for d in part.defects]
    parts.append(entry)
raw_subject = email.message_from_bytes(raw, policy=email.policy.compat32).get("Subject", "")
print(json.dumps({"subject": str(message.get("Subject", "")), "rawSubject": str(raw_subject),
                  "parts": parts, "defects": defects}))
