/*
 * Holds the page the browser loads and the small text helpers behind its answers. Page() builds
 * the HTML from fixed pieces, and RessourcePageHv hands it out with the script, the style and the
 * alarm picture. The script polls the state, posts the user's actions as commands, and fetches the
 * panel's markup only once the state comes back unlocked or the password is accepted. Ids, the
 * limits of 10 and the picture's corner (8, 14) are written separately in the markup, the script
 * and the C++ side, so a change to one has to be made in the others.
 */
#include "U_PageHv.h"

#include "platform/Text.h"

#include <algorithm>
#include <cstdio>

namespace {

// Markup and captions are written here in UTF-8 and served in code page
// 1252, as the page declares.
constexpr const char* DebutPage = R"(<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="windows-1252">
<title>Detection Humains</title>
<link rel="stylesheet" href="/hv.css">
<script src="/hv.js" defer></script>
</head>
<body>
<div id="Fenetre">
<img id="Image2" alt="" draggable="false">
)";

// Closes #Fenetre, which DebutPage opens, so the shapes written between the two are placed
// relative to the picture's frame. The three check boxes stay hidden until ouvre() shows them,
// Button6 until the Debug box is ticked, and #Reglages is empty until the panel's markup is put
// into it.
constexpr const char* FinPage = R"(</div>
<div id="Cote">
<img id="ImageAlarme" src="/alarme.svg" alt="Alarme" width="32" height="32" hidden>
<label>Mot de passe <input id="MdpReglages" type="password" maxlength="20" autocomplete="off"></label>
<label hidden><input id="FlagReglages" type="checkbox"> Réglages</label>
<label hidden><input id="FlagVisu" type="checkbox"> Visualisation</label>
<label hidden><input id="FlagDebug" type="checkbox"> Debug</label>
<button id="Button6" type="button" hidden>Simuler une alarme</button>
<div id="Reglages"></div>
</div>
<div id="MessageBox" hidden><div class="cadre">
<div id="MessageBoxTitre"></div><div id="MessageBoxTexte"></div><button id="MessageBoxOK" type="button">OK</button>
</div></div>
</body>
</html>
)";

// The ids of the fields are also the command names CommandePage tests and the keys of ValeursPage,
// so renaming one here alone breaks editing and filling. Both lists are sent as selectedIndex:
// "VueStore voie 1" is 0, "Axis" 10 and "Dahua Thermique" 12. Parametres keeps that number, so an
// option moved or inserted changes what a stored number means. The fieldset starts disabled;
// applique() enables it while the connection box is on.
constexpr const char* Panneau = R"(<div id="PanelReglages" hidden>
<label>Mot de passe des réglages <input id="Mdp" type="password" maxlength="20" autocomplete="off"></label>
<label><input id="FlagVoirMdp" type="checkbox"> Voir</label>
<label>Adresse <input id="AdresseCamera" type="text" maxlength="20" autocomplete="off"></label>
<label>Port <input id="PortCamera" type="text" maxlength="5" autocomplete="off"></label>
<label>Utilisateur <input id="UserCamera" type="text" maxlength="20" autocomplete="off"></label>
<label>Mot de passe <input id="MdpCamera" type="password" maxlength="20" autocomplete="off"></label>
<label><input id="FlagMdpVisible" type="checkbox"> visible</label>
<label>Modèle <select id="Modele">
<option>VueStore voie 1</option><option>VueStore voie 2</option><option>VueStore voie 3</option>
<option>VueStore voie 4</option><option>VueStore voie 5</option><option>VueStore voie 6</option>
<option>VueStore voie 7</option><option>VueStore voie 8</option><option>VueStore voie 9</option>
<option>VueStore voie 10</option><option>Axis</option><option>Dahua Couleur</option><option>Dahua Thermique</option>
</select></label>
<label><input id="FlagConnecte" type="checkbox"> Connecté</label>
<fieldset id="GroupeDetection" disabled><legend>Détection</legend>
<label><input id="FlagMontrerShapes" type="checkbox"> Montrer les gabarits</label>
<button id="Button1" type="button">Ajouter un gabarit</button>
<button id="Button2" type="button">Supprimer le dernier gabarit</button>
<button id="Button3" type="button">Supprimer tous les gabarits</button>
<button id="Button4" type="button">Tailles</button>
<label><input id="FlagDetection" type="checkbox"> Activer la détection</label>
<label>Analyse <select id="FreqAnalyse">
<option>Toutes les images</option><option>1 image / 2</option><option>1 image / 4</option>
</select></label>
<label>Seuil <input id="Seuil" type="range" min="1" max="100" value="30"> <span id="LabelSeuil">30</span></label>
<label>Bruit <input id="Bruit" type="range" min="1" max="100" value="20"> <span id="LabelBruit">20</span></label>
<label><input id="FlagMontrerZone" type="checkbox"> Montrer la zone de détection</label>
<button id="Button5" type="button">Dessiner la zone de détection</button>
<div class="legende">
<span class="rouge"></span>Humain <span class="lime"></span>Plus grand <span class="bleu"></span>Plus petit
</div>
</fieldset>
</div>
)";

