#!/usr/bin/python3
"""A scripted RTSP or HTTP camera on 127.0.0.1: plays a dialogue file line by line.

    camera_scriptee.py PORT SCRIPT --medias DIR --attendu FILE --resultat FILE [--var NAME=VALUE ...]

It speaks the way the cameras of one maker do, byte for byte, where no real
server does: each request the recorder sends must equal the script's text,
each answer is sent as written, and the video follows in the maker's own
framing. What it sends as video payload is written to the --attendu file, so
that a test can compare it with what the recorder stored.

Script lines (blank lines and lines starting with '#' are skipped; lines
before the first "connexion" are for the test and ignored here):
  connexion [delai=MS] [port=N]
                         accept the next TCP connection (one section per connection),
                         within MS ms (30 s by default), on the main port or on N
  > TEXT                 the next request must be exactly TEXT (its head, then
                         as many body bytes as its Content-Length says)
  attend HEX [zeros=N]   the next bytes must be exactly these (a binary request)
  < TEXT                 send TEXT (an answer)
  video FILE             the source of the following media lines (in DIR)
  trames entete=E canal=C morceau=N rythme=MS [total=K]
                         the source cut into N-byte payloads, each framed as
                         '$', C, 16-bit length, a 12-byte RTP header, then:
                           E=16: the payload (length = 12 + payload)
                           E=24: 8 maker bytes not counted in the length, then the payload
                           E=52: 36 maker bytes counted in the length, then the payload
                         MS ms between frames; depuis=J total=K: only K bytes of the
                         source from its byte J
  h264rtp canal=C taille=N rythme=MS [remorque] [udp]
                         the Annex B source packed for RTP (parameter sets as
                         single units, slices as FU-A fragments of N bytes);
                         remorque: the last fragment of each slice travels
                         behind a maker trailer header (10 0F .. 5C 45);
                         udp: as datagrams to the client port of the last SETUP
                         instead of interleaved frames
  udp morceau=N rythme=MS
                         the source as RTP datagrams to the client port named
                         by the last SETUP (client_port=)
  flux [morceau=N] [rythme=MS] [total=K] [images=N] [entetes=mjpg|3297] [parties=B] [non-stocke]
                         the source as the body of an HTTP answer (images=N:
                         its next N JPEG pictures only), in N-byte
                         writes MS ms apart; entetes: each picture (mjpg) or
                         each unit with a 4-byte start code (3297) behind the
                         maker's header, which the recorder must strip;
                         parties=B: each JPEG picture as a multipart part with
                         boundary B; non-stocke: the bytes are not expected in
                         the store (a tail that pushes the held bytes out)
  datagrammes port=P [source=A] [entete=E] [morceau=N] [rythme=MS] [total=K] [perdus]
                         the source as datagrams from address A (127.0.0.1 by
                         default) to port P, each piece behind E bytes the
                         recorder drops (16 by default); perdus: not expected
                         in the store
  datagramme port=P [source=A] HEX [zeros=N]
                         one datagram, never expected in the store
  dechets sorte=S graine=G nombre=N [rythme=MS] [morceau=B]
                         N interleaved frames of bytes drawn from the seed G (the
                         same bytes on every machine), MS ms apart (morceau: each
                         frame in B-byte pieces, MS ms apart); sorte=trames:
                         '$', any channel, any length but 12, then that many
                         bytes; sorte=jpeg: channel 0, a true RTP header, then
                         FF D8 and up to 1398 bytes; sorte=entetes: channel 0, 12
                         bytes in place of the RTP header, then 1 to 1400 bytes.
                         What stands behind the 12 bytes of a frame of 13 bytes
                         or more is expected in the store. The recorder may
                         hang up meanwhile: the garbage ends there (a line
                         "FERME" in the result file)
  avance MS              tell the test to move its clock MS ms on (a line
                         "AVANCE MS" in the result file)
  brut HEX [zeros=N]     raw bytes (hex pairs, blanks allowed), then N zero bytes
  rtcp-recu              wait (10 s at most) for an RTCP receiver report on the
                         port {S2} and check its first bytes
  pause MS               flush what waits and sleep
  arret                  tell the test it may stop the recorder now (a line
                         "ARRET" in the result file), then go on
  ferme [rst]            close the connection (rst: with a reset)
In TEXT: \\r, \\n, \\" and \\\\ are escapes; {NAME} is replaced by a --var value
({A} is 127.0.0.1, {P} the port, {SPROP} the Base64 parameter sets of
DIR/video.h264 as an SDP's sprop-parameter-sets); then each {MD5:text} by the
32 lower-case hex digits of the MD5 of text, innermost first.

The result file says "PRET" once the camera listens, and ends with "OK" when every line was played, or holds
"ECHEC line N: ..." with what was expected and what came.
"""
import argparse
import base64
import hashlib
import re
import os
import socket
import struct
import sys
import time

