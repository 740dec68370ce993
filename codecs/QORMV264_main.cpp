// The motion-grid helper: one per analysed camera, started by the recorder as
// "QORMV264 <port>". It listens on 127.0.0.1:<port>, takes H.264 pieces on one
// connection and answers each with the grid of the newest decoded picture.
#include "GrilleMv264.h"
#include "LectureRequeteGrille.h"
#include "platform/Files.h"
#include "platform/Library.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The recorder never sends more than its working buffer holds.
constexpr size_t TailleRequete = 2097152;
// A request ends where the data pauses: the recorder writes it in one call,
// and on the loopback interface it arrives whole well before this. The
// recorder waits longer than this before its next request.
constexpr int PauseFinRequete = 2;

struct Decodeur {
    decltype(&QORMV264_Ouvre) ouvre;
    decltype(&QORMV264_Decode) decode;
    decltype(&QORMV264_Reponse) reponse;
    decltype(&QORMV264_Ferme) ferme;
    void* etat = nullptr;
};

// Serves one connection; false when the end frame came.
bool Sert(plat::TcpConnection& lien, const Decodeur& decodeur, uint8_t* requete) {
    char reponse[TailleMaxReponseGrille + 1];
    const auto repond = [&] { lien.WriteAll(reponse, decodeur.reponse(decodeur.etat, reponse), 1000); };
    for (;;) {
        const int pret = lien.WaitData(60000);
        if (pret < 0) return true;
        if (pret == 0) continue;
        size_t n = 0;
        const FinRequeteGrille fin = LitRequeteGrille(lien, requete, TailleRequete, PauseFinRequete, repond, &n);
        if (fin == FinRequeteGrille::TrameFin) return false;
        // Answered already: the request is decoded now, before the next one.
        if (n) decodeur.decode(decodeur.etat, requete, n);
        if (fin == FinRequeteGrille::Fermee) return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char* fin = nullptr;
    const long port = std::strtol(argv[1], &fin, 10);
    if (!fin || *fin || port < 1 || port > 65535) return 2;
    // Listening comes first: the recorder connects a quarter of a second
    // after the start, and loading the decoder's libraries takes longer.
    plat::TcpListener ecoute;
    if (!ecoute.Listen(int(port), "127.0.0.1", 1)) return 3;
    if (!plat::EndWithParent()) return 4;
    auto bibliotheque = plat::SharedLibrary::Open(plat::ExecutableFolder() + "/" + ModuleGrille);
    if (!bibliotheque) return 5;
    Decodeur decodeur{reinterpret_cast<decltype(&QORMV264_Ouvre)>(bibliotheque->Symbol("QORMV264_Ouvre")),
                      reinterpret_cast<decltype(&QORMV264_Decode)>(bibliotheque->Symbol("QORMV264_Decode")),
                      reinterpret_cast<decltype(&QORMV264_Reponse)>(bibliotheque->Symbol("QORMV264_Reponse")),
                      reinterpret_cast<decltype(&QORMV264_Ferme)>(bibliotheque->Symbol("QORMV264_Ferme"))};
    if (!decodeur.ouvre || !decodeur.decode || !decodeur.reponse || !decodeur.ferme) return 5;
    if (!(decodeur.etat = decodeur.ouvre())) return 5;
    auto requete = std::make_unique<uint8_t[]>(TailleRequete);
    for (;;) {
        auto lien = ecoute.Accept(60000);
        if (!lien) continue;
        if (!Sert(*lien, decodeur, requete.get())) break;
    }
    decodeur.ferme(decodeur.etat);
    // The decoder's libraries stay loaded to the end: unloading them on the
    // way out is wasted work, and would lose what they hold from view.
    static plat::SharedLibrary* garde = bibliotheque.release();
    (void)garde;
    return 0;
}
