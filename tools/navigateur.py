"""Headless Chromium driven through the DevTools protocol, for the tests that
use a page as a person would: real mouse events, clicks, typed text, what the
page shows and what the browser received.

The protocol goes over a pipe (--remote-debugging-pipe: the browser reads
commands on descriptor 3 and writes answers and events on descriptor 4, each
message a JSON text ended by a NUL byte), so no port is opened and no module
beyond the standard library is needed.

    from navigateur import Navigateur
    with Navigateur() as nav:
        nav.ouvre("http://127.0.0.1:9190/")
        nav.attend("document.getElementById('Image2') !== null")
        nav.clique_element("Button1")
        nav.glisse(100, 100, 180, 160)
        print(nav.evalue("document.title"))

Every wait is bounded; a failed wait raises Delai with what was awaited.
"""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


class Delai(Exception):
    pass


class ErreurNavigateur(Exception):
    pass


class Navigateur:
    def __init__(self, largeur=1280, hauteur=900, options=()):
        self._dossier = tempfile.mkdtemp(prefix="navigateur-")
        # Commands to the browser on its descriptor 3, answers from its 4.
        vers_nav_l, vers_nav_e = os.pipe()
        du_nav_l, du_nav_e = os.pipe()
        # The browser's ends are moved to 5 and up (dash takes one-digit
        # descriptors), so that putting them on 3 and 4 closes neither.
        for nom in ("vers_nav_l", "du_nav_e"):
            fd = locals()[nom]
            haut = fcntl.fcntl(fd, fcntl.F_DUPFD, 5)
            os.close(fd)
            if nom == "vers_nav_l":
                vers_nav_l = haut
            else:
                du_nav_e = haut
        # The shell puts the two pipe ends on descriptors 3 and 4 (a
        # pre-exec hook cannot: the descriptors it makes are closed after it).
        self._proc = subprocess.Popen(
            ["/bin/sh", "-c",
             f'exec 3<&{vers_nav_l} 4>&{du_nav_e} {vers_nav_l}<&- {du_nav_e}>&-; exec "$@"',
             "sh", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--disable-extensions",
             "--disable-background-networking", "--disable-sync",
             "--disable-component-update", "--no-default-browser-check",
             "--autoplay-policy=no-user-gesture-required",
             "--remote-debugging-pipe", "--user-data-dir=" + self._dossier,
             f"--window-size={largeur},{hauteur}", *options, "about:blank"],
            pass_fds=(vers_nav_l, du_nav_e),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(vers_nav_l)
        os.close(du_nav_e)
        self._ecrit = os.fdopen(vers_nav_e, "wb", buffering=0)
        self._lit = du_nav_l
        self._tampon = b""
        self._suivant = 0
        self._evenements = []
        self.reponses = {}      # requestId -> Network.responseReceived params
        self.session = None
        cible = self._commande("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self._commande("Target.attachToTarget",
                                      {"targetId": cible, "flatten": True})["sessionId"]
        for domaine in ("Page", "Runtime", "Network"):
            self.commande(domaine + ".enable")

    # --- protocol -----------------------------------------------------------
    def _message(self, delai):
        fin = time.monotonic() + delai
        while b"\0" not in self._tampon:
            reste = fin - time.monotonic()
            if reste <= 0:
                return None
            pret, _, _ = select.select([self._lit], [], [], reste)
            if not pret:
                return None
            bloc = os.read(self._lit, 1 << 20)
            if not bloc:
                raise ErreurNavigateur("the browser closed its pipe")
            self._tampon += bloc
        texte, self._tampon = self._tampon.split(b"\0", 1)
        return json.loads(texte)

    def _garde(self, msg):
        if msg.get("method") == "Network.responseReceived":
            p = msg["params"]
            self.reponses[p["requestId"]] = p
        self._evenements.append(msg)

    def _commande(self, methode, params=None, session=None, delai=30):
        self._suivant += 1
        ident = self._suivant
        msg = {"id": ident, "method": methode, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self._ecrit.write(json.dumps(msg).encode() + b"\0")
        fin = time.monotonic() + delai
        while True:
            reponse = self._message(max(0.0, fin - time.monotonic()))
            if reponse is None:
                raise Delai(f"no answer to {methode} within {delai} s")
            if reponse.get("id") == ident:
                if "error" in reponse:
                    raise ErreurNavigateur(f"{methode}: {reponse['error']}")
                return reponse.get("result", {})
            self._garde(reponse)

    def commande(self, methode, params=None, delai=30):
        """One DevTools command on the page's session; returns its result."""
        return self._commande(methode, params, self.session, delai)

    def evenements(self, methode=None):
        """Takes the events received so far (of one method, or all)."""
        while True:
            msg = self._message(0)
            if msg is None:
                break
            self._garde(msg)
        pris = [e for e in self._evenements if methode is None or e.get("method") == methode]
        self._evenements = [e for e in self._evenements if e not in pris]
        return pris

    # --- page ---------------------------------------------------------------
    def ouvre(self, url, delai=30):
        """Loads a page and waits for its load event."""
        self.evenements("Page.loadEventFired")
        self.commande("Page.navigate", {"url": url})
        fin = time.monotonic() + delai
        while time.monotonic() < fin:
            if self.evenements("Page.loadEventFired"):
                return
            msg = self._message(0.1)
            if msg is not None:
                self._garde(msg)
        raise Delai(f"{url} did not load within {delai} s")

    def evalue(self, expression, delai=30):
        """The value of a JavaScript expression (promises are awaited)."""
        r = self.commande("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True}, delai)
        if "exceptionDetails" in r:
            raise ErreurNavigateur(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def attend(self, expression, delai=20, pas=0.1):
        """Waits until a JavaScript expression is true; returns its value."""
        fin = time.monotonic() + delai
        while True:
            valeur = self.evalue(expression)
            if valeur:
                return valeur
            if time.monotonic() > fin:
                raise Delai(f"still false after {delai} s: {expression}")
            time.sleep(pas)

    def centre(self, ident):
        """The centre of an element, in the page's viewport coordinates."""
        r = self.evalue(f"(() => {{ const e = document.getElementById({json.dumps(ident)});"
                        " if (!e) return null; e.scrollIntoView({block: 'center'});"
                        " const r = e.getBoundingClientRect();"
                        " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        if r is None:
            raise ErreurNavigateur(f"no element {ident}")
        return r

    def origine(self, ident):
        """The top-left corner of an element, in viewport coordinates."""
        r = self.evalue(f"(() => {{ const r = document.getElementById({json.dumps(ident)})"
                        ".getBoundingClientRect(); return [r.left, r.top]; })()")
        return r

    # --- input --------------------------------------------------------------
    def souris(self, type_, x, y, bouton="left", clics=1):
        params = {"type": type_, "x": x, "y": y, "button": bouton, "clickCount": clics}
        if type_ == "mouseMoved":
            params["button"] = "none" if bouton is None else bouton
            params["clickCount"] = 0
            params["buttons"] = 1 if bouton == "left" else 0
        self.commande("Input.dispatchMouseEvent", params)

    def clique(self, x, y):
        self.souris("mouseMoved", x, y, None)
        self.souris("mousePressed", x, y)
        self.souris("mouseReleased", x, y)

    def clique_element(self, ident):
        x, y = self.centre(ident)
        self.clique(x, y)

    def glisse(self, x1, y1, x2, y2, pas=5):
        """Press at (x1, y1), move in a few steps to (x2, y2), release."""
        self.souris("mouseMoved", x1, y1, None)
        self.souris("mousePressed", x1, y1)
        for i in range(1, pas + 1):
            self.souris("mouseMoved", x1 + (x2 - x1) * i / pas, y1 + (y2 - y1) * i / pas)
        self.souris("mouseReleased", x2, y2)

    def tape(self, texte):
        """Types text into the focused element, as keystrokes."""
        for c in texte:
            self.commande("Input.dispatchKeyEvent", {"type": "keyDown", "text": c, "key": c})
            self.commande("Input.dispatchKeyEvent", {"type": "keyUp", "key": c})

    def touche(self, cle, code=None):
        """A key without text (Enter, Tab...)."""
        p = {"key": cle, "code": code or cle, "windowsVirtualKeyCode": {"Enter": 13, "Tab": 9}.get(cle, 0)}
        self.commande("Input.dispatchKeyEvent", dict(p, type="rawKeyDown"))
        self.commande("Input.dispatchKeyEvent", dict(p, type="keyUp"))

    # --- what the browser received ------------------------------------------
    def corps_recus(self):
        """The bodies of every response received so far, as (url, bytes)."""
        self.evenements()
        corps = []
        for ident, p in list(self.reponses.items()):
            try:
                r = self.commande("Network.getResponseBody", {"requestId": ident}, delai=10)
            except ErreurNavigateur:
                continue        # a stream still open, or a body already dropped
            donnees = base64.b64decode(r["body"]) if r.get("base64Encoded") else r["body"].encode()
            corps.append((p["response"]["url"], donnees))
        return corps

    def capture(self, chemin):
        """A PNG screenshot of the page."""
        r = self.commande("Page.captureScreenshot", {"format": "png"})
        with open(chemin, "wb") as f:
            f.write(base64.b64decode(r["data"]))

    def ferme(self):
        if self._proc is None:
            return
        try:
            self._commande("Browser.close", delai=5)
        except Exception:
            pass
        try:
            self._proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._proc = None
        self._ecrit.close()
        os.close(self._lit)
        shutil.rmtree(self._dossier, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *args):
        self.ferme()
