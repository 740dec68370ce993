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
  controle     the control connection closed, then the data connection,
               both in order
  rompu        the data connection reset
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

port, cas, source, utilisateur, mot = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
IAC, IP, DM = b'\xff', b'\xf4', b'\xf2'


def code():
    return f.getmultiline()[:3]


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
c = f.transfercmd('STOR a.jpg')
c.sendall(b'\xff\xd8')
for i in range(5):
    c.sendall(bloc[:1000000 - (2 if i == 4 else 0)])
if cas in ('tue', 'controle'):
    codes.append('-')
    print(' '.join(codes), flush=True)
    if cas == 'tue':
        os.kill(os.getpid(), signal.SIGKILL)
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