constexpr const char* Style = R"([hidden] { display: none !important; }
body { margin: 0; font: 13px sans-serif; display: flex; align-items: flex-start; }
#Fenetre { position: relative; flex: none; width: 336px; height: 262px; }
#Image2 { position: absolute; left: 8px; top: 14px; display: block; user-select: none; }
.forme { position: absolute; box-sizing: border-box; border: 1px solid black; pointer-events: none; }
.gabarit { border-color: red; }
.zone { border-color: fuchsia; }
#Cote { display: flex; flex-direction: column; align-items: flex-start; gap: 6px; padding: 8px; }
#PanelReglages { display: flex; flex-direction: column; align-items: flex-start; gap: 4px;
                 border: 1px solid #888; padding: 6px; }
#GroupeDetection { display: flex; flex-direction: column; align-items: flex-start; gap: 4px; }
.legende span { display: inline-block; width: 10px; height: 10px; margin: 0 3px 0 6px; border: 1px solid; }
.rouge { border-color: red !important; }
.lime { border-color: lime !important; }
.bleu { border-color: blue !important; }
#MessageBox { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.25);
              display: flex; align-items: center; justify-content: center; }
#MessageBox .cadre { background: white; border: 1px solid #444; min-width: 240px; padding-bottom: 8px; }
#MessageBoxTitre { background: #dde; padding: 4px 8px; font-weight: bold; }
#MessageBoxTexte { padding: 12px 8px; white-space: pre-wrap; }
#MessageBoxOK { margin: 0 8px; min-width: 60px; }
)";

constexpr const char* Alarme =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
    R"(<circle cx="16" cy="16" r="15" fill="red"/><rect x="14" y="6" width="4" height="14" fill="white"/>)"
    R"(<rect x="14" y="23" width="4" height="4" fill="white"/></svg>
)";

