#!/usr/bin/python3
"""A stand-in plate engine, the program the recorder starts as QOR_Plaques
("<port> <start value>") or qn7_car ("<port>"), driven through the files of
its folder: $KAMSTOR_MOTEUR_PLAQUES, or the folder "moteur_plaques" beside
the path it was started by.

- It listens on <address>:<port> (address: $KAMSTOR_MOTEUR_ADRESSE, else
  127.0.0.1), one connection at a time, and writes "pret-<port>" once it
  listens.
- Each request "#<n>#<path>#" has its path unscrambled (the recorder adds a
  fixed constant to every byte); the request's line "<n>\\t<path>" goes to
  "requetes", and the picture <path>.jpg is copied to
  "images/<count>.jpg" (count from 1 over the engine's life).
- The answers are the lines of "reponses", taken in order whatever the
  connection: a line is sent as it is, except "silence" (no answer; the
  engine goes on reading), "ferme" (the connection is closed without an
  answer) and "nom" ("#1#<file name of the path>#"). Past the last line the
  answer is "#2##".
- A file whose one line is "une-fois <answer>" answers <answer> to the first
  request for each path (each reader's picture file, also through a shared
  engine) and "#2##" after."""
import os
import shutil
import socket
import sys

CLE = 0x11
port = int(sys.argv[1])
adresse = os.environ.get("KAMSTOR_MOTEUR_ADRESSE", "127.0.0.1")
dossier = os.environ.get("KAMSTOR_MOTEUR_PLAQUES") or os.path.join(
    os.path.dirname(os.path.abspath(sys.argv[0])), "moteur_plaques")
os.makedirs(os.path.join(dossier, "images"), exist_ok=True)


def reponses():
    try:
        with open(os.path.join(dossier, "reponses"), encoding="latin-1") as f:
            return f.read().splitlines()
    except OSError:
        return []


def note(nom, texte):
    with open(os.path.join(dossier, nom), "a", encoding="latin-1") as f:
        f.write(texte)


ecoute = socket.socket()
ecoute.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ecoute.bind((adresse, port))
ecoute.listen(1)
open(os.path.join(dossier, "pret-%d" % port), "w").close()
compte = 0
servis = set()
while True:
    connexion, _ = ecoute.accept()
    with connexion:
        while True:
            donnees = connexion.recv(4096)
            if not donnees:
                break
            champs = donnees.split(b"#")
            if len(champs) < 4:
                continue
            chemin = bytes((b - CLE) & 0xFF for b in b"#".join(champs[2:-1])).decode("latin-1")
            compte += 1
            note("requetes", "%s\t%s\n" % (champs[1].decode("latin-1"), chemin))
            try:
                shutil.copyfile(chemin + ".jpg", os.path.join(dossier, "images", "%d.jpg" % compte))
            except OSError:
                pass
            liste = reponses()
            if len(liste) == 1 and liste[0].startswith("une-fois "):
                reponse = liste[0][len("une-fois "):] if chemin not in servis else "#2##"
                servis.add(chemin)
            else:
                reponse = liste[compte - 1] if compte <= len(liste) else "#2##"
            if reponse == "silence":
                continue
            if reponse == "ferme":
                break
            if reponse == "nom":
                reponse = "#1#%s#" % os.path.basename(chemin)
            connexion.sendall(reponse.encode("latin-1"))
