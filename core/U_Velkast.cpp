/*
 * Composes the front end's whole settings text in memory and puts it in place with a single
 * replacement, so the program folder gets a complete file. The pass phrase is read again from the
 * data folder at each writing, so a changed one is picked up by the next call.
 */
#include "U_Velkast.h"

#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <sstream>

std::string LitPassPhraseVelkast() {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/securite.ini", DossierDonnees);
    const auto texte = plat::ReadWholeFile(chemin);
    if (!texte) return PassPhraseVelkastDefaut;
    std::istringstream lignes(*texte);
    std::string ligne;
    const std::string cle = "PassPhraseVelkast=";
    while (std::getline(lignes, ligne)) {
        while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.pop_back();
        // The key must start the line, in this exact letter case. An empty value counts as missing
        // and the search goes on; the first non-empty one wins, cut to 100 characters.
        if (ligne.compare(0, cle.size(), cle) == 0 && ligne.size() > cle.size()) return ligne.substr(cle.size(), 100);
    }
    return PassPhraseVelkastDefaut;
}

bool EcritVelkast(int PortHttps) {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/Velkast.ini", DossierProgramme);
    char adresse[41];
    plat::CopyText(adresse, ReglagesCharges.IpEnregistreur());
    std::string t;
    t += "[Window]\r\nTop=203\r\nLeft=347\r\nWidth=464\r\nHeight=191\r\n\r\n[Data]\r\n";
    t += plat::Format("Port=%d\r\n", PortHttps);
    t += "CertFile=01cert.pem\r\nPrivKeyFile=01key.pem\r\n";
    t += "PassPhrase=" + LitPassPhraseVelkast() + "\r\n";
    t += "CAFile=cacert.pem\r\nCAPath=\r\nAcceptableHosts=localhost\r\nVerifyPeer=0\r\n";
    t += plat::Format("AdresseHTTP=%.40s\r\n", adresse);
    t += plat::Format("PortHTTP=%d\r\n", PortWeb);
    t += "Invisible=1\r\n";
    return plat::ReplaceFileAtomically(chemin, t, 0600);
}