// The script: ASCII only. Rectangles are [top, left, height, width] in the
// window's coordinates, where the picture's top-left corner is (8, 14);
// everything drawn over the picture is placed in #Fenetre by the same
// numbers, and a mouse point on the picture is turned into them by adding
// that corner, whatever the page's layout.
constexpr const char* Script = R"JS("use strict";
(function () {
  const GAUCHE = 8, HAUT = 14, MAX_GABARITS = 10, MAX_DETECTIONS = 10;
  const el = (id) => document.getElementById(id);
  let etat = {verrou: true, alarme: false};
  let ouvert = false, panneau = false;
  let arme = null, trace = null;
  let sequence = 0, boucle = false, urlImage = null;
  let minuterieMdp = 0;
  // Commands go one after the other, in the order of the user's actions;
  // a state asked while one was out may predate it and is not applied.
  let file = Promise.resolve(), commandes = 0, enCours = 0;
  // Templates drawn whose command is not answered yet, oldest first.
  const enRoute = [];

  function montre(id, oui) {
    const e = el(id);
    if (!e) return;
    // A check box hides with its caption.
    const cadre = e.type === "checkbox" ? e.closest("label") || e : e;
    cadre.hidden = !oui;
  }

  function boite(titre, texte) {
    el("MessageBoxTitre").textContent = titre;
    el("MessageBoxTexte").textContent = texte;
    el("MessageBox").hidden = false;
    el("MessageBoxOK").focus();
  }

  function poste(url, champs) {
    return fetch(url, {method: "POST", headers: {"X-Humveil": "1"}, body: new URLSearchParams(champs),
                       cache: "no-store", credentials: "same-origin"});
  }

  // repondue runs once the answer is there, before it is applied.
  function commande(champs, repondue) {
    ++commandes;
    ++enCours;
    const envoi = file.then(async () => {
      let j = null;
      try {
        const r = await poste("/commande", champs);
        if (r.ok) j = await r.json();
      } catch (e) {
      }
      if (repondue) repondue();
      --enCours;
      ++commandes;
      if (j && j.etat) applique(j.etat);
      if (j && j.boite) boite(j.boite.titre, j.boite.texte);
      return j;
    });
    file = envoi;
    return envoi;
  }

  async function sonde() {
    const avant = commandes, dejaOuvert = panneau;
    try {
      const r = await fetch("/etat", {cache: "no-store"});
      if (r.ok) {
        const j = await r.json();
        if (avant === commandes && enCours === 0) applique(j, dejaOuvert);
      }
    } catch (e) {
    }
    setTimeout(sonde, 200);
  }

  function place(f, r) {
    f.style.top = r[0] + "px";
    f.style.left = r[1] + "px";
    f.style.height = r[2] + "px";
    f.style.width = r[3] + "px";
  }

  // The templates as the page knows them: the server's, then those on their
  // way to it (answers to earlier commands may still bring fewer).
  function tousGabarits() {
    return (etat.gabarits || []).concat(enRoute);
  }

  function gabarits() {
    const voir = panneau && el("FlagMontrerShapes").checked, g = tousGabarits();
    for (let i = 1; i <= MAX_GABARITS; ++i) {
      const f = el("Shape" + i);
      if (trace && trace.forme === f) continue;
      if (voir && g[i - 1]) {
        place(f, g[i - 1]);
        f.hidden = false;
      } else {
        f.hidden = true;
      }
    }
  }

  function zone() {
    const f = el("ShapeZone");
    if (trace && trace.forme === f) return;
    if (panneau && el("FlagMontrerZone").checked && etat.zone) {
      place(f, etat.zone);
      f.hidden = false;
    } else {
      f.hidden = true;
    }
  }

  function detections() {
    const voir = el("FlagVisu").checked, d = etat.detections || [];
    for (let i = 1; i <= MAX_DETECTIONS; ++i) {
      const f = el("ShapeDetect" + i), r = d[i - 1];
      if (voir && r) {
        place(f, r);
        f.style.borderColor = r[4];
        f.hidden = false;
      } else {
        f.hidden = true;
      }
    }
  }

  // dejaOuvert: the state was asked once the page was open.
  function applique(j, dejaOuvert) {
    // Locked again (the program started anew): the page starts over.
    if (j.verrou && ouvert && dejaOuvert) {
      location.reload();
      return;
    }
    etat = j;
    montre("ImageAlarme", !!j.alarme);
    if (j.verrou) return;
    ouvre();
    if (!panneau) return;
    el("FlagConnecte").checked = !!j.connecte;
    el("GroupeDetection").disabled = !j.connecte;
    el("FlagDetection").checked = !!j.detection;
    gabarits();
    zone();
    detections();
  }

  function pause(ms) {
    return new Promise((fini) => setTimeout(fini, ms));
  }

  function affiche(url) {
    return new Promise((fini) => {
      const i = el("Image2");
      i.onload = i.onerror = () => {
        // The window follows the picture's size.
        el("Fenetre").style.width = (GAUCHE + i.naturalWidth + 8) + "px";
        el("Fenetre").style.height = (HAUT + i.naturalHeight + 8) + "px";
        fini();
      };
      i.src = url;
    });
  }

  // Each answer brings the next picture as soon as the instance has one.
  async function images() {
    if (boucle) return;
    boucle = true;
    while (el("FlagVisu").checked) {
      try {
        const r = await fetch("/image?apres=" + sequence, {cache: "no-store"});
        if (r.status === 200) {
          sequence = Number(r.headers.get("X-Image")) || 0;
          const url = URL.createObjectURL(await r.blob());
          await affiche(url);
          if (urlImage) URL.revokeObjectURL(urlImage);
          urlImage = url;
        } else if (r.status !== 204) {
          await pause(500);
        }
      } catch (e) {
        await pause(500);
      }
    }
    boucle = false;
  }

  function visu() {
    detections();
    if (el("FlagVisu").checked) images();
  }

  function remplit(v) {
    for (const id of ["AdresseCamera", "PortCamera", "UserCamera", "MdpCamera", "Mdp"]) el(id).value = v[id];
    el("Modele").selectedIndex = v.Modele;
    el("FreqAnalyse").selectedIndex = v.FreqAnalyse;
    for (const id of ["Seuil", "Bruit"]) {
      el(id).value = v[id];
      el("Label" + id).textContent = String(v[id]);
    }
  }

  function coche(id, vers) {
    el(id).checked = true;
    vers();
  }

  function branche() {
    for (const id of ["AdresseCamera", "PortCamera", "UserCamera", "MdpCamera", "Mdp"])
      el(id).addEventListener("input", () => commande({c: id, v: el(id).value}));
    for (const id of ["Modele", "FreqAnalyse"])
      el(id).addEventListener("change", () => commande({c: id, v: el(id).selectedIndex}));
    for (const id of ["Seuil", "Bruit"])
      el(id).addEventListener("input", () => {
        el("Label" + id).textContent = el(id).value;
        commande({c: id, v: el(id).value});
      });
    el("FlagConnecte").addEventListener("change", () => {
      el("GroupeDetection").disabled = !el("FlagConnecte").checked;
      commande({c: "FlagConnecte", v: el("FlagConnecte").checked ? 1 : 0});
    });
    el("FlagDetection").addEventListener("change",
                                         () => commande({c: "FlagDetection", v: el("FlagDetection").checked ? 1 : 0}));
    el("FlagVoirMdp").addEventListener("change", () => {
      el("Mdp").type = el("FlagVoirMdp").checked ? "text" : "password";
    });
    el("FlagMdpVisible").addEventListener("change", () => {
      el("MdpCamera").type = el("FlagMdpVisible").checked ? "text" : "password";
    });
    el("FlagMontrerShapes").addEventListener("change", gabarits);
    el("FlagMontrerZone").addEventListener("change", zone);
    el("Button1").addEventListener("click", () => {
      const n = tousGabarits().length;
      if (n >= MAX_GABARITS) {
        boite("Limite Gabarits", "Le nombre maximal est atteint");
        return;
      }
      const forme = el("Shape" + (n + 1));
      if (!forme) {
        boite("ERREUR", "Erreur interne");
        return;
      }
      arme = {forme: forme, zone: false};
    });
    for (const id of ["Button2", "Button3"])
      el(id).addEventListener("click", async () => {
        await commande({c: id});
        coche("FlagMontrerShapes", gabarits);
      });
    el("Button4").addEventListener("click", () => commande({c: "Button4"}));
    el("Button5").addEventListener("click", () => {
      arme = {forme: el("ShapeZone"), zone: true};
    });
  }

  async function ouvre() {
    if (ouvert) return;
    ouvert = true;
    for (const id of ["FlagReglages", "FlagVisu", "FlagDebug"]) montre(id, true);
    let j = null;
    try {
      const r = await fetch("/reglages", {cache: "no-store"});
      if (r.ok) j = await r.json();
    } catch (e) {
    }
    if (!j) {
      ouvert = false; // asked again with the next state
      return;
    }
    // The server's own fixed markup; the values go in as values.
    el("Reglages").innerHTML = j.html;
    remplit(j.valeurs);
    branche();
    panneau = true;
    montre("PanelReglages", el("FlagReglages").checked);
    applique(j.etat);
  }

  async function testeMdp() {
    try {
      const r = await poste("/mdp", {mdp: el("MdpReglages").value});
      if (r.ok) ouvre();
    } catch (e) {
    }
  }

  // Drawing: armed by a button, a press on the picture places the corner,
  // moves size the rectangle (10 when not past the corner), the release
  // stores it. Moves and the release count anywhere once pressed.
  function point(e) {
    const r = el("Image2").getBoundingClientRect();
    return [Math.floor(e.clientX - r.left), Math.floor(e.clientY - r.top)];
  }

  function dimensionne(e) {
    const [x, y] = point(e);
    const l = x + GAUCHE - trace.gauche, h = y + HAUT - trace.haut;
    trace.largeur = l <= 0 ? 10 : l;
    trace.hauteur = h <= 0 ? 10 : h;
    place(trace.forme, [trace.haut, trace.gauche, trace.hauteur, trace.largeur]);
    trace.forme.hidden = false;
  }

  el("Image2").addEventListener("dragstart", (e) => e.preventDefault());
  el("Image2").addEventListener("mousedown", (e) => {
    e.preventDefault();
    if (!arme) return;
    const [x, y] = point(e);
    trace = {forme: arme.forme, zone: arme.zone, gauche: x + GAUCHE, haut: y + HAUT, largeur: 0, hauteur: 0};
    arme = null;
  });
  document.addEventListener("mousemove", (e) => {
    if (trace) dimensionne(e);
  });
  document.addEventListener("mouseup", (e) => {
    if (!trace) return;
    dimensionne(e);
    const t = trace;
    trace = null;
    const r = [t.haut, t.gauche, t.hauteur, t.largeur];
    const champs = {c: t.zone ? "Zone" : "Gabarit", haut: r[0], gauche: r[1], hauteur: r[2], largeur: r[3]};
    if (t.zone) {
      etat.zone = r;
      commande(champs);
      coche("FlagMontrerZone", zone);
    } else {
      enRoute.push(r);
      commande(champs, () => enRoute.shift());
      coche("FlagMontrerShapes", gabarits);
    }
  });

  el("MdpReglages").addEventListener("input", () => {
    clearTimeout(minuterieMdp);
    minuterieMdp = setTimeout(testeMdp, 100);
  });
  el("FlagReglages").addEventListener("change", () => {
    const oui = el("FlagReglages").checked;
    montre("PanelReglages", oui);
    el("FlagVisu").disabled = oui;
    if (oui) el("FlagVisu").checked = true;
    visu();
  });
  el("FlagVisu").addEventListener("change", visu);
  el("FlagDebug").addEventListener("change", () => montre("Button6", el("FlagDebug").checked));
  el("Button6").addEventListener("click", () => commande({c: "Button6"}));
  el("MessageBoxOK").addEventListener("click", () => {
    el("MessageBox").hidden = true;
  });
  sonde();
})();
)JS";

