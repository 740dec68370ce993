#!/usr/bin/python3
"""A scripted HTTP I/O device (camera I/O port, I/O box, network module) on
<address>:<port>, driven through the files of <folder>:

  peripherique_http.py <address> <port> <folder>

- Every request (up to its blank line) is appended to <folder>/requetes,
  each followed by a NUL byte, and the moment it came (monotonic seconds)
  to <folder>/instants, one line each.
- When <folder>/attendues exists it holds the only requests allowed, each
  followed by a NUL byte, compared byte for byte: any other request is
  appended to <folder>/refusees and answered 400.
- The reply to a request for ".../<name>?..." is the content of
  <folder>/reponse-<name> (read at each request, so a test changes what the
  device says by rewriting it); without that file the device answers
  nothing and closes.
- While <folder>/garde exists the connection stays open after the reply
  until the client closes it; otherwise the device closes it.
- <folder>/pret is written once the device listens."""
import os
import socket
import sys
import threading
import time

adresse, port, dossier = sys.argv[1], int(sys.argv[2]), sys.argv[3]
verrou = threading.Lock()


def lit(nom):
    try:
        with open(os.path.join(dossier, nom), "rb") as f:
            return f.read()
    except OSError:
        return None


def ajoute(nom, octets):
    with verrou, open(os.path.join(dossier, nom), "ab") as f:
        f.write(octets + b"\0")


def sert(c):
    try:
        requete = b""
        while b"\r\n\r\n" not in requete and len(requete) < 65536:
            bout = c.recv(4096)
            if not bout:
                return
            requete += bout
        requete = requete[: requete.index(b"\r\n\r\n") + 4]
        with verrou:
            with open(os.path.join(dossier, "instants"), "a") as f:
                f.write("%.3f\n" % time.monotonic())
            with open(os.path.join(dossier, "requetes"), "ab") as f:
                f.write(requete + b"\0")
        attendues = lit("attendues")
        if attendues is not None and requete not in attendues.split(b"\0"):
            ajoute("refusees", requete)
            c.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
            return
        chemin = requete.split(b" ")[1] if requete.count(b" ") >= 2 else b"/"
        nom = chemin.split(b"?")[0].rsplit(b"/", 1)[-1].decode("latin-1")
        reponse = lit("reponse-" + nom)
        if reponse is None:
            return
        c.sendall(reponse)
        if os.path.exists(os.path.join(dossier, "garde")):
            while c.recv(4096):
                pass
    except OSError:
        pass
    finally:
        c.close()


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((adresse, port))
s.listen(64)
open(os.path.join(dossier, "pret"), "w").close()
while True:
    c, _ = s.accept()
    threading.Thread(target=sert, args=(c,), daemon=True).start()
