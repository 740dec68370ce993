"""A person at the page of a running detection instance, in headless
Chromium with real mouse and key events: before the settings password the
browser gets none of the settings; once it is typed the panel opens, the
picture shows, a test alarm goes out, templates and the zone are drawn with
the mouse (the files are checked byte for byte after each step), the
template sizes are shown, two settings change, and the drawn templates and
zone then find the moving box in the camera's pictures.

    page_hv.py TOOLS URL FOLDER INSTANCE RESULTS_SINK ALARMS_SINK \
               ADDRESS PORT USER CAMERA_PASSWORD SETTINGS_PASSWORD

The last five are the instance's settings file, which the browser may not
receive before the settings password. Exits 0 when everything held;
otherwise says what did not.
"""
import json
import os
import sys
import time

sys.path.insert(0, sys.argv[1])
from navigateur import Navigateur  # noqa: E402

URL, DOSSIER, INSTANCE, PUITS_RESULTATS, PUITS_ALARMES = sys.argv[2:7]
ADRESSE, PORT, UTILISATEUR, MDP_CAMERA, MOT_DE_PASSE = sys.argv[7:12]
SECRETS = [ADRESSE, PORT, UTILISATEUR, MDP_CAMERA, MOT_DE_PASSE]


def etape(texte):
    print("page_hv:", texte, file=sys.stderr, flush=True)


