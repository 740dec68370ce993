#!/usr/bin/python3
"""An FTP client that stores a picture, then stores its name again and cuts
that upload off in the middle.

envoi_ftp_coupe.py PORT CASE SOURCE USER PASSWORD

Connects from SOURCE to 127.0.0.1:PORT, signs in and stores a.jpg: 100,000
bytes, FF D8 then the bytes i % 251 (the picture "a.jpg:100000" of the
drop box's camera client). Then stores a.jpg again, sends 5,000,000 other
bytes of it (FF D8 and a pattern of their own) and cuts that upload as CASE
says:
  abor         ABOR on the control connection, then the data connection
               closed
  abor_urgent  Telnet IP, then the Telnet Synch (IAC, then DM as urgent
               data), then ABOR; then the data connection closed
  abor_bsd     IAC IP IAC as urgent data, then DM and ABOR (as BSD's ftp
               sends them); then the data connection closed
  abor_ftplib  Python's own abort() (the ABOR line as urgent data), then
               the data connection closed
  tue          the client kills itself (SIGKILL): the system closes both
               connections
  tue_ecart    once the server has read every byte sent, the data
               connection closed, then the control connection 5 ms later,
               with no QUIT: the closes of a killed client whose kernel gave
               its core away between the two
  controle     the control connection closed, then the data connection,
               both in order
  rompu        the data connection reset
and two cases cut the second STOR before its transfer began (after PASV):
  abor_joint   "STOR a.jpg" and ABOR in one send on the control connection;
               then the data connection opened, 1,000 bytes of the picture
               (FF D8 first) sent on it and closed
  abor_attente STOR, then, once the server has read it (it is then waiting
               for the data connection), ABOR; no data connection
Prints on one line the codes of the replies in order: the first upload's,
those that came after the cut, then NOOP's and QUIT's where the session
goes on; "-" where nobody is left to hear them.
"""
import ftplib
import os
import signal
import socket
import struct
import sys
import time

port, cas, source, utilisateur, mot = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
IAC, IP, DM = b'\xff', b'\xf4', b'\xf2'


def code():
    return f.getmultiline()[:3]


def final():
    """The codes of a command's replies up to its last (1yz come before)."""
    recus = [code()]
    while recus[-1].startswith('1'):
        recus.append(code())
    return recus


def adresse(a):
    """An address and port as /proc/net/tcp writes them."""
    return '%08X:%04X' % (struct.unpack('=I', socket.inet_aton(a[0]))[0], a[1])


def lu(s):
    """Waits until the server has read all that s sent it: the server took
    it (nothing left unacknowledged on this end), and nothing is left to
    read on the server's end (/proc/net/tcp)."""
    ici, la = adresse(s.getsockname()), adresse(s.getpeername())
    fin = time.monotonic() + 30
    while time.monotonic() < fin:
        files = {}
        with open('/proc/net/tcp') as t:
            for ligne in t.readlines()[1:]:
                c = ligne.split()
                files[(c[1], c[2])] = [int(n, 16) for n in c[4].split(':')]
        if files.get((ici, la), [1])[0] == 0 and files.get((la, ici), [0, 1])[1] == 0:
            return
        time.sleep(0.001)
    sys.exit('the server did not read the control connection')


def reinitialise(s):
    """Closes s with a reset (RST) instead of an orderly close (FIN)."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    s.close()


f = ftplib.FTP(source_address=(source, 0))
f.connect('127.0.0.1', port, timeout=60)
f.login(utilisateur, mot)
f.voidcmd('TYPE I')
codes = []
c = f.transfercmd('STOR a.jpg')
c.sendall(b'\xff\xd8' + bytes(i % 251 for i in range(100000 - 2)))
c.close()
codes.append(code())

bloc = bytes((7 * i + 3) % 251 for i in range(1 << 20))
if cas in ('abor_joint', 'abor_attente'):
    hote, port_donnees = f.makepasv()
    if cas == 'abor_joint':
        f.sock.sendall(b'STOR a.jpg\r\nABOR\r\n')
        # The server may have closed its passive port by now, or close it
        # under this connection: whatever it took of the part is its own.
        try:
            c = socket.create_connection((hote, port_donnees), 60, (source, 0))
            c.sendall(b'\xff\xd8' + bloc[:1000 - 2])
            c.close()
        except OSError:
            pass
    else:
        f.sock.sendall(b'STOR a.jpg\r\n')
        lu(f.sock)
        f.sock.sendall(b'ABOR\r\n')
    codes += final()
    codes.append(code())
    codes.append(f.sendcmd('NOOP')[:3])
    codes.append(f.quit()[:3])
    print(' '.join(codes))
    sys.exit(0)
c = f.transfercmd('STOR a.jpg')
c.sendall(b'\xff\xd8')
for i in range(5):
    c.sendall(bloc[:1000000 - (2 if i == 4 else 0)])
if cas in ('tue', 'tue_ecart', 'controle'):
    codes.append('-')
    print(' '.join(codes), flush=True)
    if cas == 'tue':
        os.kill(os.getpid(), signal.SIGKILL)
    if cas == 'tue_ecart':
        lu(c)
        c.close()
        time.sleep(0.005)
    f.file.close()
    f.sock.close()
    c.close()
    sys.exit(0)
if cas == 'rompu':
    reinitialise(c)
    codes.append(code())
else:
    if cas == 'abor':
        f.sock.sendall(b'ABOR\r\n')
    elif cas == 'abor_urgent':
        f.sock.sendall(IAC + IP + IAC)
        f.sock.send(DM, socket.MSG_OOB)
        f.sock.sendall(b'ABOR\r\n')
    elif cas == 'abor_bsd':
        f.sock.send(IAC + IP + IAC, socket.MSG_OOB)
        f.sock.sendall(DM + b'ABOR\r\n')
    elif cas == 'abor_ftplib':
        codes.append(f.abort()[:3])
    else:
        sys.exit('unknown case ' + cas)
    c.close()
    codes.append(code())
    if cas != 'abor_ftplib':
        codes.append(code())
codes.append(f.sendcmd('NOOP')[:3])
codes.append(f.quit()[:3])
print(' '.join(codes))
