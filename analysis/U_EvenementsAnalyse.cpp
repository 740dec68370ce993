// What an analyser reports: notices to the viewers of the camera, alarm
// datagrams to the dispatcher, journal lines, and the one-shot requests the
// alarm commands leave on the camera's streams.
#include "U_TH_analyse.h"

#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_FichiersAnalyse.h"
#include "U_Journal.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Polled between sends, so a stop request cuts a round of notices short.
bool Arret() { return ArretDemande.load() != 0; }

void EnvoieAlarme(const std::string& Texte) {
    // A datagram that cannot leave is not retried.
    plat::SendUdpText(AdresseAlarmes, PortAlarmes, Texte);
}

// The point list of the door notices: "x;y;" per point, then "w;h;".
template <class Points>
std::string ListePoints(const Points& p, int32_t n, int32_t Largeur, int32_t Hauteur) {
    // Width comes before height here, the reverse of the MVT notice. Points (10, 20) and (30, 40)
    // in a picture 320 wide and 240 high give "10;20;30;40;320;240;"; with n at 0 only the size is
    // left.
    std::string t;
    for (int32_t i = 0; i < n; ++i) t += plat::Format("%d;%d;", p[i].first, p[i].second);
    return t + plat::Format("%d;%d;", Largeur, Hauteur);
}

// Whether the blobs sit close enough together for the digital zoom, and
// their centre: every pair within a quarter of the picture each way.
bool Groupe(int32_t n, const int32_t* x, const int32_t* y, int32_t h, int32_t w, int32_t* cx, int32_t* cy) {
    // A single blob has no pair to fail and passes. At width 320 a horizontal gap of 80 is
    // accepted and 81 is refused. The averages below divide by n, so the caller must pass n above
    // 0.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (std::abs(x[i] - x[j]) > w / 4 || std::abs(y[i] - y[j]) > h / 4) return false;
    // Summed in 64 bits so that adding many coordinates cannot overflow.
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
    }
    *cx = static_cast<int32_t>(sx / n);
    *cy = static_cast<int32_t>(sy / n);
    return true;
}

} // namespace

// Takes the stream's viewer addresses into a local array, then sends the text to each in turn.
// False means that a stop was seen before some send; viewers earlier in the list have already been
// sent the text. Cede gives up the processor after each datagram.
bool TH_analyse::EnvoieSlots(TH_RecupVideo& S, const char* Texte, bool VerifieArret, bool Cede) {
    char adresses[NbSlotsClients][21];
    const int32_t n = S.AdressesVisualiseurs(adresses);
    for (int32_t i = 0; i < n; ++i) {
        if (VerifieArret && Arret()) return false;
        plat::SendUdpText(adresses[i], PortNotification, Texte);
        if (Cede) std::this_thread::yield();
    }
    return true;
}

