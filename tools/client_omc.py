#!/usr/bin/env python3
"""A monitoring client of the recorder's OMC port, for tests and by hand.

    client_omc.py HOST PORT [--bind ADDRESS] REQUEST...

Each REQUEST is one message: its command and fields separated by "|"
("L|user|password", "T", "V", "O|1|20261214100030|4|Seq|3|1 CAFE"). The
requests go out in order; after each "L", "T" or "V" the reply is awaited
and printed on a line of its own, its 0x1F separators shown as "|".
"""
import argparse
import socket
import sys

STX, US = b"\x02", b"\x1f"


def message(request: str) -> bytes:
    body = US + request.encode("latin-1").replace(b"|", US)
    return STX + b"%08d" % len(body) + body


def reply(sock: socket.socket, held: bytearray) -> bytes:
    while True:
        if len(held) >= 9 and held[:1] == STX:
            length = int(held[1:9])
            if len(held) >= 9 + length:
                body = bytes(held[9:9 + length])
                del held[:9 + length]
                return body
        data = sock.recv(4096)
        if not data:
            raise EOFError("the recorder closed the connection")
        held += data


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("--bind", default="")
    p.add_argument("requests", nargs="+")
    a = p.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(10)
    if a.bind:
        sock.bind((a.bind, 0))
    sock.connect((a.host, a.port))
    held = bytearray()
    for r in a.requests:
        sock.sendall(message(r))
        if r[:1] in ("L", "T", "V"):
            body = reply(sock, held)
            print(body.replace(US, b"|").decode("latin-1"), flush=True)
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