// Puts the shape elements between the two fixed halves of the page. The script's drawing loops
// look them up by number without testing that they exist, so there must be at least as many as its
// own MAX_GABARITS and MAX_DETECTIONS, both 10. They start hidden and get their place and size
// from the script.
std::string Page() {
    std::string p = DebutPage;
    // With ten templates the longest line is the one for Shape10, 54 characters with its line
    // break, so 80 leaves room.
    char ligne[80];
    for (int i = 1; i <= MaxGabarits; ++i) {
        std::snprintf(ligne, sizeof ligne, "<div id=\"Shape%d\" class=\"forme gabarit\" hidden></div>\n", i);
        p += ligne;
    }
    // Positioned elements overlap in document order, so the zone's frame lies over the templates,
    // and the detections written next lie over both.
    p += "<div id=\"ShapeZone\" class=\"forme zone\" hidden></div>\n";
    // No colour class here: the script sets borderColor from the fifth element of each detection,
    // the name CouleurClasse gives.
    for (int i = 1; i <= MaxSilhouettes; ++i) {
        std::snprintf(ligne, sizeof ligne, "<div id=\"ShapeDetect%d\" class=\"forme\" hidden></div>\n", i);
        p += ligne;
    }
    // Converted as a whole to match the charset the page declares: an e with an acute accent takes
    // two bytes in this file and one, 0xE9, when served.
    return plat::Utf8ToCp1252(p + FinPage);
}

} // namespace

