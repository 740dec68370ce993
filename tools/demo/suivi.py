#!/usr/bin/python3
"""Says what the demo recorder does, in UTF-8, until it is stopped.

    suivi.py JOURNAL RECORDINGS [FROM]

JOURNAL     the recorder's journal (historique.txt: CP1252, CR LF, fields split
            by TAB); each record written from now on is printed as it comes.
RECORDINGS  the camera's recording folder; each minute the recorder closes is
            printed once: its file, the pictures and the milliseconds of its
            8-byte little-endian header, and its size.
FROM        the journal's size before the recorder started: the records after
            it are printed (by default, those written from now on).
"""
import os
import struct
import sys
import time


def nouvelles_lignes(chemin, position, reste):
    """Records appended to the journal since position; the journal is cut to
    its newest part when it grows too big, and then read from its end."""
    try:
        taille = os.path.getsize(chemin)
    except OSError:
        return position, reste, []
    if taille < position:
        return taille, b"", []
    if taille == position:
        return position, reste, []
    with open(chemin, "rb") as f:
        f.seek(position)
        donnees = reste + f.read(taille - position)
    *lignes, reste = donnees.split(b"\n")
    texte = []
    for brut in lignes:
        champs = brut.rstrip(b"\r").decode("cp1252", errors="replace").split("\t")
        texte.append(" | ".join(c for c in champs if c))
    return taille, reste, texte


def minutes_closes(racine, vues):
    """Minute files whose header has been written (it says 0 pictures until
    the minute closes) since the last look."""
    trouvees = []
    for dossier, _, fichiers in os.walk(racine):
        for nom in sorted(fichiers):
            if not nom.endswith((".264", ".364", ".mp4", ".mjp")):
                continue
            chemin = os.path.join(dossier, nom)
            try:
                taille = os.path.getsize(chemin)
                with open(chemin, "rb") as f:
                    entete = f.read(8)
            except OSError:
                continue
            if len(entete) < 8:
                continue
            images, duree = struct.unpack("<II", entete)
            # A minute continued after a restart keeps its old header while
            # it grows: it is news again when its header changes.
            if images == 0 or vues.get(chemin) == (images, duree):
                continue
            vues[chemin] = (images, duree)
            trouvees.append((chemin, images, duree, taille))
    return trouvees


def main():
    journal, racine = sys.argv[1], sys.argv[2]
    try:
        position = int(sys.argv[3]) if len(sys.argv) > 3 else os.path.getsize(journal)
    except (OSError, ValueError):
        position = 0
    reste = b""
    # Minutes already closed before this run are not news.
    vues = {}
    minutes_closes(racine, vues)
    sys.stdout.reconfigure(encoding="utf-8", line_buffering=True)
    while True:
        position, reste, lignes = nouvelles_lignes(journal, position, reste)
        for l in lignes:
            print(f"journal: {l}")
        for chemin, images, duree, taille in minutes_closes(racine, vues):
            print(f"minute:  {os.path.relpath(chemin, racine)}  {images} pictures, {duree} ms, {taille} bytes")
        time.sleep(1)


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
