#!/usr/bin/python3
"""A laser sensor speaking CoLa-A on <address>:<port>, driven through the
files of <folder>:

  capteur_sick.py <address> <port> <folder>

- Each connection adds the line "connexion" to <folder>/requetes, each
  telegram received (STX ... ETX) one line with its text between them.
- Each telegram is answered with the bytes of <folder>/reponse, read at each
  request; without that file the sensor answers nothing.
- <folder>/pret is written once the sensor listens."""
import os
import socket
import sys
import threading

adresse, port, dossier = sys.argv[1], int(sys.argv[2]), sys.argv[3]
verrou = threading.Lock()


def note(ligne):
    with verrou, open(os.path.join(dossier, "requetes"), "a") as f:
        f.write(ligne + "\n")


def sert(c):
    note("connexion")
    recu = b""
    try:
        while True:
            morceau = c.recv(1000)
            if not morceau:
                break
            recu += morceau
            while b"\x03" in recu:
                telegramme, recu = recu.split(b"\x03", 1)
                note(telegramme.lstrip(b"\x02").decode("latin-1"))
                try:
                    with open(os.path.join(dossier, "reponse"), "rb") as f:
                        c.sendall(f.read())
                except OSError:
                    pass
    except OSError:
        pass
    finally:
        c.close()


s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((adresse, port))
s.listen(16)
with open(os.path.join(dossier, "pret"), "w"):
    pass
while True:
    c, _ = s.accept()
    threading.Thread(target=sert, args=(c,), daemon=True).start()
