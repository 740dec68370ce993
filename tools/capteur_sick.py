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

import pair_tcp

adresse, port, dossier = pair_tcp.arguments()


def note(ligne):
    pair_tcp.note(dossier, "requetes", ligne)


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


pair_tcp.sert_toujours(adresse, port, dossier, sert)
