#include "U_ServeurPageHv.h"

#include "U_PageHv.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_JournalEcoute.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace {

// A page that stopped asking for pictures this long ago no longer costs a copy of each.
constexpr int64_t SpectateurRecentMs = 5000;
constexpr size_t NombreMaxJetons = 32;
// Browsers whose password failures are counted apart; beyond, the oldest is
// forgotten (the count of all browsers still holds).
constexpr size_t NombreMaxNavigateurs = 64;
// Browsers that unlocked the page and pass the turns of the others; beyond,
// the one that unlocked longest ago is forgotten. Only the right password
// adds one, so guessers cannot push the owner's browser out.
constexpr size_t NombreMaxNavigateursOuverts = 32;
constexpr size_t LongueurJeton = 32;
constexpr int QualiteImagePage = 80;
constexpr int AttenteEnvoiMs = 5000;

const char* Raison(int code) {
    switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Service Unavailable";
    }
}

std::string Reponse(int code, std::string_view type, std::string_view corps, const std::string& enPlus = "") {
    char debut[160];
    std::snprintf(debut, sizeof debut, "HTTP/1.1 %d %s\r\nContent-Length: %zu\r\n", code, Raison(code), corps.size());
    std::string r = debut;
    if (!type.empty()) r.append("Content-Type: ").append(type).append("\r\n");
    r += "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "X-Frame-Options: DENY\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Content-Security-Policy: default-src 'self'; img-src 'self' blob:; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'\r\n";
    r += enPlus;
    r += "Connection: close\r\n\r\n";
    r.append(corps);
    return r;
}

std::string Json(int code, const std::string& corps) { return Reponse(code, "application/json", corps); }

