#!/usr/bin/python3
"""A Netio I/O module for the recorder's tests.

module_netio.py ADDRESS RECORDER PORT FOLDER FRAME...

Binds ADDRESS:50 (its event port, where the answers come back) and
ADDRESS:51 (its output-order port). Each FRAME (hex) goes from port 50 to
RECORDER:PORT in turn; a frame written "!hex" is sent without waiting,
any other waits (up to 5 s) for one answer. FOLDER/recus gets one hex line
per datagram that came back on port 50 (the last line, once every frame is
out, holds whatever else had come by then), FOLDER/ordres one hex line per
order on port 51, FOLDER/pret once bound and FOLDER/fini once sent. It then
keeps taking orders until killed.
"""
import os
import socket
import sys
import threading

adresse, recorder, port, dossier = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
evenements = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
evenements.bind((adresse, 50))
ordres = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ordres.bind((adresse, 51))


def note(nom, ligne):
    with open(os.path.join(dossier, nom), "a") as f:
        f.write(ligne + "\n")


def prend_ordres():
    while True:
        donnees, _ = ordres.recvfrom(2000)
        note("ordres", donnees.hex())


threading.Thread(target=prend_ordres, daemon=True).start()
open(os.path.join(dossier, "pret"), "w").close()
for trame in sys.argv[5:]:
    attend = not trame.startswith("!")
    evenements.sendto(bytes.fromhex(trame.lstrip("!")), (recorder, port))
    if attend:
        evenements.settimeout(5)
        try:
            donnees, _ = evenements.recvfrom(2000)
            note("recus", donnees.hex())
        except socket.timeout:
            note("recus", "rien")
# Answers that came beyond one a frame are already here: the recorder
# answers in order from one socket.
evenements.settimeout(0)
try:
    while True:
        donnees, _ = evenements.recvfrom(2000)
        note("recus", "en trop " + donnees.hex())
except BlockingIOError:
    pass
open(os.path.join(dossier, "fini"), "w").close()
threading.Event().wait()
