"""An SMTP server for the e-mail tests, on aiosmtpd.

Usage: smtp_test_server.py CERT KEY USER PASSWORD [--port N] [--mode MODE]
                           [--refuse ADDRESS] [--forward ADDRESS]

MODE is "starttls" (the default: STARTTLS required before AUTH), "implicit"
(TLS from the first byte), "plain" (no STARTTLS offered) or "silent"
(accepts connections and never greets). AUTH LOGIN is checked against USER
and PASSWORD. RCPT TO of a --refuse address gets 550, of a --forward address
251.

It listens on 127.0.0.1 (port 0: a free one) and prints {"port": N} first,
then one JSON line per accepted message: {"mailFrom", "rcptTos", "data"
(the raw message in Base64), "login"}.
"""
import argparse
import asyncio
import base64
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("cert")
parser.add_argument("key")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--mode", default="starttls")
parser.add_argument("--refuse", action="append", default=[])
parser.add_argument("--forward", action="append", default=[])
ARGS = parser.parse_args()


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode("utf-8") == ARGS.user
          and auth_data.password.decode("utf-8") == ARGS.password)
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in ARGS.refuse:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        if address in ARGS.forward:
            return "251 2.1.5 User not local; will forward"
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        record = {
            "mailFrom": envelope.mail_from,
            "rcptTos": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content).decode("ascii"),
            "login": session.login_data.decode("utf-8") if isinstance(session.login_data, bytes) else "",
        }
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()
        return "250 Message accepted"


class Silent(asyncio.Protocol):
    pass


def tls_context():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    return context


def factory():
    starttls = ARGS.mode == "starttls"
    return SMTP(Handler(),
                hostname="mail.test",
                tls_context=tls_context() if starttls else None,
                require_starttls=starttls,
                authenticator=authenticator,
                auth_required=True,
                auth_require_tls=starttls,
                decode_data=False)


async def main():
    loop = asyncio.get_running_loop()
    if ARGS.mode == "silent":
        server = await loop.create_server(Silent, "127.0.0.1", ARGS.port)
    else:
        server = await loop.create_server(factory, "127.0.0.1", ARGS.port,
                                          ssl=tls_context() if ARGS.mode == "implicit" else None)
    print(json.dumps({"port": server.sockets[0].getsockname()[1]}), flush=True)
    await server.serve_forever()


asyncio.run(main())
