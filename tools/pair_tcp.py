"""What the scripted TCP peers of tools/ share (camera_thermique.py,
capteur_sick.py): their arguments, their notes and their serving loop.

    adresse, port, dossier = pair_tcp.arguments()
    pair_tcp.sert_toujours(adresse, port, dossier, sert)

sert(connexion) serves one connection on a thread of its own; "pret" is
written in the folder once the peer listens."""
import os
import socket
import sys
import threading

_verrou = threading.Lock()


def arguments():
    return sys.argv[1], int(sys.argv[2]), sys.argv[3]


def note(dossier, nom, ligne):
    """Appends one line to a file of the folder, one thread at a time."""
    with _verrou, open(os.path.join(dossier, nom), "a") as f:
        f.write(ligne + "\n")


def sert_toujours(adresse, port, dossier, sert):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((adresse, port))
    s.listen(16)
    with open(os.path.join(dossier, "pret"), "w"):
        pass
    while True:
        c, _ = s.accept()
        threading.Thread(target=sert, args=(c,), daemon=True).start()
