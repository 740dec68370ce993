#!/usr/bin/python3
"""A GSM modem in text mode on standard input and output, for socat's
pseudo-terminal: OK to every command, the "> " prompt after AT+CMGS=, then
on Ctrl-Z "+CMGS: 7" and OK. Mode (first argument): ok, erreur (ERROR
after the text) or silence (nothing after the text). Every byte received is
appended to the file of the second argument. Lines end on CR."""
import os
import sys

mode = sys.argv[1]
trace = open(sys.argv[2], "ab", buffering=0)
ligne = b""
texte = False
while True:
    octets = os.read(0, 1)
    if not octets:
        break
    trace.write(octets)
    if texte:
        if octets == b"\x1a":
            texte = False
            if mode == "ok":
                os.write(1, b"\r\n+CMGS: 7\r\n\r\nOK\r\n")
            elif mode == "erreur":
                os.write(1, b"\r\nERROR\r\n")
        continue
    if octets != b"\r":
        ligne += octets
        continue
    if ligne.upper().startswith(b"AT+CMGS="):
        os.write(1, b"\r\n> ")
        texte = True
    else:
        os.write(1, b"\r\nOK\r\n")
    ligne = b""
