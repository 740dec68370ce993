#!/usr/bin/python3
"""The demo's web pages used as a newcomer uses them, in headless Chromium.

    demo_navigateur.py PAGES USER PASSWORD CAPTURES

PAGES     the page server, such as http://127.0.0.1:8080
CAPTURES  a folder for the screenshots of each page (kept for a person)

Without credentials the sign-in page answers (401); with them the home page
shows the camera's live picture, which changes; its card leads to the
camera's page, whose day marks the recorded minutes (blue) and, once a
minute with motion has closed, that minute in red; a click on it plays the
minute, and the player seeks into it through byte ranges; another minute
never plays the first film; the day before shows, then today again. The
output table's first output switches on a click. Prints "OK <step>" for
each step; any failure raises, so the exit status is not 0.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from navigateur import Delai, ErreurNavigateur, Navigateur  # noqa: E402


def etape(texte):
    print("OK " + texte, flush=True)


def attend(nav, expression, delai):
    """Waits until an expression is true, across the page's own reloads
    (an evaluation during a navigation fails and is made again)."""
    fin = time.monotonic() + delai
    while True:
        try:
            if nav.evalue(expression):
                return
        except ErreurNavigateur:
            pass
        if time.monotonic() > fin:
            raise Delai(f"still false after {delai} s: {expression}")
        time.sleep(0.2)


def statuts(nav, chemin):
    """The statuses of the responses received for a path (whatever follows
    its "?")."""
    nav.evenements()
    return [p["response"]["status"] for p in nav.reponses.values()
            if p["response"]["url"].split("?")[0].endswith(chemin)]


def cadre(nav, selecteur):
    """The viewport rectangle of the first element matching selecteur."""
    return nav.evalue(f"(() => {{ const e = document.querySelector({json.dumps(selecteur)});"
                      " if (!e) return null; e.scrollIntoView({block: 'center'});"
                      " const r = e.getBoundingClientRect();"
                      " return {x: r.left, y: r.top, width: r.width, height: r.height, scale: 1}; })()")


def image_de(nav, selecteur):
    """A PNG of what the page shows of an element, as bytes."""
    r = nav.commande("Page.captureScreenshot", {"format": "png", "clip": cadre(nav, selecteur)})
    return r["data"]


def main():
    pages, utilisateur, mot_de_passe, captures = sys.argv[1:5]
    hote = pages.split("://", 1)[1]
    signe = f"http://{utilisateur}:{mot_de_passe}@{hote}"
    with Navigateur(largeur=1280, hauteur=1000) as nav:
        # No credentials: the sign-in page's own 401 asks for them (a
        # browser with a window opens its sign-in dialog; this one, headless,
        # gives up at once and shows its error page).
        try:
            nav.ouvre(pages + "/", 15)
        except Delai:
            pass
        nav.evenements()
        refus = [(i, p) for i, p in nav.reponses.items() if p["response"]["url"] == pages + "/"]
        assert refus and refus[0][1]["response"]["status"] == 401, refus
        entetes = {k.lower(): v for k, v in refus[0][1]["response"]["headers"].items()}
        assert entetes.get("www-authenticate", "").startswith("Basic "), entetes
        etape("sign-in asked")

        # Signed in: the home page and the camera's live picture.
        nav.ouvre(signe + "/")
        attend(nav, "(() => { const i = document.querySelector('#camera1 img');"
                   " return i && i.complete && i.naturalWidth === 320; })()", 60)
        assert nav.evalue("document.querySelector('#camera1 .nom').firstChild.textContent") == "Demo"
        premiere = image_de(nav, "#camera1 img")
        fin = time.monotonic() + 20
        while image_de(nav, "#camera1 img") == premiere:
            assert time.monotonic() < fin, "the live picture does not change"
            time.sleep(0.3)
        nav.capture(os.path.join(captures, "accueil.png"))
        etape("live picture changes")

        # The camera's page from its card: the day marks the recorded
        # minutes at once, a minute with motion once it has closed.
        nav.clique_element("camera1")
        attend(nav, "location.pathname === '/camera.html' && document.readyState === 'complete'", 30)
        attend(nav, "document.querySelectorAll('#jour td').length === 1440", 30)
        attend(nav, "document.querySelector('#jour td[bgcolor=blue], #jour td[bgcolor=red]') !== null", 30)
        etape("day shows the recording")
        # The page is taken again until it shows a closed minute with
        # motion and, after it, the minute being recorded: just after the
        # minute changes, the new minute may have no file yet.
        fin = time.monotonic() + 150
        while not nav.evalue("document.querySelector('#jour td[bgcolor=red] ~ td[bgcolor=blue]') !== null"):
            assert time.monotonic() < fin, "no minute marked with motion and then one being recorded"
            time.sleep(3)
            nav.ouvre(signe + "/camera.html?1")
        etape("day shows the motion")
        attend(nav, "document.querySelector('#galerie img') !== null", 10)
        nav.capture(os.path.join(captures, "camera.png"))

        # A click on that minute plays it.
        r = cadre(nav, "#jour td[bgcolor=red]")
        titre = nav.evalue("document.querySelector('#jour td[bgcolor=red]').title")
        nav.clique(r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        attend(nav, "(() => { const f = document.getElementById('film');"
                   " return f.readyState >= 2 && f.videoWidth === 320 && f.duration > 1; })()", 90)
        minute = titre[:2] + ":" + titre[3:5]
        assert minute in nav.evalue("document.getElementById('minute').textContent"), titre
        assert 206 in statuts(nav, "/tmp.mp4"), statuts(nav, "/tmp.mp4")
        etape("minute plays")

        # Seeking into it: the player goes there and plays on from there.
        # (The first minute the recorder closes may be short: it began
        # inside it.)
        cible = nav.evalue("(() => { const f = document.getElementById('film');"
                           " f.pause(); f.currentTime = f.duration * 0.6; return f.currentTime; })()")
        attend(nav, f"(() => {{ const f = document.getElementById('film');"
                   f" return !f.seeking && f.readyState >= 2 && Math.abs(f.currentTime - {cible}) < 1; }})()",
                   delai=30)
        nav.evalue("document.getElementById('film').play().then(() => true, () => false)")
        attend(nav, f"document.getElementById('film').currentTime > {cible} + 0.3", 30)
        nav.capture(os.path.join(captures, "lecture.png"))
        etape("seek plays on")

        # Another minute: the one being recorded, which has no whole film
        # yet. The player says so, and never plays the film it loaded
        # before under the same name.
        duree = nav.evalue("document.getElementById('film').duration")
        r = cadre(nav, "#jour td[bgcolor=red] ~ td[bgcolor=blue]")
        nav.clique(r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        attend(nav, "document.getElementById('etat').textContent.startsWith('Pas d') ||"
               f" (document.getElementById('film').readyState >= 2 && document.getElementById('film').duration != {duree})", 60)
        etape("another minute is not the first film")

        # The day before (nothing recorded), then today again: the pages'
        # shared clock moves, the page shows that day.
        aujourdhui = nav.evalue("document.getElementById('date').textContent")
        nav.clique_element("veille")
        attend(nav, f"document.getElementById('date').textContent !== '{aujourdhui}' &&"
               " document.querySelectorAll('#jour td').length === 1440 &&"
               " document.querySelector('#jour td[bgcolor=red], #jour td[bgcolor=blue]') === null", 30)
        nav.clique_element("aujourdhui")
        attend(nav, f"document.getElementById('date').textContent === '{aujourdhui}' &&"
               " document.querySelector('#jour td[bgcolor=red]') !== null", 30)
        etape("day changes")

        # The I/O page: the demo module's points; a click switches an output.
        nav.ouvre(signe + "/es.html")
        assert nav.evalue("document.querySelectorAll('#entrees td').length") == 4
        assert nav.evalue("document.querySelectorAll('#sorties td').length") == 4
        assert nav.evalue("document.querySelector('#sorties td').getAttribute('bgcolor')") == "#78A4Ed"
        r = cadre(nav, "#sorties td")
        nav.clique(r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        attend(nav, "document.readyState === 'complete' && document.querySelector('#sorties td') !== null &&"
                   " document.querySelector('#sorties td').getAttribute('bgcolor') === 'red'", 30)
        nav.capture(os.path.join(captures, "es.png"))
        etape("output switches")


if __name__ == "__main__":
    main()