bool EgalSansCasse(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Equal texts of the same length, in a time that does not tell where they differ.
bool Chiffres(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// LongueurJeton random hexadecimal digits.
std::string Alea() {
    std::random_device alea;
    std::string jeton;
    char hexa[9];
    for (size_t i = 0; i < LongueurJeton / 8; ++i) {
        std::snprintf(hexa, sizeof hexa, "%08x", static_cast<unsigned>(alea()));
        jeton += hexa;
    }
    return jeton;
}

// The wait after n tries counted: none below libres, then doubling up to max.
int64_t DelaiApres(int n, int libres, int delai, int max) {
    if (n < libres) return 0;
    const int pas = std::min(n - libres, 20);
    return std::min<int64_t>(static_cast<int64_t>(delai) << pas, max);
}

bool JetonsEgaux(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned ecart = 0;
    for (size_t i = 0; i < a.size(); ++i) ecart |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return ecart == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Pictures

void VitrineHv::Depose(const std::vector<uint8_t>& bmp, int32_t, int32_t) {
    {
        plat::MutexLock l(m_);
        if (derniereDemande_ < 0 || plat::NowMs() - derniereDemande_ > SpectateurRecentMs) {
            // Nobody watches: an old picture is never shown later.
            bmp_.reset();
            jpeg_.reset();
            return;
        }
    }
    auto copie = std::make_shared<const std::vector<uint8_t>>(bmp);
    {
        plat::MutexLock l(m_);
        bmp_ = std::move(copie);
        ++numero_;
    }
    cv_.notify_all();
}

bool VitrineHv::Attend(uint64_t apres, int ms, const std::atomic<bool>& arret, std::string& jpeg, uint64_t& numero) {
    std::shared_ptr<const std::vector<uint8_t>> bmp;
    uint64_t n = 0;
    {
        plat::MutexLock l(m_);
        derniereDemande_ = plat::NowMs();
        // A number from before a restart of the program asks for the current picture.
        if (apres > numero_) apres = 0;
        const int64_t fin = plat::NowMs() + ms;
        while (!bmp_ || numero_ <= apres) {
            const int64_t reste = fin - plat::NowMs();
            if (arret || reste <= 0) return false;
            // A picture or Reveille() ends the wait.
            cv_.wait_for(l, std::chrono::milliseconds(reste));
            derniereDemande_ = plat::NowMs();
        }
        n = numero_;
        if (jpeg_ && numeroJpeg_ == n) {
            jpeg = *jpeg_;
            numero = n;
            return true;
        }
        bmp = bmp_;
    }
    // Encoded outside the lock: the window's thread never waits for it.
    std::vector<uint8_t> sortie(bmp->size() / 4 + 65536);
    int32_t lg = 0;
    if (EncodeJpegBmp(bmp->data(), static_cast<int32_t>(bmp->size()), QualiteImagePage, sortie.data(), &lg,
                      static_cast<int32_t>(sortie.size())) != 0)
        return false;
    if (lg > static_cast<int32_t>(sortie.size())) {
        sortie.resize(static_cast<size_t>(lg));
        if (EncodeJpegBmp(bmp->data(), static_cast<int32_t>(bmp->size()), QualiteImagePage, sortie.data(), &lg,
                          static_cast<int32_t>(sortie.size())) != 0 ||
            lg > static_cast<int32_t>(sortie.size()))
            return false;
    }
    auto encode = std::make_shared<const std::string>(reinterpret_cast<const char*>(sortie.data()),
                                                      static_cast<size_t>(lg));
    {
        plat::MutexLock l(m_);
        if (n > numeroJpeg_) jpeg_ = encode, numeroJpeg_ = n;
    }
    jpeg = *encode;
    numero = n;
    return true;
}

void VitrineHv::Reveille() {
    // Taken so that a wait between its look at arret and its sleep is not missed.
    { plat::MutexLock l(m_); }
    cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Threads

class ServeurPageHv::Ecoute : public plat::Thread {
public:
    explicit Ecoute(ServeurPageHv& s) : plat::Thread(true), s_(s) { reserve_.Retake(); }
    ~Ecoute() override {
        // Execute must be over before this part of the object goes.
        Terminate();
        while (!WaitFor(1000)) {
        }
    }

protected:
    void Execute() override {
        while (!Terminated() && !s_.arret_) {
            // While every place is taken the next client waits in the
            // listen queue: a place frees within the request's time limit.
            if (!s_.AttendPlace()) return;
            // The listener's Stop() ends the wait at once; the bound is only
            // the system's. Ended connections are joined as the next one comes.
            auto c = s_.ecoute_->Accept(60000);
            s_.Ramasse(false);
            if (c) {
                // Descriptors are back: the reserve a line used is taken again.
                reserve_.Retake();
                s_.Accepte(std::move(c));
            } else if (plat::OutOfDescriptors(s_.ecoute_->LastAcceptError())) {
                // The browser waits in the queue; accepting again at once
                // would fail again, for ever, at full speed.
                Epuises();
                s_.ecoute_->WaitStopped(JournalEcoute::PauseSansDescripteurMs);
            }
        }
    }

private:
    // Once a minute, written with the descriptor kept for it: when none is
    // left, that is the one the log's file opens. A line that could not be
    // written leaves the minute's slot to the next failed accept.
    void Epuises() {
        if (!s_.reglages_.Journal || !epuises_.Permis("")) return;
        reserve_.Release();
        const bool ecrite = s_.reglages_.Journal("Descripteurs épuisés");
        reserve_.Retake();
        if (!ecrite) epuises_.Rend("");
    }

    ServeurPageHv& s_;
    UneFoisParMinute epuises_;
    plat::SpareDescriptor reserve_;
};

// Logs the failures of a period once it is over, when no try came to do it.
class ServeurPageHv::Releve : public plat::Thread {
public:
    explicit Releve(ServeurPageHv& s) : plat::Thread(true), s_(s) {}
    ~Releve() override {
        // The server's stop (arret_, then cvEssais_) ends the waits.
        Terminate();
        while (!WaitFor(1000)) {
        }
    }

protected:
    void Execute() override {
        plat::MutexLock l(s_.mEssais_);
        while (!s_.arret_) {
            s_.cvEssais_.wait(l.Native(),
                              [this]() REQUIRES(s_.mEssais_) { return s_.arret_ || s_.echecsNonJournalises_ > 0; });
            const int64_t reste = s_.dernierJournal_ < 0
                                      ? 0
                                      : s_.dernierJournal_ + s_.reglages_.PeriodeJournalMs - plat::NowMs();
            if (reste > 0) {
                // Only the stop cuts this wait short: a try that logs in the
                // meantime moves the end of the period, looked at again then.
                s_.cvEssais_.wait_for(l.Native(), std::chrono::milliseconds(reste),
                                      [this]() REQUIRES(s_.mEssais_) { return s_.arret_.load(); });
                continue;
            }
            const int compte = s_.EchecsAJournaliser(false);
            l.Unlock();
            s_.JournaliseEchecs(compte);
            l.Lock();
        }
    }

private:
    ServeurPageHv& s_;
};

class ServeurPageHv::Connexion : public plat::Thread {
public:
    Connexion(ServeurPageHv& s, std::unique_ptr<plat::TcpConnection> c) : plat::Thread(true), s_(s), c_(std::move(c)) {}
    ~Connexion() override {
        Arrete();
        while (!WaitFor(1000)) {
        }
    }
    // Safe from another thread: the socket is shut, never closed, from there.
    void Arrete() {
        Terminate();
        plat::MutexLock l(m_);
        c_->Shutdown();
    }

protected:
    void Execute() override {
        try {
            Traite();
        } catch (const std::exception&) {
            // Nothing a request does may end the program.
        }
        {
            plat::MutexLock l(m_);
            c_->Close();
        }
        s_.LiberePlace();
    }

private:
    void Traite() {
        LectureRequeteHv lecture;
        uint8_t tampon[2048];
        const int64_t fin = plat::NowMs() + s_.reglages_.AttenteRequeteMs;
        auto etat = LectureRequeteHv::Etat::Continue;
        while (etat == LectureRequeteHv::Etat::Continue) {
            const int64_t reste = fin - plat::NowMs();
            if (Terminated()) return;
            if (reste <= 0) {
                c_->WriteAll(Refus(408), AttenteEnvoiMs);
                Vide();
                return;
            }
            // Arrete() shuts the socket: the read ends at once, no shorter bound needed.
            const int n = c_->ReadWithTimeout(tampon, sizeof tampon, static_cast<int>(reste));
            if (n == -2) continue;
            if (n < 0) return;
            etat = n == 0 ? lecture.FinFlux() : lecture.Ajoute(tampon, static_cast<size_t>(n));
        }
        if (etat == LectureRequeteHv::Etat::Erreur) {
            c_->WriteAll(Refus(lecture.CodeErreur()), AttenteEnvoiMs);
            Vide();
            return;
        }
        c_->WriteAll(s_.Repond(lecture.Requete()), AttenteEnvoiMs);
    }

    // A refused request may still be coming: what the client sends is read
    // and dropped for a moment, so the close does not reset the connection
    // before the client read the answer.
    void Vide() {
        uint8_t tampon[4096];
        size_t total = 0;
        const int64_t fin = plat::NowMs() + 500;
        for (int64_t reste; !Terminated() && total < 65536 && (reste = fin - plat::NowMs()) > 0;) {
            const int n = c_->ReadWithTimeout(tampon, sizeof tampon, static_cast<int>(reste));
            if (n <= 0 && n != -2) return;
            if (n > 0) total += static_cast<size_t>(n);
        }
    }

    ServeurPageHv& s_;
    plat::Mutex m_; // the close against a shut from another thread
    std::unique_ptr<plat::TcpConnection> c_;
};

// ---------------------------------------------------------------------------
// Server

ServeurPageHv::ServeurPageHv(FenetrePageHv& fenetre, VitrineHv& vitrine,
                             std::function<void(std::function<void()>)> poste, const Reglages& reglages)
    : fenetre_(fenetre), vitrine_(vitrine), poste_(std::move(poste)), reglages_(reglages),
      attentes_(std::make_shared<AttentesFenetre>()) {}

ServeurPageHv::~ServeurPageHv() {
    arret_ = true;
    {
        plat::MutexLock g(mPlaces_);
    }
    cvPlaces_.notify_all();
    {
        plat::MutexLock g(mEssais_);
    }
    cvEssais_.notify_all();
    filReleve_.reset();
    if (ecoute_) ecoute_->Stop();
    // The questions waiting for the window, or for a picture, end at once.
    {
        std::lock_guard<std::mutex> g(attentes_->m);
        attentes_->arret = true;
    }
    attentes_->cv.notify_all();
    vitrine_.Reveille();
    filEcoute_.reset();
    Ramasse(true);
    ecoute_.reset();
    // Failures of the last minute not yet in the log.
    int reste = 0;
    {
        plat::MutexLock l(mEssais_);
        reste = EchecsAJournaliser(true);
    }
    JournaliseEchecs(reste);
}

int ServeurPageHv::EchecsAJournaliser(bool tout) {
    const int64_t maintenant = plat::NowMs();
    if (echecsNonJournalises_ == 0 ||
        (!tout && dernierJournal_ >= 0 && maintenant - dernierJournal_ < reglages_.PeriodeJournalMs))
        return 0;
    const int compte = echecsNonJournalises_;
    echecsNonJournalises_ = 0;
    dernierJournal_ = maintenant;
    return compte;
}

void ServeurPageHv::JournaliseEchecs(int compte) const {
    // A count: never what was typed.
    if (compte > 0 && reglages_.Journal)
        reglages_.Journal("Mot de passe des réglages refusé " + std::to_string(compte) + " fois");
}

bool ServeurPageHv::Demarre(std::string& erreur) {
    auto ecoute = std::make_unique<plat::TcpListener>();
    // Loopback only: no other host can open the page.
    if (reglages_.Port < 0 || !ecoute->Listen(reglages_.Port, "127.0.0.1", 16)) {
        erreur = "port " + std::to_string(reglages_.Port) + " de 127.0.0.1 indisponible";
        return false;
    }
    port_ = ecoute->LocalPort();
    // Cookies are kept by host, not by port: each instance has its own name.
    nomCookie_ = "Humveil" + std::to_string(port_);
    ecoute_ = std::move(ecoute);
    filEcoute_ = std::make_unique<Ecoute>(*this);
    filEcoute_->Start();
    filReleve_ = std::make_unique<Releve>(*this);
    filReleve_->Start();
    return true;
}

void ServeurPageHv::Accepte(std::unique_ptr<plat::TcpConnection> c) {
    {
        plat::MutexLock g(mPlaces_);
        ++actives_;
    }
    plat::MutexLock l(mConnexions_);
    connexions_.push_back(std::make_unique<Connexion>(*this, std::move(c)));
    connexions_.back()->Start();
}

bool ServeurPageHv::AttendPlace() {
    plat::MutexLock l(mPlaces_);
    cvPlaces_.wait(l.Native(), [this]() REQUIRES(mPlaces_) { return arret_ || actives_ < reglages_.MaxConnexions; });
    return !arret_;
}

void ServeurPageHv::LiberePlace() {
    {
        plat::MutexLock g(mPlaces_);
        --actives_;
    }
    cvPlaces_.notify_all();
}

void ServeurPageHv::Ramasse(bool tout) {
    std::vector<std::unique_ptr<Connexion>> finies;
    {
        plat::MutexLock l(mConnexions_);
        for (auto it = connexions_.begin(); it != connexions_.end();) {
            if (tout || (*it)->Finished()) {
                if (tout) (*it)->Arrete();
                finies.push_back(std::move(*it));
                it = connexions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock.
    finies.clear();
}

std::string ServeurPageHv::Refus(int code) { return Reponse(code, "", ""); }

bool ServeurPageHv::HoteValide(const std::string& hote) const {
    // Only the loopback names, whatever the port (a tunnel may forward
    // another one): a site reaching us under a name of its own is refused.
    const size_t deux = hote.rfind(':');
    const std::string_view nom = std::string_view(hote).substr(0, deux);
    if (deux != std::string::npos) {
        const std::string_view port = std::string_view(hote).substr(deux + 1);
        if (port.size() > 5 || !Chiffres(port)) return false;
    }
    return nom == "127.0.0.1" || EgalSansCasse(nom, "localhost");
}

bool ServeurPageHv::Autorise(const RequeteHv& r) {
    if (reglages_.MotDePasse.empty()) return true;
    const std::string_view jeton = CookieHv(r.Cookies, nomCookie_);
    if (jeton.size() != LongueurJeton) return false;
    plat::MutexLock l(mJetons_);
    bool trouve = false;
    for (const auto& j : jetons_) trouve = JetonsEgaux(j, jeton) || trouve;
    return trouve;
}

std::string ServeurPageHv::NouveauJeton() {
    std::string jeton = Alea();
    plat::MutexLock l(mJetons_);
    if (jetons_.size() == NombreMaxJetons) jetons_.erase(jetons_.begin());
    jetons_.push_back(jeton);
    return jeton;
}

bool ServeurPageHv::SurFenetre(const std::function<std::string()>& travail, std::string& resultat) {
    // Shared with the task: it may run after the wait gave up, or after the server went.
    struct Reponse {
        bool fait = false, echec = false;
        std::string r;
    };
    auto a = std::make_shared<Reponse>();
    poste_([a, attentes = attentes_, travail] {
        std::string r;
        bool echec = false;
        try {
            r = travail();
        } catch (const std::exception&) {
            echec = true;
        }
        {
            std::lock_guard<std::mutex> g(attentes->m);
            a->r = std::move(r);
            a->echec = echec;
            a->fait = true;
        }
        attentes->cv.notify_all();
    });
    std::unique_lock<std::mutex> l(attentes_->m);
    attentes_->cv.wait_for(l, std::chrono::milliseconds(reglages_.AttenteFenetreMs),
                           [&] { return a->fait || attentes_->arret; });
    if (!a->fait || a->echec) return false;
    resultat = std::move(a->r);
    return true;
}

std::string ServeurPageHv::Repond(const RequeteHv& r) {
    if (!HoteValide(r.Hote)) return Reponse(403, "", "");
    const bool post = r.Methode == "POST";
    if (!post && r.Methode != "GET") return Reponse(405, "", "", "Allow: GET, POST\r\n");
    // Commands come from the page's own script only.
    if (post && (!r.EnteteHumveil || (!r.Origine.empty() && r.Origine != "http://" + r.Hote)))
        return Reponse(403, "", "");
    const bool autorise = Autorise(r);
    FenetrePageHv& f = fenetre_;
    std::string texte, type;
    if (!post) {
        if (RessourcePageHv(r.Chemin, texte, type)) {
            // The page names its browser, so that password failures are
            // counted per browser as well as for all.
            if (r.Chemin != "/" || CookieHv(r.Cookies, nomCookie_ + "v").size() == LongueurJeton)
                return Reponse(200, type, texte);
            return Reponse(200, type, texte,
                           "Set-Cookie: " + nomCookie_ + "v=" + Alea() + "; Path=/; HttpOnly; SameSite=Strict\r\n");
        }
        if (r.Chemin == "/etat") {
            if (!SurFenetre([&f, autorise] { return f.EtatPage(autorise); }, texte)) return Reponse(503, "", "");
            return Json(200, texte);
        }
        if (r.Chemin == "/reglages") {
            if (!autorise) return Reponse(403, "", "");
            if (!SurFenetre(
                    [&f] {
                        return "{\"html\":" + TexteJson(PanneauHv()) + ",\"valeurs\":" + f.ValeursPage() +
                               ",\"etat\":" + f.EtatPage(true) + "}";
                    },
                    texte))
                return Reponse(503, "", "");
            return Json(200, texte);
        }
        if (r.Chemin == "/image") {
            if (!autorise) return Reponse(403, "", "");
            ChampsHv champs;
            const std::string* apres = nullptr;
            if (!LitChampsHv(r.Parametres, champs) || !(apres = ChampHv(champs, "apres")) || apres->size() > 19 ||
                !Chiffres(*apres))
                return Reponse(400, "", "");
            uint64_t numero = 0;
            if (!vitrine_.Attend(std::strtoull(apres->c_str(), nullptr, 10), reglages_.AttenteImageMs, arret_, texte,
                                 numero))
                return Reponse(204, "", "");
            return Reponse(200, "image/jpeg", texte, "X-Image: " + std::to_string(numero) + "\r\n");
        }
        return Reponse(404, "", "");
    }
    ChampsHv champs;
    if (r.Chemin == "/mdp") {
        const std::string* mdp = nullptr;
        if (!LitChampsHv(r.Corps, champs) || !(mdp = ChampHv(champs, "mdp"))) return Reponse(400, "", "");
        if (reglages_.MotDePasse.empty()) return Json(200, "{}");
        return ReponseMotDePasse(r, *mdp);
    }
    if (r.Chemin == "/commande") {
        if (!autorise) return Reponse(403, "", "");
        if (!LitChampsHv(r.Corps, champs)) return Reponse(400, "", "");
        if (!SurFenetre([&f, champs] { return f.CommandePage(champs); }, texte)) return Reponse(503, "", "");
        if (texte.empty()) return Reponse(400, "", "");
        return Json(200, texte);
    }
    return Reponse(404, "", "");
}

std::string ServeurPageHv::ReponseMotDePasse(const RequeteHv& r, const std::string& mdp) {
    const std::string_view nom = CookieHv(r.Cookies, nomCookie_ + "v");
    const std::string navigateur(nom.substr(0, LongueurJeton));
    // Only a whole name of the page's making is remembered or recognised:
    // no cookie, or a part of one, names no browser that unlocked.
    const bool nomDeLaPage = nom.size() == LongueurJeton;
    const Reglages& g = reglages_;
    int64_t tour = 0;
    {
        plat::MutexLock l(mEssais_);
        const int64_t maintenant = plat::NowMs();
        // Names are compared in a time that does not tell how much of one
        // matched: the name of a browser that unlocked lets its tries pass.
        bool ouvert = false;
        if (nomDeLaPage)
            for (const auto& n : navigateursOuverts_) ouvert = JetonsEgaux(n, navigateur) || ouvert;
        auto it = echecsNavigateurs_.end();
        for (auto e = echecsNavigateurs_.begin(); e != echecsNavigateurs_.end(); ++e)
            if (JetonsEgaux(e->first, navigateur)) it = e;
        if (it == echecsNavigateurs_.end()) {
            if (echecsNavigateurs_.size() == NombreMaxNavigateurs) echecsNavigateurs_.erase(echecsNavigateurs_.begin());
            echecsNavigateurs_.emplace_back(navigateur, Echecs{});
            it = echecsNavigateurs_.end() - 1;
        }
        Echecs& lui = it->second;
        for (Echecs* e : {&lui, &echecsTous_, &echecsNouveaux_})
            if (e->Nombre > 0 && maintenant - e->Dernier > g.OubliEchecsMs) *e = Echecs{};
        // Tries take their turns: many at once are no faster than one after
        // the other. A browser that unlocked the page before (its name is
        // the server's random one, out of a guesser's reach) waits for its
        // own turn only: programs guessing without pause fill the turns of
        // all, and would otherwise keep the owner out for as long as they go
        // on. A browser with no failures of its own (none pending either) is
        // slowed by those of the others at most one step; such browsers take
        // their turns among themselves, so naming a new browser at each try
        // is no way around the limit, and while programs do that a new
        // browser may be refused.
        const bool nouveau = !ouvert && lui.Nombre == 0;
        if (ouvert)
            tour = std::max(maintenant, lui.PasAvant);
        else if (nouveau)
            tour = std::max({maintenant, echecsNouveaux_.PasAvant,
                             std::min(echecsTous_.PasAvant, maintenant + g.DelaiEssaiMaxMs)});
        else
            tour = std::max({maintenant, lui.PasAvant, echecsTous_.PasAvant});
        if (tour - maintenant > g.AttenteEssaiMaxMs) return Reponse(429, "", "", "Retry-After: 5\r\n");
        // Counted as failed until it succeeds, so the next try's turn is known now.
        ++lui.Nombre, ++echecsTous_.Nombre;
        lui.Dernier = tour;
        echecsTous_.Dernier = std::max(echecsTous_.Dernier, tour);
        lui.PasAvant = tour + DelaiApres(lui.Nombre, g.EssaisLibres, g.DelaiEssaiMs, g.DelaiEssaiMaxMs);
        // A new browser's turn may come before the others' queue ends: the queue stays.
        echecsTous_.PasAvant =
            std::max(echecsTous_.PasAvant,
                     tour + DelaiApres(echecsTous_.Nombre, g.EssaisLibresTous, g.DelaiEssaiMs, g.DelaiEssaiMaxMs));
        if (nouveau) {
            ++echecsNouveaux_.Nombre;
            echecsNouveaux_.Dernier = tour;
            echecsNouveaux_.PasAvant =
                tour + DelaiApres(echecsNouveaux_.Nombre, g.EssaisLibresTous, g.DelaiEssaiMs, g.DelaiEssaiMaxMs);
        }
    }
    // The turn is awaited with no lock held, on the connection's own thread;
    // the server's stop ends the wait.
    {
        std::unique_lock<std::mutex> l(attentes_->m);
        for (int64_t reste; !attentes_->arret && (reste = tour - plat::NowMs()) > 0;)
            attentes_->cv.wait_for(l, std::chrono::milliseconds(reste));
        if (attentes_->arret) return Reponse(503, "", "");
    }
    if (MotDePasseEgal(mdp, reglages_.MotDePasse)) {
        {
            plat::MutexLock l(mEssais_);
            echecsTous_ = Echecs{};
            echecsNouveaux_ = Echecs{};
            for (auto& [n, e] : echecsNavigateurs_)
                if (JetonsEgaux(n, navigateur)) e = Echecs{};
            if (nomDeLaPage) {
                std::erase(navigateursOuverts_, navigateur);
                if (navigateursOuverts_.size() == NombreMaxNavigateursOuverts)
                    navigateursOuverts_.erase(navigateursOuverts_.begin());
                navigateursOuverts_.push_back(navigateur);
            }
        }
        return Reponse(200, "application/json", "{}",
                       "Set-Cookie: " + nomCookie_ + "=" + NouveauJeton() + "; Path=/; HttpOnly; SameSite=Strict\r\n");
    }
    // A count, once a minute: the log's thread writes it when no try comes
    // after the end of the minute.
    int compte = 0;
    {
        plat::MutexLock l(mEssais_);
        ++echecsNonJournalises_;
        compte = EchecsAJournaliser(false);
        if (echecsNonJournalises_ == 1) cvEssais_.notify_all();
    }
    JournaliseEchecs(compte);
    return Reponse(403, "", "");
}
