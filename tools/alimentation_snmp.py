#!/usr/bin/python3
"""A backed-up power supply that answers SNMP v2c on <address>:<port>, driven
through the files of <folder>:

  alimentation_snmp.py <address> <port> <folder>

- Every datagram received is appended to <folder>/requetes as one line of
  hexadecimal.
- <folder>/etat says what the unit reports, read at each request: blank-
  separated "charge byte156 byte157" (decimal or 0x..), then optional words:
  "taille=N" for a reply of N bytes (200 by default), "id=N" to answer
  another request-id, "port" to answer from another port than <port>.
  Without that file the unit stays silent.
- The reply is a Response-PDU to the request (its community and request-id
  unless told otherwise) binding one enterprise object to an OCTET STRING
  laid out so that bytes 156, 157 and 178 of the datagram hold the values.
- <folder>/pret is written once the unit listens."""
import os
import socket
import sys

adresse, port, dossier = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def longueur(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def tlv(t, contenu):
    return bytes([t]) + longueur(len(contenu)) + contenu


def element(octets, i):
    """Tag, content start and content end of the element at i."""
    t, n = octets[i], octets[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(octets[i:i + k], "big")
        i += k
    return t, i, i + n


def reponse(requete, charge, o156, o157, taille, ident):
    _, debut, _ = element(requete, 0)
    _, _, fin_version = element(requete, debut)
    _, c0, c1 = element(requete, fin_version)
    communaute = requete[c0:c1]
    _, p0, _ = element(requete, c1)
    _, i0, i1 = element(requete, p0)
    id_requete = requete[i0:i1] if ident is None else ident.to_bytes(4, "big")
    oid = tlv(0x06, bytes([0x2B, 6, 1, 4, 1, 0x81, 0x89, 0x20, 1, 0]))

    def construit(nv):
        valeur = bytearray(nv)
        liaison = tlv(0x30, oid + tlv(0x04, bytes(valeur)))
        pdu = tlv(0xA2, tlv(0x02, id_requete) + tlv(0x02, b"\0") + tlv(0x02, b"\0") + tlv(0x30, liaison))
        return tlv(0x30, tlv(0x02, b"\1") + tlv(0x04, communaute) + pdu)

    # The value fills what the rest of the message leaves of the size asked.
    nv = taille - len(construit(0))
    while len(construit(nv)) > taille:
        nv -= 1
    octets = bytearray(construit(nv))
    octets += bytes(taille - len(octets))  # only when the size asked is too small to fill
    for position, valeur in ((156, o156), (157, o157), (178, charge)):
        if position < len(octets):
            octets[position] = valeur
    return bytes(octets[:taille])


def nombre(texte):
    return int(texte, 0)


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((adresse, port))
autre = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
autre.bind((adresse, 0))
with open(os.path.join(dossier, "pret"), "w"):
    pass
while True:
    requete, pair = s.recvfrom(2000)
    with open(os.path.join(dossier, "requetes"), "a") as f:
        f.write(requete.hex() + "\n")
    try:
        with open(os.path.join(dossier, "etat")) as f:
            mots = f.read().split()
    except OSError:
        continue
    if len(mots) < 3:
        continue
    taille, ident, depuis = 200, None, s
    for mot in mots[3:]:
        if mot.startswith("taille="):
            taille = nombre(mot[7:])
        elif mot.startswith("id="):
            ident = nombre(mot[3:])
        elif mot == "port":
            depuis = autre
    try:
        octets = reponse(requete, nombre(mots[0]), nombre(mots[1]), nombre(mots[2]), taille, ident)
    except (IndexError, ValueError):
        continue
    depuis.sendto(octets, pair)
