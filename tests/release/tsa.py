"""A time-stamp authority on loopback for the release checks: answers RFC 3161
time-stamp requests over HTTP with `openssl ts -reply`, signed by a
throwaway time-stamping certificate.

    python3 tsa.py CERT KEY CHAIN [--answer N]

prints the port it listens on (127.0.0.1, chosen by the system), then serves
until it is ended. With --answer N it time-stamps the first N requests and
answers every later one with HTTP 500, as a server that breaks down
mid-release does."""

from __future__ import annotations

import argparse
import http.server
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

CONFIG = """\
[ tsa ]
default_tsa = brisova_test_tsa
[ brisova_test_tsa ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {cert}
signer_key = {key}
certs = {chain}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_chain = yes
ess_cert_id_alg = sha256
"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("chain")
    parser.add_argument("--answer", type=int, help="time-stamp only this many requests")
    options = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="brisova-tsa-"))
    config = folder / "tsa.cnf"
    config.write_text(CONFIG.format(folder=folder, cert=options.cert, key=options.key,
                                    chain=options.chain))
    (folder / "serial").write_text("01\n")
    answered = 0

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self) -> None:
            nonlocal answered
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if options.answer is not None and answered >= options.answer:
                self.send_error(500, "time-stamp service broken on purpose")
                return
            answered += 1
            (folder / "query.tsq").write_bytes(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", str(config),
                                   "-queryfile", str(folder / "query.tsq"),
                                   "-out", str(folder / "reply.tsr")], capture_output=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            reply = (folder / "reply.tsr").read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args) -> None:
            pass

    # Ended with a kill (SIGTERM): its folder goes with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        print(server.server_address[1], flush=True)
        server.serve_forever()
    finally:
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