def lu(nom):
    try:
        with open(nom, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def fichier(modele):
    return os.path.join(DOSSIER, modele % int(INSTANCE))


def attend_fichier(modele, attendu, delai=10):
    fin = time.monotonic() + delai
    while lu(fichier(modele)) != attendu:
        if time.monotonic() > fin:
            raise AssertionError(f"{modele}: {lu(fichier(modele))!r}, expected {attendu!r}")
        time.sleep(0.05)


def verifie(condition, texte):
    if not condition:
        raise AssertionError(texte)


def visible(nav, ident):
    return nav.evalue(f"(() => {{ const e = document.getElementById({json.dumps(ident)});"
                      " return e !== null && e.checkVisibility(); })()")


def touche(nav, cle, code):
    """A key without text, with its key code (arrows, Backspace)."""
    for sorte in ("rawKeyDown", "keyUp"):
        nav.commande("Input.dispatchKeyEvent", {"type": sorte, "key": cle, "code": cle,
                                                "windowsVirtualKeyCode": code})


def sans_secret(nav, quand):
    for url, corps in nav.corps_recus():
        for secret in SECRETS:
            verifie(secret.encode("cp1252") not in corps, f"{quand}: {secret!r} received in {url}")


def boite(nav, titre, texte):
    nav.attend("document.getElementById('MessageBox').checkVisibility()")
    vu = nav.evalue("[document.getElementById('MessageBoxTitre').textContent,"
                    " document.getElementById('MessageBoxTexte').textContent]")
    verifie(vu == [titre, texte], f"message box {vu!r}, expected {[titre, texte]!r}")
    nav.clique_element("MessageBoxOK")
    nav.attend("!document.getElementById('MessageBox').checkVisibility()")


def main():
    with Navigateur() as nav:
        etape("the locked page")
        nav.ouvre(URL)
        nav.attend("document.getElementById('MdpReglages') !== null")
        for ident in ("FlagReglages", "FlagVisu", "FlagDebug", "Button6"):
            verifie(not visible(nav, ident), f"{ident} shown before the password")
        verifie(nav.evalue("document.getElementById('PanelReglages') === null"), "the panel is in the locked page")
        # A few state polls, then a wrong password: still nothing.
        time.sleep(0.6)
        nav.clique_element("MdpReglages")
        nav.tape("faux")
        time.sleep(0.6)
        verifie(not visible(nav, "FlagReglages"), "a wrong password opened the settings")
        sans_secret(nav, "before the password")
        for _ in "faux":
            touche(nav, "Backspace", 8)

        etape("the password")
        nav.tape(MOT_DE_PASSE)
        nav.attend("document.getElementById('PanelReglages') !== null")
        for ident in ("FlagReglages", "FlagVisu", "FlagDebug"):
            verifie(visible(nav, ident), f"{ident} hidden after the password")
        valeurs = nav.evalue("['AdresseCamera', 'PortCamera', 'UserCamera', 'MdpCamera', 'Mdp']"
                             ".map((i) => document.getElementById(i).value)")
        verifie(valeurs == SECRETS, f"settings shown: {valeurs!r}")

        nav.clique_element("FlagReglages")
        nav.attend("document.getElementById('PanelReglages').checkVisibility()")
        verifie(nav.evalue("document.getElementById('FlagVisu').checked &&"
                           " document.getElementById('FlagVisu').disabled"), "FlagVisu not ticked and disabled")
        nav.attend("document.getElementById('Image2').naturalWidth === 640", delai=20)
        nav.attend("!document.getElementById('GroupeDetection').disabled", delai=20)

        etape("a test alarm")
        nav.clique_element("FlagDebug")
        nav.attend("document.getElementById('Button6').checkVisibility()")
        nav.clique_element("Button6")
        fin = time.monotonic() + 10
        while not (lu(PUITS_RESULTATS) and lu(PUITS_ALARMES)) and time.monotonic() < fin:
            time.sleep(0.05)
        time.sleep(0.5)
        verifie(lu(PUITS_RESULTATS) == b"QN7_HUMVEIL;7;", f"results: {lu(PUITS_RESULTATS)!r}")
        verifie(lu(PUITS_ALARMES) == b"ALARME;MVT;7;OUI;", f"alarms: {lu(PUITS_ALARMES)!r}")

        etape("templates")
        x0, y0 = nav.origine("Image2")
        nav.clique_element("Button1")
        # The box of the scene: 40 x 120 with its top at picture row 200.
        nav.glisse(x0 + 300, y0 + 200, x0 + 340, y0 + 320)
        gabarits = b"214,308,120,40\r\n"
        attend_fichier("gabari_hv_%d.ini", gabarits)
        verifie(visible(nav, "Shape1"), "Shape1 hidden after drawing")
        haut, gauche = nav.evalue("(() => { const f = document.getElementById('Fenetre').getBoundingClientRect(),"
                                  " s = document.getElementById('Shape1').getBoundingClientRect();"
                                  " return [s.top - f.top, s.left - f.left]; })()")
        verifie((haut, gauche) == (214, 308), f"Shape1 at {(haut, gauche)}")
        # Nine more with a click each: 10 x 10 at the click.
        for k in range(9):
            nav.clique_element("Button1")
            nav.clique(x0 + 20 + 30 * k, y0 + 10)
            gabarits += b"24,%d,10,10\r\n" % (28 + 30 * k)
            attend_fichier("gabari_hv_%d.ini", gabarits)
        nav.clique_element("Button1")
        boite(nav, "Limite Gabarits", "Le nombre maximal est atteint")
        nav.clique_element("Button2")
        gabarits = gabarits[:gabarits.rindex(b"24,")]
        attend_fichier("gabari_hv_%d.ini", gabarits)
        nav.clique_element("Button4")
        boite(nav, "Tailles de gabarits", "68 " + "1 " * 8)

        etape("the zone")
        nav.clique_element("Button5")
        nav.glisse(x0, y0, x0 + 639, y0 + 479)
        attend_fichier("zone_hv_%d.ini", b"14,8,479,639\r\n")
        verifie(visible(nav, "ShapeZone"), "ShapeZone hidden after drawing")

        etape("settings")
        nav.evalue("(() => { const e = document.getElementById('UserCamera'); e.focus();"
                   " e.setSelectionRange(e.value.length, e.value.length); })()")
        nav.tape("X")
        nav.evalue("document.getElementById('Seuil').focus()")
        touche(nav, "ArrowRight", 39)
        nav.attend("document.getElementById('LabelSeuil').textContent === '31'")
        attend_fichier("param_hv_%d.ini", "\r\n".join(
            [ADRESSE, PORT, UTILISATEUR + "X", MDP_CAMERA, "10", "0", "31", "20", MOT_DE_PASSE, ""])
            .encode("cp1252"))

        etape("the drawn template and zone find the box")
        nav.attend("[...Array(10).keys()].some((i) => {"
                   " const e = document.getElementById('ShapeDetect' + (i + 1));"
                   " return e.checkVisibility() && e.style.borderColor === 'red'; })", delai=20)
        fin = time.monotonic() + 20
        while len(lu(PUITS_RESULTATS)) <= len(b"QN7_HUMVEIL;7;") and time.monotonic() < fin:
            time.sleep(0.05)
        verifie(lu(PUITS_RESULTATS).startswith(b"QN7_HUMVEIL;7;QN7_HUMVEIL;7;"),
                f"no detection after the drawing: {lu(PUITS_RESULTATS)!r}")
    etape("done")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001
        print(f"page_hv: {type(e).__name__}: {e}", file=sys.stderr, flush=True)
        sys.exit(1)