// Genre selects the report: 1 movement, 2 confirmed objects, 3 and 4 doors. Notices to viewers go
// before the alarm datagram, and each has its own try block, so an exception while building one
// does not hold back the other. The once-only state is kept on the viewing stream, while the door
// option is read from the analyser's own.
void TH_analyse::EmetEvenement(uint32_t Genre, int32_t Hauteur, int32_t Largeur, int32_t N, const int32_t* X,
                               const int32_t* Y) {
    TH_RecupVideo* visu = Flux(IndiceFluxVisu());
    TH_RecupVideo* propre = FluxAnalyse();
    if (!visu || !propre) return;
    N = std::clamp(N, 0, NbMaxBlobs);

    if (Genre == 1) {
        TH_RecupVideo* commande = Flux(IndiceFluxDeCommande());
        if (!commande) commande = propre;
        // Viewers are told once per movement: the flag is raised after the notices, and while it
        // is up later events skip them. A stop during the sends returns before it is raised.
        if (!visu->MouvementEnCours.load()) {
            try {
                int32_t cx = 0, cy = 0;
                if (visu->ZoomNumerique && N > 0 && Hauteur > 0 && Largeur > 0 &&
                    Groupe(N, X, Y, Hauteur, Largeur, &cx, &cy)) {
                    // The centre travels as percentages packed in one number, x in the high 16
                    // bits. A centre of (160, 60) in a 320 by 240 picture gives 50 and 25, sent as
                    // 50 * 65536 + 25 = 3276825.
                    const uint32_t px = static_cast<uint32_t>(cx * 100 / Largeur) & 0xFFFF;
                    const uint32_t py = static_cast<uint32_t>(cy * 100 / Hauteur) & 0xFFFF;
                    const std::string zoom = plat::Format("ZO_NUM;%d;%u;", NumeroCamera, (px << 16) + py);
                    if (!EnvoieSlots(*commande, zoom.c_str(), true, true)) return;
                }
            } catch (...) {
            }
            try {
                std::string mvt = plat::Format("MVT;%d;H=%03d;W=%03d;N=%03d;", NumeroCamera, Hauteur, Largeur, N);
                for (int32_t i = 0; i < N; ++i) mvt += plat::Format("X=%03d;Y=%03d;", X[i], Y[i]);
                if (!EnvoieSlots(*commande, mvt.c_str(), true, true)) return;
            } catch (...) {
            }
            visu->MouvementEnCours = 1;
        }
        // Outside the flag test: the dispatcher gets a datagram for each movement event, not just
        // the first.
        try {
            EnvoieAlarme(plat::Format("ALARME;MVT;%d;OUI;", NumeroCamera));
            std::this_thread::yield();
        } catch (...) {
        }
        if (HistoriserAlarmes) {
            const int64_t maintenant = plat::GetClock().EpochSeconds();
            // Journal lines are at least six seconds apart: after one at second 100, an event at
            // 105 writes nothing and one at 106 does.
            if (maintenant - visu->HeureJournalMouvement.load() >= 6) {
                visu->HeureJournalMouvement = static_cast<int32_t>(maintenant);
                EcritHistorique("Mouvement détecté"_cp, 'E', "", 1, visu->NomCamera, "");
            }
        }
        return;
    }

    if (Genre == 2) {
        const int32_t nb = std::clamp(NbObjetsConfirmes, 0, NbMaxBlobs);
        // Only a change in the number of objects is reported. Going from 2 to 3 sends OUI again,
        // going to 0 sends NON, and objects that move while their number stays the same send
        // nothing.
        if (nb == visu->NbObjetsSignales.load()) return;
        try {
            std::pair<int32_t, int32_t> points[NbMaxBlobs];
            for (int32_t i = 0; i < nb; ++i) points[i] = {ObjetsConfirmes[i].X, ObjetsConfirmes[i].Y};
            const std::string obj =
                plat::Format("OBJ;%d;%d;", NumeroCamera, nb) + ListePoints(points, nb, Largeur, Hauteur);
            EnvoieSlots(*visu, obj.c_str(), false, true);
        } catch (...) {
        }
        try {
            EnvoieAlarme(plat::Format("ALARME;OBJ;%d;%s;", NumeroCamera, nb > 0 ? "OUI" : "NON"));
        } catch (...) {
        }
        // Recorded even when a send above threw, so the same count is not tried again.
        visu->NbObjetsSignales = nb;
        if (nb > 0) visu->AlarmeObjet = 1;
        if (HistoriserAlarmes)
            EcritHistorique("Objet suspect", 'E', "", 1, visu->NomCamera, nb > 0 ? "Début"_cp : "Fin");
        return;
    }

    if (Genre == 3 || Genre == 4) {
        try {
            std::string notice;
            if (propre->OptionSensInterdit) {
                // The picture size sent is the one stored with these points, not the one passed
                // in, so that the points and their scale agree.
                const int32_t nb = std::clamp(PointsSignales.Nombre, 0, NbMaxBlobs);
                std::pair<int32_t, int32_t> points[NbMaxBlobs];
                for (int32_t i = 0; i < nb; ++i) points[i] = {PointsSignales.X[i], PointsSignales.Y[i]};
                notice = plat::Format("%s;%d;%d;", Genre == 3 ? "SNS" : "ISS", NumeroCamera, nb) +
                         ListePoints(points, nb, PointsSignales.Largeur, PointsSignales.Hauteur);
            } else if (TotalPassages != 0) {
                notice = plat::Format("CPT;%d;%d;", NumeroCamera, TotalPassages);
            }
            if (!notice.empty()) EnvoieSlots(*visu, notice.c_str(), false, true);
        } catch (...) {
        }
        try {
            EnvoieAlarme(plat::Format("ALARME;SNS;%d;OUI;", NumeroCamera));
        } catch (...) {
        }
    }
}

void TH_analyse::TraiteDemandesPonctuelles() {
    TH_RecupVideo* propre = FluxAnalyse();
    if (!propre) return;
    // The exchange takes the request before the work starts: a copy that fails is not repeated,
    // and a request made meanwhile stays for the next call.
    if (propre->DemandePhoto.exchange(0)) {
        try {
            // The objects picture, kept in the photo folder under the
            // camera's name and the time of the request.
            const plat::LocalTime t = plat::GetClock().Now();
            // strnlen keeps the read within 20 characters even when the name has no terminator
            // there.
            const std::string nom = NomFichierSur(
                std::string_view(propre->NomCamera, strnlen(propre->NomCamera, 20)));
            const std::string cible =
                plat::Format("%.200s/", DossierPhotosDonnees) + nom +
                plat::Format("-%02d-%02d-%04d %02d-%02d-%02d.bmp", t.day, t.month, t.year, t.hour, t.minute, t.second);
            if (const auto image = plat::ReadWholeFile(CheminImageObjets(IndiceCamera.load())))
                RemplaceFichier(cible, image->data(), image->size());
        } catch (...) {
        }
    }

    TH_RecupVideo* visu = Flux(IndiceFluxVisu());
    if (!visu) return;
    try {
        std::string texte;
        // One text at most leaves per call, in this order of priority. Exchanges further down the
        // chain are not reached, so a plan request made together with a beep waits for the next
        // call.
        if (visu->DemandeBip.exchange(0)) {
            texte = "ALARME;BIP;";
        } else if (visu->DemandeConsigne.load()) {
            // The instruction goes only with its text, read under the
            // camera's lock: a lock not had within its wait leaves the
            // request for the next call instead of losing it.
            char consigne[101];
            {
                // The inner block ends the lock before the datagrams go out; the local copy is
                // what gets sent.
                PriseVerrouCamera verrou(IndiceFluxVisu());
                if (!verrou.Tenu() || !visu->DemandeConsigne.exchange(0)) return;
                plat::FormatInto(consigne, "%.100s", visu->TexteConsigne);
            }
            texte = plat::Format("ALARME;CNS;%.100s;", consigne);
        } else if (visu->DemandePlan.exchange(0)) {
            texte = plat::Format("ALARME;PLAN;%.30s;", visu->NomCamera);
        } else if (visu->DemandeEcran.exchange(0)) {
            texte = plat::Format("ALARME;ECRAN;%.30s;", visu->NomCamera);
        }
        // The request is already cleared here, so a stop partway leaves the remaining viewers
        // without the text.
        if (!texte.empty()) EnvoieSlots(*visu, texte.c_str(), true, false);
    } catch (...) {
    }
}
