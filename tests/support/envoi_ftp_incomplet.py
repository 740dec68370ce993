#!/usr/bin/python3
"""An FTP client whose upload the server must not take whole.

envoi_ftp_incomplet.py PORT CASE SOURCE USER PASSWORD

Connects from SOURCE to 127.0.0.1:PORT, signs in and uploads a.jpg as CASE
says:
  plein        STOR of more than the server's size limit
  ajout        STOR of a short file, then APPE of more than the limit
  coupe        MODE Z, half of a compressed stream, then the data
               connection's orderly close
  corrompu     MODE Z, a compressed stream that is not one
  rompu        STOR, part of the bytes, then a reset of the data connection
  ajout_rompu  STOR of a short file, then APPE, part of the bytes, a reset
  z_rompu      MODE Z, half of a compressed stream, a reset
  tous_rompus  STOR, part of the bytes, then both connections reset at once
  controle     STOR, part of the bytes, then a reset of the control
               connection while the data connection stays open
Prints the code of the last upload's final reply; "tous_rompus" prints
"-" (nobody is left to hear it) and "controle" prints "ferme" once the
server has closed the data connection ("ouvert" when it has not within
20 s).
"""
import ftplib
import socket
import struct
import sys
import zlib

port, cas, source, utilisateur, mot = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]


def reinitialise(s):
    """Closes s with a reset (RST) instead of an orderly close (FIN)."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    s.close()


f = ftplib.FTP(source_address=(source, 0))
f.connect('127.0.0.1', port, timeout=30)
f.login(utilisateur, mot)
f.voidcmd('TYPE I')
donnees = bytes(i % 251 for i in range(300000))
commande, envoi = 'STOR a.jpg', donnees
if cas.startswith('ajout'):
    c = f.transfercmd('STOR a.jpg')
    c.sendall(b'\xff\xd8avant')
    c.close()
    f.voidresp()
    commande = 'APPE a.jpg'
rompt = cas in ('rompu', 'ajout_rompu', 'z_rompu', 'tous_rompus')
if cas in ('coupe', 'corrompu', 'z_rompu'):
    f.voidcmd('MODE Z')
    z = zlib.compress(donnees[:60000], 6)
    envoi = b'\x78\x9c' + bytes(range(200)) if cas == 'corrompu' else z[:len(z) // 2]
elif rompt or cas == 'controle':
    # Below any size limit: only the cut breaks the transfer off.
    envoi = donnees[:60000]
c = f.transfercmd(commande)
try:
    c.sendall(envoi)
except OSError:
    pass
if cas == 'controle':
    f.file.close()
    reinitialise(f.sock)
    c.settimeout(20)
    try:
        print('ferme' if c.recv(1) == b'' else 'donnees')
    except ConnectionError:
        print('ferme')
    except socket.timeout:
        print('ouvert')
    c.close()
    sys.exit(0)
if rompt:
    reinitialise(c)
else:
    c.close()
if cas == 'tous_rompus':
    f.file.close()
    reinitialise(f.sock)
    print('-')
    sys.exit(0)
try:
    print(f.voidresp()[:3])
except ftplib.Error as e:
    print(str(e)[:3])
