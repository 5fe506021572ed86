"""SMTP sink of the mail tests: stores every message in a maildir, like
aiosmtpd's Mailbox handler, and refuses recipients whose address begins with
"refuse", so a test can see a server that turns its message down."""

from aiosmtpd.handlers import Mailbox


class Sink(Mailbox):
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refuse"):
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"