int PortPageHv(int32_t instance) {
    // Testing against the difference keeps the sum below from overflowing or passing 65535. With a
    // base of 9190, instance 3 gets 9193, instance 56345 gets 65535, and 56346 gets 0, which
    // HumveilMain takes as no page.
    if (instance < 0 || instance > 65535 - PortBasePageHv) return 0;
    return PortBasePageHv + instance;
}

// False leaves corps and type untouched. The path has to match to the letter, so one with a query
// string attached finds nothing here.
bool RessourcePageHv(std::string_view chemin, std::string& corps, std::string& type) {
    // Built on the first call and copied out afterwards; the language makes such statics
    // initialise once even when several threads call. Only the page goes through the code page
    // conversion, so the script and the style have to stay plain ASCII to agree with the charset
    // sent with them.
    static const std::string page = Page(), style = Style, script = Script, alarme = Alarme;
    if (chemin == "/") corps = page, type = "text/html; charset=windows-1252";
    else if (chemin == "/hv.js") corps = script, type = "text/javascript; charset=windows-1252";
    else if (chemin == "/hv.css") corps = style, type = "text/css; charset=windows-1252";
    else if (chemin == "/alarme.svg") corps = alarme, type = "image/svg+xml";
    else return false;
    return true;
}

// Kept out of the page itself: the script takes it from the html field of the /reglages answer and
// inserts it with innerHTML, so it must stay fixed markup with no setting's value in it. The
// values travel apart and are set as input values. The reference stays valid until the program
// ends.
const std::string& PanneauHv() {
    static const std::string panneau = plat::Utf8ToCp1252(Panneau);
    return panneau;
}