ADRESSE = "127.0.0.1"


class Echec(Exception):
    pass


def deseschappe(texte):
    sortie, i = [], 0
    while i < len(texte):
        c = texte[i]
        if c == "\\" and i + 1 < len(texte):
            n = texte[i + 1]
            sortie.append({"r": "\r", "n": "\n", '"': '"', "\\": "\\"}.get(n, "\\" + n))
            i += 2
        else:
            sortie.append(c)
            i += 1
    return "".join(sortie)


def options(mots):
    o = {}
    for m in mots:
        if "=" in m:
            k, v = m.split("=", 1)
            o[k] = v
        else:
            o[m] = "1"
    return o


def entete_rtp(seq, ts, marqueur=0, pt=96):
    return bytes([0x80, (marqueur << 7) | pt, (seq >> 8) & 0xFF, seq & 0xFF,
                  (ts >> 24) & 0xFF, (ts >> 16) & 0xFF, (ts >> 8) & 0xFF, ts & 0xFF,
                  0x12, 0x34, 0x56, 0x78])


def unites_annexb(d):
    """NAL units of an Annex B stream (without their start codes)."""
    positions = []
    i = 0
    while True:
        j = d.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        positions.append(j + 3)
        i = j + 3
    unites = []
    for k, debut in enumerate(positions):
        fin = positions[k + 1] - 3 if k + 1 < len(positions) else len(d)
        u = d[debut:fin]
        while u.endswith(b"\x00"):  # the zero of a 4-byte start code that follows
            u = u[:-1]
        if u:
            unites.append(u)
    return unites


class Hasard:
    """Bytes drawn from a seed, the same on every machine and every Python:
    SHA-256 of the seed and a block counter."""

    def __init__(self, graine):
        self.graine = str(graine).encode()
        self.compteur = 0
        self.reserve = b""

    def octets(self, n):
        if len(self.reserve) < n:
            k = (n - len(self.reserve) + 31) // 32
            blocs = [hashlib.sha256(self.graine + (self.compteur + i).to_bytes(8, "big")).digest() for i in range(k)]
            self.compteur += k
            self.reserve = self.reserve + b"".join(blocs)
        d, self.reserve = self.reserve[:n], self.reserve[n:]
        return d

    def entier(self, n):
        """A number from 0 to n - 1."""
        return int.from_bytes(self.octets(4), "big") % n


