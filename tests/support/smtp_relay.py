#!/usr/bin/python3
"""A mail relay for the tests, on this computer only: it keeps every message it gets instead of
passing it on.

    smtp_relay.py --mode plain|starttls|tls --out DIR [--port N] [--cert PEM --key PEM]
                  [--user NAME --password WORD] [--refuse ADDRESS]...

plain     no encryption at all, STARTTLS not offered
starttls  STARTTLS offered and required before anything but EHLO/HELO/NOOP/QUIT
tls       TLS from the first byte (the smtps port's way)

With --user and --password a login is required before MAIL, and a login is only offered over an
encrypted connection. --refuse makes the relay refuse that recipient (550).

Each message is written to DIR as N.eml (the bytes as received) and N.json: the envelope, whether
the connection was encrypted, who logged in, and what Python's own e-mail parser reads out of the
message (subject, text, attachments, defects), so that the tests check the message with a parser
that is not ours. The password itself is written nowhere.

Prints "ready PORT" once it listens (port 0: a free port of the system's choosing).
"""

import argparse
import asyncio
import base64
import email.policy
import json
import logging
import os
import ssl
import sys
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--out", required=True)
    return parser.parse_args()


def read_message(data):
    """What a mail program would show of the message, read by Python's own parser."""
    message = BytesParser(policy=email.policy.default).parsebytes(data)
    body = message.get_body(preferencelist=("plain",))
    attachments = []
    defects = [str(d) for d in message.defects]
    for part in message.walk():
        defects += [str(d) for d in part.defects]
    for part in message.iter_attachments():
        attachments.append({
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "data": base64.b64encode(part.get_content()).decode("ascii"),
        })
    return {
        "subject": str(message["subject"]),
        "from": str(message["from"]),
        "to": [str(a) for a in message["to"].addresses] if message["to"] else [],
        "date": str(message["date"]) if message["date"] else None,
        "message_id": str(message["message-id"]) if message["message-id"] else None,
        "text": body.get_content() if body is not None else None,
        "text_charset": body.get_content_charset() if body is not None else None,
        "attachments": attachments,
        "defects": defects,
    }


class Keeper:
    def __init__(self, out, refused):
        self.out = out
        self.refused = {a.lower() for a in refused}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 No such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.out, str(self.count))
        data = envelope.original_content or envelope.content
        with open(name + ".eml", "wb") as f:
            f.write(data)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "encrypted": server.transport.get_extra_info("ssl_object") is not None,
            "authenticated_as": session.auth_data if session.authenticated else None,
        }
        try:
            record["message"] = read_message(data)
        except Exception as error:  # a message our parser cannot read is a finding too
            record["message"] = {"defects": ["unreadable: %r" % error]}
        with open(name + ".json.part", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False, indent=1)
        os.replace(name + ".json.part", name + ".json")  # whole or not at all for the reader
        return "250 Message accepted for delivery"


def main():
    args = parse_args()
    logging.disable(logging.CRITICAL)  # quiet: the tests read the files, not the log

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        # Only the name is kept for the record; the password goes no further.
        return AuthResult(success=ok, handled=False,
                          auth_data=auth_data.login.decode("utf-8", "replace") if ok else None)

    keeper = Keeper(args.out, args.refuse)
    needs_login = args.user is not None

    def session():
        options = dict(
            hostname="localhost",
            authenticator=authenticate if needs_login else None,
            auth_required=needs_login,
        )
        if args.mode == "starttls":
            options.update(tls_context=context, require_starttls=True)
        elif args.mode == "tls":
            # The whole connection is TLS, so a login is as safe as after STARTTLS; aiosmtpd only
            # knows the STARTTLS kind and would refuse it otherwise.
            options.update(auth_require_tls=False)
        return SMTP(keeper, **options)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        session, host="127.0.0.1", port=args.port,
        ssl=context if args.mode == "tls" else None))
    port = server.sockets[0].getsockname()[1]
    print("ready %d" % port, flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