// Turns code page 1252 bytes into a quoted JSON string made of ASCII only, so it reads the same
// under either charset. UTF-8 input with accents would come out wrong, since each byte is taken as
// one character. An empty text gives two quotes.
std::string TexteJson(std::string_view texte) {
    static constexpr char Hexa[] = "0123456789abcdef";
    std::string j = "\"";
    // Unsigned, as a signed char would make the bytes from 0x80 up negative and miss the range
    // test below.
    for (unsigned char c : texte) {
        char32_t cp = c;
        // Only 0x80 to 0x9F need the table: 0x80 becomes U+20AC through it, while 0xE9 is already
        // U+00E9 as it stands.
        if (c >= 0x80 && c < 0xA0) cp = plat::detail::kCp1252High[c - 0x80];
        // A zero from the table is taken as a byte without a character and becomes the replacement
        // character U+FFFD; a real zero byte goes on and is escaped as a control character.
        if (cp == 0 && c != 0) cp = 0xFFFD;
        // Markup characters are escaped too, so the text stays inert
        // wherever it is put.
        if (cp < 0x20 || cp >= 0x7F || cp == '"' || cp == '\\' || cp == '<' || cp == '>' || cp == '&' ||
            cp == '\'') {
            // Four hex digits suffice, as code page 1252 has no character above U+FFFF and so
            // needs no surrogate pairs. The loop shifts by 12, 8, 4 and 0: '<' is 0x3C and gives
            // the digits 003c.
            j += "\\u";
            for (int d = 12; d >= 0; d -= 4) j += Hexa[(cp >> d) & 0xF];
        } else {
            j += static_cast<char>(cp);
        }
    }
    return j + "\"";
}

// Gathers the differences in one variable and tests it only at the end, so the number of steps
// depends on the longer length and not on where the first difference lies.
bool MotDePasseEgal(std::string_view tape, std::string_view attendu) {
    // The whole values, length and bytes: a zero byte or anything after the
    // stored password's length is part of what was typed, never cut off.
    const size_t n = std::max(tape.size(), attendu.size());
    // The length counts by itself: "ab" and "ab" followed by a zero byte would otherwise compare
    // equal, because the shorter one is filled with zeros below.
    unsigned ecart = tape.size() == attendu.size() ? 0U : 1U;
    // Every byte is compared whatever the others gave.
    for (size_t i = 0; i < n; ++i) {
        // Past its end a text counts as zeros, which keeps both reads in bounds when the lengths
        // differ.
        const unsigned a = i < tape.size() ? static_cast<unsigned char>(tape[i]) : 0U;
        const unsigned b = i < attendu.size() ? static_cast<unsigned char>(attendu[i]) : 0U;
        // XOR is 0 only for equal bytes, and OR keeps a bit once set, so no later match can hide
        // an earlier difference.
        ecart |= a ^ b;
    }
    return ecart == 0;
}

// The numbers follow the order of the list, each with a space after it: templates of 12 and 30
// cells give "12 30 ". An empty list gives an empty text. The picture's size goes into
// CellulesAttendues, so the numbers belong to that size.
std::string TexteTailles(const std::vector<RectangleHv>& gabarits, int32_t largeur, int32_t hauteur) {
    std::string t;
    for (const auto& g : gabarits) t += std::to_string(CellulesAttendues(g, largeur, hauteur)) + " ";
    return t;
}

// Control characters are dropped before the cut, so they do not use up the length: a tab between
// "a" and "bcd" with a length of 3 gives "abc", where cutting first would leave "ab". Line breaks
// cannot get into a setting this way. The length counts bytes, and bytes from 0x80 up are kept.
std::string TexteChamp(std::string_view texte, size_t longueur) {
    std::string t;
    for (unsigned char c : texte)
        if (c >= 0x20 && c != 0x7F) t += static_cast<char>(c);
    return t.substr(0, longueur);
}

// The names are CSS colours that the script uses as they are, and they match the panel's legend:
// red for a human, lime for larger, blue for smaller. Any other value gets black.
const char* CouleurClasse(Classe c) {
    switch (c) {
    case Classe::Humain: return "red";
    case Classe::PlusGrand: return "lime";
    case Classe::PlusPetit: return "blue";
    default: return "black";
    }
}