class Camera:
    def __init__(self, a, autres_ports):
        self.a = a
        self.vars = {"A": ADRESSE, "P": str(a.port)}
        film = os.path.join(a.medias, "video.h264")
        if os.path.exists(film):
            with open(film, "rb") as f:
                unites = unites_annexb(f.read())
            sps = next((u for u in unites if u[0] & 0x1F == 7), b"")
            pps = next((u for u in unites if u[0] & 0x1F == 8), b"")
            self.vars["SPROP"] = base64.b64encode(sps).decode() + "," + base64.b64encode(pps).decode()
        for v in a.var:
            k, val = v.split("=", 1)
            self.vars[k] = val
        self.medias = a.medias
        self.attendu = open(a.attendu, "wb")
        self.resultat = a.resultat
        self.conn = None
        self.recu = b""
        self.sortie = bytearray()
        self.source = b""
        self.seq = 1000
        self.ts = 90000
        self.port_client = 0
        self.image = 0
        self.sources = {}
        self.rtcp = None
        if "S2" in self.vars:
            self.rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.rtcp.bind((ADRESSE, int(self.vars["S2"])))
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((ADRESSE, int(self.vars["S1"]) if "S1" in self.vars else 0))
        self.ecoutes = {}
        for port in [a.port] + autres_ports:
            e = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            e.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            e.bind((ADRESSE, port))
            e.listen(4)
            self.ecoutes[port] = e

    def texte(self, t):
        t = deseschappe(t)
        for k, v in self.vars.items():
            t = t.replace("{" + k + "}", v)
        # {MD5:text}: the 32 lower-case hex digits of the MD5 of text, innermost first.
        while True:
            m = re.search(r"\{MD5:([^{}]*)\}", t)
            if not m:
                break
            t = t[:m.start()] + hashlib.md5(m.group(1).encode("latin-1")).hexdigest() + t[m.end():]
        return t.encode("latin-1")

    def note(self, ligne):
        with open(self.resultat, "a") as f:
            f.write(ligne + "\n")

    def vide(self):
        if self.sortie and self.conn:
            self.conn.sendall(bytes(self.sortie))
        self.sortie.clear()

    def requete(self, attendu):
        self.vide()
        self.conn.settimeout(20)
        while b"\r\n\r\n" not in self.recu:
            try:
                d = self.conn.recv(65536)
            except socket.timeout:
                raise Echec("no request came\nexpected: %r" % attendu)
            if not d:
                raise Echec("the recorder closed the connection\nexpected: %r\nreceived: %r" % (attendu, self.recu))
            self.recu += d
        fin = self.recu.index(b"\r\n\r\n") + 4
        m = re.search(rb"\r\nContent-Length: *(\d+)\r\n", self.recu[:fin], re.IGNORECASE)
        if m:
            self.recoit(fin + int(m.group(1)), attendu)
            fin += int(m.group(1))
        req, self.recu = self.recu[:fin], self.recu[fin:]
        if req != attendu:
            raise Echec("expected: %r\nreceived: %r" % (attendu, req))
        for ligne in req.split(b"\r\n"):
            if ligne.startswith(b"Transport:") and b"client_port=" in ligne:
                self.port_client = int(ligne.split(b"client_port=")[1].split(b"-")[0])

    def recoit(self, n, attendu):
        """Until n bytes wait in self.recu."""
        self.conn.settimeout(20)
        while len(self.recu) < n:
            try:
                d = self.conn.recv(65536)
            except socket.timeout:
                raise Echec("the request did not come whole\nexpected: %r\nreceived: %r" % (attendu, self.recu))
            if not d:
                raise Echec("the recorder closed the connection\nexpected: %r\nreceived: %r" % (attendu, self.recu))
            self.recu += d

    def attend(self, attendu):
        self.vide()
        self.recoit(len(attendu), attendu)
        req, self.recu = self.recu[:len(attendu)], self.recu[len(attendu):]
        if req != attendu:
            raise Echec("expected: %r\nreceived: %r" % (attendu, req))

    def corps(self, o):
        """The source cut as the HTTP answer's body."""
        morceau, rythme = int(o.get("morceau", "65536")), int(o.get("rythme", "0"))
        debut = int(o.get("depuis", "0"))
        source = self.source[debut:debut + int(o["total"])] if "total" in o else self.source[debut:]
        entetes, limite = o.get("entetes"), o.get("parties")
        if "images" in o:
            # The next pictures of the source, one snapshot after the other.
            images = [b"\xff\xd8" + p for p in source.split(b"\xff\xd8") if p]
            n = int(o["images"])
            source = b"".join(images[self.image:self.image + n])
            self.image += n
        if entetes == "mjpg" or limite:
            morceaux = [b"\xff\xd8" + p for p in source.split(b"\xff\xd8") if p]
        elif entetes == "3297":
            morceaux = [b"\x00\x00\x00\x01" + p for p in source.split(b"\x00\x00\x00\x01") if p]
        else:
            morceaux = [source]
        envoi, stocke = bytearray(), bytearray()
        for m in morceaux:
            if limite:
                m = (b"--" + limite.encode() + b"\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                     str(len(m)).encode() + b"\r\n\r\n" + m + b"\r\n")
            stocke += m
            if entetes == "mjpg":
                envoi += b"MJPG" + b"\x07" * 44
            elif entetes == "3297":
                envoi += b"3297\x14" + b"\x05" * 15
            envoi += m
        if "non-stocke" not in o:
            self.attendu.write(stocke)
            self.attendu.flush()
        self.vide()
        for i in range(0, len(envoi), morceau):
            self.conn.sendall(bytes(envoi[i:i + morceau]))
            if rythme > 0:
                time.sleep(rythme / 1000.0)

    def envoie_datagramme(self, source, port, octets):
        s = self.sources.get(source)
        if s is None:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((source, 0))
            self.sources[source] = s
        s.sendto(octets, (ADRESSE, port))

    def datagrammes_pousses(self, o):
        port, source = int(self.texte(o["port"])), o.get("source", ADRESSE)
        entete, morceau = int(o.get("entete", "16")), int(o.get("morceau", "1000"))
        rythme = int(o.get("rythme", "0"))
        src = self.source[:int(o["total"])] if "total" in o else self.source
        self.vide()
        for i in range(0, len(src), morceau):
            charge = src[i:i + morceau]
            if "perdus" not in o:
                self.attendu.write(charge)
                self.attendu.flush()
            self.envoie_datagramme(source, port, entete_rtp(self.seq, self.ts) + b"\xEE" * (entete - 12) + charge)
            self.seq = (self.seq + 1) & 0xFFFF
            if rythme > 0:
                time.sleep(rythme / 1000.0)

    def trame(self, canal, charge, entete, marqueur=0):
        rtp = entete_rtp(self.seq, self.ts, marqueur)
        self.seq = (self.seq + 1) & 0xFFFF
        if entete == 16:
            corps = rtp + charge
            longueur = len(corps)
        elif entete == 24:
            corps = rtp + b"\xEE" * 8 + charge
            longueur = 12 + len(charge)
        elif entete == 52:
            corps = rtp + b"\xEE" * 36 + charge
            longueur = len(corps)
        else:
            raise Echec("unknown header size %d" % entete)
        return b"$" + bytes([canal, longueur >> 8, longueur & 0xFF]) + corps

    def envoie_trame(self, octets, rythme, udp=False):
        if udp:
            # The RTP packet alone, without the interleaving header.
            self.vide()
            self.udp.sendto(octets[4:], (ADRESSE, self.port_client))
        else:
            self.sortie += octets
        if rythme > 0:
            self.vide()
            time.sleep(rythme / 1000.0)

    def trames(self, o):
        entete, canal = int(o.get("entete", "16")), int(o.get("canal", "0"))
        morceau, rythme = int(o.get("morceau", "1400")), int(o.get("rythme", "0"))
        debut = int(o.get("depuis", "0"))
        source = self.source[debut:debut + int(o["total"])] if "total" in o else self.source[debut:]
        for i in range(0, len(source), morceau):
            charge = source[i:i + morceau]
            self.attendu.write(charge)
            self.attendu.flush()
            self.envoie_trame(self.trame(canal, charge, entete), rythme)
            self.ts += 3000

    def dechets(self, o):
        sorte, hasard = o["sorte"], Hasard(o["graine"])
        nombre, rythme = int(o["nombre"]), int(o.get("rythme", "0"))
        for _ in range(nombre):
            if sorte == "trames":
                # Any length but 12: an empty frame drops what the recorder
                # holds, which depends on where its reads fell.
                longueur = hasard.entier(65535)
                if longueur >= 12:
                    longueur += 1
                trame = b"$" + hasard.octets(1) + bytes([longueur >> 8, longueur & 0xFF]) + hasard.octets(longueur)
                charge = trame[16:] if longueur > 12 else b""
            elif sorte == "jpeg":
                charge = b"\xff\xd8" + hasard.octets(hasard.entier(1399))
                trame = self.trame(0, charge, 16)
            elif sorte == "entetes":
                corps = hasard.octets(12 + 1 + hasard.entier(1400))
                trame = b"$\x00" + bytes([len(corps) >> 8, len(corps) & 0xFF]) + corps
                charge = corps[12:]
            else:
                raise Echec("unknown garbage: %s" % sorte)
            self.attendu.write(charge)
            self.attendu.flush()
            # A camera that trickles: each frame in pieces, MS ms apart.
            morceau = int(o.get("morceau", "0")) or len(trame)
            try:
                for i in range(0, len(trame), morceau):
                    self.envoie_trame(trame[i:i + morceau], rythme)
            except OSError:
                # The recorder hung up on the garbage: the next line says
                # what comes after.
                self.sortie.clear()
                self.note("FERME")
                return

    def h264rtp(self, o):
        canal, taille, rythme = int(o.get("canal", "0")), int(o.get("taille", "1000")), int(o.get("rythme", "0"))
        remorque, udp = "remorque" in o, "udp" in o
        if udp and not self.port_client:
            raise Echec("no client_port was offered")
        self.attendu.write(self.source)
        self.attendu.flush()
        for u in unites_annexb(self.source):
            type_ = u[0] & 0x1F
            if type_ not in (1, 5):
                # Parameter sets and the like go whole, one unit a packet;
                # slices always go as fragments, as these cameras send them.
                self.envoie_trame(self.trame(canal, u, 16), rythme, udp)
                continue
            indicateur = (u[0] & 0xE0) | 28
            corps = u[1:]
            morceaux = [corps[i:i + taille] for i in range(0, len(corps), taille)]
            for k, m in enumerate(morceaux):
                entete_fu = type_ | (0x80 if k == 0 else 0) | (0x40 if k == len(morceaux) - 1 else 0)
                if remorque and k == len(morceaux) - 1 and k > 0:
                    charge = bytes([0x10, 0x0F, 0xAB, 0xCD, indicateur, 0x40 | type_]) + m
                else:
                    charge = bytes([indicateur, entete_fu]) + m
                self.envoie_trame(self.trame(canal, charge, 16, 1 if k == len(morceaux) - 1 else 0), rythme, udp)
            self.ts += 9000

    def datagrammes(self, o):
        if not self.port_client:
            raise Echec("no client_port was offered")
        morceau, rythme = int(o.get("morceau", "1400")), int(o.get("rythme", "0"))
        self.vide()
        for i in range(0, len(self.source), morceau):
            charge = self.source[i:i + morceau]
            self.attendu.write(charge)
            self.attendu.flush()
            self.udp.sendto(entete_rtp(self.seq, self.ts) + charge, (ADRESSE, self.port_client))
            self.seq = (self.seq + 1) & 0xFFFF
            if rythme > 0:
                time.sleep(rythme / 1000.0)

    def rtcp_recu(self):
        if not self.rtcp:
            raise Echec("no RTCP port (--var S2=...)")
        self.vide()
        self.rtcp.settimeout(10)
        try:
            d, _ = self.rtcp.recvfrom(2048)
        except socket.timeout:
            raise Echec("no RTCP report came")
        if d[:4] != b"\x80\xC9\x00\x01":
            raise Echec("not a receiver report: %r" % d[:16])

    def joue(self, lignes):
        for numero, ligne in lignes:
            try:
                self.execute(ligne)
            except Echec as e:
                self.note("ECHEC line %d: %s" % (numero, e))
                return False
            except OSError as e:
                self.note("ECHEC line %d: %s" % (numero, e))
                return False
        self.vide()
        return True

    def execute(self, ligne):
        if ligne.startswith("> "):
            self.requete(self.texte(ligne[2:]))
            return
        if ligne.startswith("< "):
            self.sortie += self.texte(ligne[2:])
            return
        mots = ligne.split()
        cmd, o = mots[0], options(mots[1:])
        if cmd == "connexion":
            self.vide()
            if self.conn:
                self.conn.close()
            ecoute = self.ecoutes[int(o.get("port", self.a.port))]
            ecoute.settimeout(int(o.get("delai", "30000")) / 1000.0)
            try:
                self.conn, _ = ecoute.accept()
            except socket.timeout:
                raise Echec("the recorder did not connect")
            self.recu = b""
        elif cmd == "attend":
            hexa = "".join(m for m in mots[1:] if "=" not in m)
            self.attend(bytes.fromhex(hexa) + b"\x00" * int(o.get("zeros", "0")))
        elif cmd == "flux":
            self.corps(o)
        elif cmd == "datagrammes":
            self.datagrammes_pousses(o)
        elif cmd == "datagramme":
            hexa = "".join(m for m in mots[1:] if "=" not in m)
            self.vide()
            self.envoie_datagramme(o.get("source", ADRESSE), int(self.texte(o["port"])),
                                   bytes.fromhex(hexa) + b"\x00" * int(o.get("zeros", "0")))
        elif cmd == "avance":
            self.vide()
            self.note("AVANCE %d" % int(mots[1]))
        elif cmd == "video":
            with open(os.path.join(self.medias, mots[1]), "rb") as f:
                self.source = f.read()
        elif cmd == "trames":
            self.trames(o)
        elif cmd == "dechets":
            self.dechets(o)
        elif cmd == "h264rtp":
            self.h264rtp(o)
        elif cmd == "udp":
            self.datagrammes(o)
        elif cmd == "brut":
            hexa = "".join(m for m in mots[1:] if "=" not in m)
            self.sortie += bytes.fromhex(hexa) + b"\x00" * int(o.get("zeros", "0"))
        elif cmd == "rtcp-recu":
            self.rtcp_recu()
        elif cmd == "pause":
            self.vide()
            time.sleep(int(mots[1]) / 1000.0)
        elif cmd == "arret":
            self.vide()
            self.note("ARRET")
        elif cmd == "ferme":
            self.vide()
            if self.conn:
                if "rst" in o:
                    self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.conn.close()
            self.conn = None
        else:
            raise Echec("unknown script line: %s" % ligne)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("script")
    ap.add_argument("--medias", required=True)
    ap.add_argument("--attendu", required=True)
    ap.add_argument("--resultat", required=True)
    ap.add_argument("--var", action="append", default=[])
    a = ap.parse_args()

    lignes, dialogue = [], False
    with open(a.script, encoding="utf-8") as f:
        for numero, ligne in enumerate(f, 1):
            ligne = ligne.rstrip("\n")
            if not ligne.strip() or ligne.startswith("#"):
                continue
            if ligne.split()[0] == "connexion":
                dialogue = True
            if dialogue:
                lignes.append((numero, ligne))

    # Every port a connection is awaited on listens from the start.
    autres_ports = sorted({int(m) for _, l in lignes for m in re.findall(r"^connexion .*\bport=(\d+)", l)} - {a.port})
    camera = Camera(a, autres_ports)
    camera.note("PRET")
    if camera.joue(lignes):
        camera.note("OK")
    # Stay until the test ends us: the recorder may still be talking.
    while True:
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
