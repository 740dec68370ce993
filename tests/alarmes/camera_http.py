#!/usr/bin/python3
"""An HTTP camera on 127.0.0.1:<port> for the mail tests: to a GET with the
Basic authorisation <user:password> it answers a multipart stream whose
first part is the JPEG file given, then holds the connection open as a
camera does; anything else gets 401. Each request line goes to <log>.

  camera_http.py <port> <user:password> <jpeg> <log>"""
import base64
import socket
import sys
import time

port, compte, image, journal = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
attendu = "Authorization: Basic " + base64.b64encode(compte.encode("latin-1")).decode()
with open(image, "rb") as f:
    jpeg = f.read()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(4)
while True:
    c, _ = s.accept()
    requete = b""
    while b"\r\n\r\n" not in requete:
        bout = c.recv(4096)
        if not bout:
            break
        requete += bout
    lignes = requete.decode("latin-1").split("\r\n")
    with open(journal, "a") as f:
        f.write(lignes[0] + "\n")
    if attendu not in lignes:
        c.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
        c.close()
        continue
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffserver\r\n\r\n"
              b"--ffserver\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg[:len(jpeg) // 2])
    # The rest after a pause longer than one wait of the reader.
    time.sleep(0.3)
    c.sendall(jpeg[len(jpeg) // 2:] + b"\r\n--ffserver\r\n")
    time.sleep(5)
    c.close()
