#!/usr/bin/python3
"""An SMTP server for the mail tests, and the reader of what it took.

  puits_smtp.py <port> <folder>: serves 127.0.0.1:<port>, asks for a login
      (plain text allowed), writes the login it was given to <folder>/auth
      and each mail, whole, to <folder>/<n>.eml; <folder>/pret once ready.
  puits_smtp.py extrait <mail.eml> <folder>: the subject (decoded) to
      sujet, the text part as its bytes in their declared charset to corps
      with that charset to charset, the attachment to pj."""
import asyncio
import email
import email.header
import os
import sys


def extrait(chemin, dossier):
    with open(chemin, "rb") as f:
        m = email.message_from_binary_file(f)
    sujet = email.header.decode_header(m["Subject"])
    with open(os.path.join(dossier, "sujet"), "wb") as f:
        for texte, jeu in sujet:
            f.write(texte if isinstance(texte, bytes) else texte.encode("latin-1"))
    for partie in m.walk():
        if partie.get_content_maintype() == "multipart":
            continue
        if partie.get_content_type() == "text/plain":
            with open(os.path.join(dossier, "corps"), "wb") as f:
                f.write(partie.get_payload(decode=True))
            with open(os.path.join(dossier, "charset"), "w") as f:
                f.write(partie.get_content_charset() or "")
        else:
            with open(os.path.join(dossier, "pj"), "wb") as f:
                f.write(partie.get_payload(decode=True))


def sert(port, dossier):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult

    def authentifie(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(dossier, "auth"), "wb") as f:
            f.write(auth_data.login + b":" + auth_data.password)
        return AuthResult(success=True)

    class Puits:
        compte = 0

        async def handle_DATA(self, server, session, envelope):
            Puits.compte += 1
            chemin = os.path.join(dossier, "%d.eml" % Puits.compte)
            with open(chemin + ".tmp", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            os.rename(chemin + ".tmp", chemin)
            return "250 OK"

    controleur = Controller(Puits(), hostname="127.0.0.1", port=port, authenticator=authentifie,
                            auth_require_tls=False, auth_required=False)
    controleur.start()
    open(os.path.join(dossier, "pret"), "w").close()
    try:
        asyncio.new_event_loop().run_forever()
    finally:
        controleur.stop()


if sys.argv[1] == "extrait":
    extrait(sys.argv[2], sys.argv[3])
else:
    sert(int(sys.argv[1]), sys.argv[2])
