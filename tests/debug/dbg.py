#!/usr/bin/env python3
"""A debug-server client: one request line per connection, the reply read until the server
closes, and the whole reply parsed as one JSON value (its line feeds are white space).

    dbg.py PORT LINE      prints the reply
"""
import json
import socket
import sys


def ask_raw(port, line, timeout=10.0):
    """Sends line (a line feed is added when missing) and returns every byte received."""
    if not line.endswith("\n"):
        line += "\n"
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.settimeout(timeout)
        conn.sendall(line.encode())
        chunks = []
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def ask(port, request, timeout=10.0):
    """Sends a request (a dict is sent as one JSON line) and returns the reply's JSON value."""
    line = request if isinstance(request, str) else json.dumps(request, separators=(",", ":"))
    return json.loads(ask_raw(port, line, timeout).decode())


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    sys.stdout.write(ask_raw(int(argv[1]), argv[2]).decode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
