#!/usr/bin/python3
"""A thermal camera's measurement port on <address>:<port>, driven through
the files of <folder>:

  camera_thermique.py <address> <port> <folder>

- Each frame received (0xFE, six zero bytes, a length byte, the payload) is
  appended to <folder>/trames as one line of hexadecimal; each connection
  adds a line "connexion".
- The three first frames of a connection get a short reply; the fourth gets
  the reply of <folder>/mesure, read at each request: "R" (the raw
  measurement, decimal) for the 18-byte reply holding R big-endian in bytes
  11 and 12, then optionally "taille=N" for a reply of N bytes.
- While <folder>/muette exists the camera accepts connections and frames and
  answers nothing.
- <folder>/pret is written once the camera listens."""
import os

import pair_tcp

adresse, port, dossier = pair_tcp.arguments()


def note(ligne):
    pair_tcp.note(dossier, "trames", ligne)


def lit(nom):
    try:
        with open(os.path.join(dossier, nom)) as f:
            return f.read()
    except OSError:
        return None


def recoit(c, n):
    octets = b""
    while len(octets) < n:
        morceau = c.recv(n - len(octets))
        if not morceau:
            raise EOFError
        octets += morceau
    return octets


def mesure():
    mots = (lit("mesure") or "").split()
    if not mots:
        return None
    brute, taille = int(mots[0]), 18
    for mot in mots[1:]:
        if mot.startswith("taille="):
            taille = int(mot[7:])
    octets = bytearray(max(taille, 13))
    octets[11], octets[12] = brute >> 8, brute & 0xFF
    return bytes(octets[:taille])


def sert(c):
    note("connexion")
    try:
        for numero in range(1, 5):
            entete = recoit(c, 8)
            trame = entete + recoit(c, entete[7])
            note(trame.hex())
            if lit("muette") is not None:
                continue
            reponse = mesure() if numero == 4 else b"\x00\x00\x00\x00\x00\x00\x00\x01\x00"
            if reponse:
                c.sendall(reponse)
        c.recv(1)
    except (EOFError, OSError):
        pass
    finally:
        c.close()


pair_tcp.sert_toujours(adresse, port, dossier, sert)
