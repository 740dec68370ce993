// The motion-grid helper: one per analysed camera, started by the recorder as
// "QORMV264 <port> <recorder's process id>" (the id may be left out). It
// listens on 127.0.0.1:<port>, takes H.264 pieces on one connection and
// answers each with the grid of the newest decoded picture; a thread of its
// own decodes them. It ends with the recorder.
#include "GrilleMv264.h"
#include "LectureRequeteGrille.h"
#include "platform/Descriptors.h"
#include "platform/Files.h"
#include "platform/Library.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The decoder works beside the connection: a request is answered at its
// first bytes even while the pieces before it are being decoded, and goes to
// the decoder's queue once whole. A decoder that falls this many requests
// behind holds the next reply until it catches up, so the grids never lag
// far and the queue stays small.
constexpr size_t RetardMaxDecodage = 4;

class Decodage {
public:
    explicit Decodage(const Decodeur& d) : decodeur_(d) {
        reponse_.resize(TailleMaxReponseGrille + 1);
        reponse_.resize(decodeur_.reponse(decodeur_.etat, reponse_.data()));
        fil_ = std::thread([this] { Decode(); });
    }
    ~Decodage() {
        {
            std::lock_guard<std::mutex> g(m_);
            fin_ = true;
        }
        cv_.notify_all();
        fil_.join();
    }
    void Ajoute(const uint8_t* octets, size_t n) {
        {
            std::lock_guard<std::mutex> g(m_);
            file_.emplace_back(octets, octets + n);
        }
        cv_.notify_all();
    }
    // The reply of the newest grid decoded so far.
    std::string Reponse() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return file_.size() <= RetardMaxDecodage; });
        return reponse_;
    }

private:
    void Decode() {
        std::vector<char> texte(TailleMaxReponseGrille + 1);
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [&] { return fin_ || !file_.empty(); });
            if (fin_) return;
            std::vector<uint8_t> requete = std::move(file_.front());
            l.unlock();
            decodeur_.decode(decodeur_.etat, requete.data(), requete.size());
            const size_t n = decodeur_.reponse(decodeur_.etat, texte.data());
            l.lock();
            // Taken off the queue only now: the reply waiting for the decoder
            // to catch up then gives this request's grid.
            file_.pop_front();
            reponse_.assign(texte.data(), n);
            cv_.notify_all();
        }
    }
    const Decodeur& decodeur_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> file_;
    std::string reponse_;
    bool fin_ = false;
    std::thread fil_;
};

// Serves one connection; false when the end frame came.
bool Sert(plat::TcpConnection& lien, Decodage& decodage, uint8_t* requete) {
    const auto repond = [&] {
        const std::string r = decodage.Reponse();
        lien.WriteAll(r.data(), r.size(), 1000);
    };
    for (;;) {
        const int pret = lien.WaitData(60000);
        if (pret < 0) return true;
        if (pret == 0) continue;
        size_t n = 0;
        const FinRequeteGrille fin = LitRequeteGrille(lien, requete, TailleRequete, PauseFinRequete, repond, &n);
        if (fin == FinRequeteGrille::TrameFin) return false;
        if (n) decodage.Ajoute(requete, n);
        if (fin == FinRequeteGrille::Fermee) return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    plat::RaiseDescriptorLimit();
    if (argc < 2) return 2;
    char* fin = nullptr;
    const long port = std::strtol(argv[1], &fin, 10);
    if (!fin || *fin || port < 1 || port > 65535) return 2;
    long parent = 0;
    if (argc > 2) {
        parent = std::strtol(argv[2], &fin, 10);
        if (!fin || *fin || parent < 1 || parent > INT32_MAX) return 2;
    }
    // Tied to the recorder before anyone can connect: a recorder that ended
    // before it, even before this start, is seen through the id it gave.
    if (!plat::EndWithParent(pid_t(parent))) return 4;
    // Listening comes next: the recorder connects a quarter of a second
    // after the start, and loading the decoder's libraries takes longer.
    plat::TcpListener ecoute;
    if (!ecoute.Listen(int(port), "127.0.0.1", 1)) return 3;
    auto bibliotheque = plat::SharedLibrary::Open(plat::ExecutableFolder() + "/" + ModuleGrille);
    if (!bibliotheque) return 5;
    Decodeur decodeur{reinterpret_cast<decltype(&QORMV264_Ouvre)>(bibliotheque->Symbol("QORMV264_Ouvre")),
                      reinterpret_cast<decltype(&QORMV264_Decode)>(bibliotheque->Symbol("QORMV264_Decode")),
                      reinterpret_cast<decltype(&QORMV264_Reponse)>(bibliotheque->Symbol("QORMV264_Reponse")),
                      reinterpret_cast<decltype(&QORMV264_Ferme)>(bibliotheque->Symbol("QORMV264_Ferme"))};
    if (!decodeur.ouvre || !decodeur.decode || !decodeur.reponse || !decodeur.ferme) return 5;
    if (!(decodeur.etat = decodeur.ouvre())) return 5;
    auto requete = std::make_unique<uint8_t[]>(TailleRequete);
    {
        Decodage decodage(decodeur);
        for (;;) {
            auto lien = ecoute.Accept(60000);
            if (!lien) continue;
            if (!Sert(*lien, decodage, requete.get())) break;
        }
    }
    decodeur.ferme(decodeur.etat);
    // The decoder's libraries stay loaded to the end: unloading them on the
    // way out is wasted work, and would lose what they hold from view.
    static plat::SharedLibrary* garde = bibliotheque.release();
    (void)garde;
    return 0;
}
