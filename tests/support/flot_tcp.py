#!/usr/bin/python3
"""A stranger flooding a TCP port of 127.0.0.1 with silent connections.

    flot_tcp.py PORT [--connexions N] [--adresses K] [--premiere 127.0.0.10]
                     [--reprise S] [--compte FILE] [--stdin]

Opens N connections (6,000) to 127.0.0.1:PORT at once, in turn from K source
addresses (20) counted from --premiere (each socket is bound to its address
before its connect). A connection sends nothing and reads whatever comes;
each one the server closes or resets, or whose connect fails, is opened
again S seconds (1) later, so the server never sees the stranger give up.

Connects that come faster than the server accepts overflow its listener's
queue: the system answers them with SYN cookies and drops their last
handshake packet, so such a client believes itself connected to a server
that has forgotten it. The connections keep TCP keep-alive on (first probe
after 2 s, then every second): the server's system answers a probe of a
connection it holds without a word to the program, and resets the one it
has forgotten, which is then opened again as any other.

How many it holds (connects that ended in a connection neither closed nor
reset) is printed "tenues N" at most once every five seconds when it
changes; --compte FILE is rewritten whole, at most five times a second, with
"<held> <most held> <connects made> <closed by the server> <reset>".

It ends, closing every connection, on SIGTERM or SIGINT, when its parent
ends, or with --stdin when its standard input closes; it prints its last
figures then.
"""
import argparse
import collections
import errno
import ipaddress
import os
import resource
import selectors
import signal
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("--connexions", type=int, default=6000)
    ap.add_argument("--adresses", type=int, default=20)
    ap.add_argument("--premiere", default="127.0.0.10")
    ap.add_argument("--reprise", type=float, default=1.0)
    ap.add_argument("--compte", default="")
    ap.add_argument("--stdin", action="store_true")
    a = ap.parse_args()

    # Every connection is a descriptor of ours: the system's default soft
    # limit of 1,024 would stop the flood short of its size.
    besoin = a.connexions + 64
    infini = resource.RLIM_INFINITY
    souple, dure = resource.getrlimit(resource.RLIMIT_NOFILE)
    if dure != infini and dure < besoin:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (besoin, besoin))
        except (ValueError, OSError):
            pass
        souple, dure = resource.getrlimit(resource.RLIMIT_NOFILE)
    if souple != infini and souple < besoin:
        resource.setrlimit(resource.RLIMIT_NOFILE, (besoin if dure == infini else min(besoin, dure), dure))

    premiere = ipaddress.IPv4Address(a.premiere)
    sources = [str(premiere + k) for k in range(a.adresses)]

    fin = []
    signal.signal(signal.SIGTERM, lambda *_: fin.append(1))
    signal.signal(signal.SIGINT, lambda *_: fin.append(1))
    parent = os.getppid()

    sel = selectors.DefaultSelector()
    if a.stdin:
        sel.register(sys.stdin.fileno(), selectors.EVENT_READ, None)
    sockets = [None] * a.connexions      # by slot
    etablies = [False] * a.connexions
    reprises = collections.deque()       # (when, slot), in time order
    figures = {"tenues": 0, "max": 0, "ouvertures": 0, "fermees": 0, "reinitialisees": 0}

    def ouvre(i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE, 2)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL, 1)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT, 3)
        try:
            s.bind((sources[i % len(sources)], 0))
            figures["ouvertures"] += 1
            e = s.connect_ex(("127.0.0.1", a.port))
        except OSError:
            e = -1
        if e not in (0, errno.EINPROGRESS):
            s.close()
            reprises.append((time.monotonic() + a.reprise, i))
            return
        sockets[i] = s
        etablies[i] = False
        sel.register(s, selectors.EVENT_WRITE, i)
        if e == 0:
            etablie(i)

    def etablie(i):
        etablies[i] = True
        figures["tenues"] += 1
        figures["max"] = max(figures["max"], figures["tenues"])
        sel.modify(sockets[i], selectors.EVENT_READ, i)

    def perdue(i, comment):
        s = sockets[i]
        sel.unregister(s)
        s.close()
        sockets[i] = None
        if etablies[i]:
            figures["tenues"] -= 1
            figures[comment] += 1
        etablies[i] = False
        reprises.append((time.monotonic() + a.reprise, i))

    def ligne():
        return "%d %d %d %d %d" % (figures["tenues"], figures["max"], figures["ouvertures"], figures["fermees"],
                                   figures["reinitialisees"])

    def ecrit_compte():
        if not a.compte:
            return
        provisoire = a.compte + ".tmp"
        with open(provisoire, "w") as f:
            f.write(ligne() + "\n")
        os.replace(provisoire, a.compte)

    for i in range(a.connexions):
        ouvre(i)

    dernier_affiche, dernier_ecrit = -1, ""
    affiche_a, ecrit_a = 0.0, 0.0
    while not fin and os.getppid() == parent:
        for cle, _ in sel.select(timeout=0.1):
            i = cle.data
            if i is None:                     # standard input
                if not os.read(sys.stdin.fileno(), 4096):
                    fin.append(1)
                continue
            s = sockets[i]
            if s is None:
                continue
            if not etablies[i]:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    etablie(i)
                else:
                    perdue(i, None)
                continue
            try:
                if not s.recv(65536):
                    perdue(i, "fermees")
            except BlockingIOError:
                pass
            except OSError:
                perdue(i, "reinitialisees")
        maintenant = time.monotonic()
        while reprises and reprises[0][0] <= maintenant:
            ouvre(reprises.popleft()[1])
        if figures["tenues"] != dernier_affiche and maintenant - affiche_a >= 5.0:
            print("tenues %d" % figures["tenues"], flush=True)
            dernier_affiche, affiche_a = figures["tenues"], maintenant
        if ligne() != dernier_ecrit and maintenant - ecrit_a >= 0.2:
            ecrit_compte()
            dernier_ecrit, ecrit_a = ligne(), maintenant

    ecrit_compte()
    print("tenues %d, au plus %d, %d connexions ouvertes, %d fermees et %d reinitialisees par le serveur"
          % (figures["tenues"], figures["max"], figures["ouvertures"], figures["fermees"],
             figures["reinitialisees"]), flush=True)
    for s in sockets:
        if s is not None:
            s.close()


if __name__ == "__main__":
    main()
