/*
 * Builds the paths and trace lines of the analysis and passes the writes to the platform's file
 * functions, whose result the callers get back. Camera names are cut to a width and go through
 * NomFichierSur before they enter a path.
 */
#include "U_FichiersAnalyse.h"

#include "U_Dossiers.h"
#include "platform/Files.h"
#include "platform/Text.h"

std::string CheminAnnexeMinute(std::string_view Minute, const char* Lettres) {
    if (Minute.size() <= 4) return {};
    std::string c(Minute);
    // Exactly three characters are read from Lettres, so it must hold at least three. "12.avi"
    // with "crd" becomes "12.crd".
    c.replace(c.size() - 3, 3, Lettres, 3);
    return c;
}

std::string LigneTraceMouvement(int32_t Seconde, int32_t N, int32_t Hauteur, int32_t Largeur, const int32_t* X,
                                const int32_t* Y) {
    std::string l = plat::Format("%02d;%d;%d;%d;", Seconde, N, Hauteur, Largeur);
    // X and Y must hold N values; with N at 0 the line is just its four leading fields.
    for (int32_t i = 0; i < N; ++i) l += plat::Format("%d;%d;", X[i], Y[i]);
    return l + "\r\n";
}

namespace {
std::string NomCoupe(std::string_view Nom, size_t Max) {
    // A name stops at its terminator, then at the width the file names keep.
    const size_t fin = Nom.find('\0');
    // Without a terminator find returns npos, and the minimum then leaves Max.
    return NomFichierSur(Nom.substr(0, std::min(fin, Max)));
}
} // namespace

std::string CheminImageAlarme(std::string_view NomCamera) {
    return plat::Format("%.200s/__", DossierDonnees) + NomCoupe(NomCamera, 30) + ".bmp";
}

std::string CheminReference(std::string_view NomCamera) {
    return plat::Format("%.200s/", DossierDonnees) + NomCoupe(NomCamera, 20) + ".ref";
}

std::string CheminImageObjets(int32_t IndiceCamera) {
    // Files are numbered from 1: index 0 gives 001.bmp.
    return plat::Format("%.200s/%03d.bmp", DossierDonnees, IndiceCamera + 1);
}

bool AjouteLigne(const std::string& Chemin, const std::string& Ligne) {
    return plat::AppendToFile(Chemin, Ligne);
}

bool RemplaceFichier(const std::string& Chemin, const void* Octets, size_t Taille) {
    return plat::ReplaceFileAtomically(Chemin, std::string_view(static_cast<const char*>(Octets), Taille));
}
