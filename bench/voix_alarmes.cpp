// The dispatcher's voice path: what one key-tone analysis costs, and how
// evenly the RTP sender paces a call's packets and what the call costs.
//
//   voix_alarmes [SECONDS] [charge]
//
// 1. DetecteDtmf over one 2,000-byte window (a key tone), microseconds.
// 2. One call in progress for SECONDS (10 by default), the invitation
//    playing: the intervals between the packets as received (p50, p99,
//    max) and the process's CPU meanwhile. With "charge", two busy
//    programs run beside it; pin everything to two cores to see a loaded
//    2-core machine: taskset -c 0,1 voix_alarmes 10 charge.
#include "U_MoteurAlarmes.h"
#include "U_Rtp.h"
#include "U_VoieSip.h"
#include "common/U_Dossiers.h"
#include "common/U_G711.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;

double Microsecondes(Horloge::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Times the detector on the key "1", the pair 697 and 1209 Hz, over 2,000 samples at 8,000 Hz, a
// quarter of a second. The two amplitudes add up to 16,000 at most, within int16_t. The tone is
// checked once before the clock starts; a miss is printed and the timing still runs.
void CoutDetection() {
    std::string ton;
    for (int i = 0; i < 2000; ++i) {
        const double t = i / 8000.0;
        ton += static_cast<char>(EncodeUnUlaw(static_cast<int16_t>(
            8000 * std::sin(2 * std::numbers::pi * 697 * t) + 8000 * std::sin(2 * std::numbers::pi * 1209 * t))));
    }
    const auto* octets = reinterpret_cast<const uint8_t*>(ton.data());
    if (DetecteDtmf(octets, ton.size()) != '1') std::printf("detection: the tone was not heard\n");
    constexpr int N = 200;
    const auto debut = Horloge::now();
    for (int i = 0; i < N; ++i) (void)DetecteDtmf(octets, ton.size());
    std::printf("dtmf fenetre=2000 octets cout=%.0f us\n", Microsecondes(Horloge::now() - debut) / N);
}

// Plays both ends of a call on the loopback: the real call and RTP threads send, while a plain UDP
// socket stands for the telephone and notes arrival times. The SIP answer is handed straight to
// voie, so no SIP server is needed.
void Appel(int secondes, bool charge) {
    const std::string dossier = (std::filesystem::temp_directory_path() / "voix_alarmes_XXXXXX").string();
    // mkdtemp rewrites its argument, so it gets a writable copy ended by a NUL.
    std::vector<char> modele(dossier.begin(), dossier.end());
    modele.push_back(0);
    if (!mkdtemp(modele.data())) return;
    const std::string racine = std::string(modele.data()) + "/";
    FixeDossierProgramme(racine.c_str());
    plat::MakeTree(DossierMessages);
    // Sized to outlast the measure: for 10 seconds, the header plus 12 times 16,000 bytes.
    plat::ReplaceFileAtomically(std::string(DossierMessages) + "/invitation.wav",
                                std::string(EnteteMessage + 16000u * static_cast<size_t>(secondes + 2), '\x10'));

    MoteurAlarmes moteur;
    moteur.Reglages.Transmission.MessageInvitation("invitation.wav");
    plat::UdpSocket recepteur;
    // Port 0 lets the system choose; LocalPort() then goes into the SDP answer below.
    recepteur.Bind(0, "127.0.0.1");
    IdentiteSip id;
    id.Local = "127.0.0.1";
    VoieSip voie(moteur, id);
    TH_VoieSIP appel(voie);
    TH_20ms rtp(voie);
    // The callbacks hold references to the two threads and are set before the first Tour, which
    // may already need them.
    voie.ReveilAppel = [&] { appel.Wake(); };
    voie.ReveilRtp = [&] { rtp.Wake(); };

    // The request is filled under the alarm lock and released before Tour runs.
    if (moteur.VerrouilleAlarmes() != 0) return;
    auto& d = moteur.DemandeAppel;
    d.AppelDemande = 1;
    d.DelaiSonnerie = secondes + 60;
    plat::CopyText(d.ServeurSip, "127.0.0.1");
    plat::CopyText(d.NumeroSip, "100@");
    moteur.DeverrouilleAlarmes();
    // These three steps run in this order on the calling thread, before either thread starts: the
    // request is taken up, the 200 OK to INVITE number 1 names the receiver's port and payload
    // type 0 (mu-law), and the second Tour acts on it.
    voie.Tour();
    voie.RecoitSip("SIP/2.0 200 OK\r\nCSeq: 1 INVITE\r\nTo: <sip:100@127.0.0.1>;tag=b\r\n\r\nm=audio " +
                       std::to_string(recepteur.LocalPort()) + " RTP/AVP 0\r\n",
                   "127.0.0.1", 5060);
    voie.Tour();

    std::vector<std::unique_ptr<plat::Process>> charges;
    // exec puts yes in the shell's place, so the later Kill reaches the busy program itself.
    if (charge)
        for (int i = 0; i < 2; ++i) charges.push_back(plat::Process::Start("/bin/sh", {"-c", "exec yes >/dev/null"}));
    appel.Start();
    rtp.Start();

    std::vector<Horloge::time_point> arrivees;
    char tampon[2048];
    // Counts the CPU of all threads of this process, the receiving loop included, but not that of
    // the load programs.
    const std::clock_t cpu0 = std::clock();
    const auto debut = Horloge::now(), fin = debut + std::chrono::seconds(secondes);
    // The 100 ms limit lets the loop see the end time even when nothing arrives. Datagrams of
    // another size are not counted.
    while (Horloge::now() < fin)
        if (recepteur.ReceiveFrom(tampon, sizeof tampon, 100) == static_cast<int>(TaillePaquetRtp))
            arrivees.push_back(Horloge::now());
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    for (auto& c : charges) c->Kill(), c->WaitFor(5000);

    std::vector<double> ecarts;
    for (size_t i = 1; i < arrivees.size(); ++i) ecarts.push_back(Microsecondes(arrivees[i] - arrivees[i - 1]) / 1000);
    std::sort(ecarts.begin(), ecarts.end());
    if (ecarts.empty()) {
        std::printf("rtp: no packet received\n");
    } else {
        // Takes the sorted value at index p * n, cut to the last one. With 499 intervals, p50
        // reads index 249 and p99 index 494. The empty case is handled above, since size() - 1
        // would wrap.
        auto q = [&](double p) { return ecarts[std::min(ecarts.size() - 1, static_cast<size_t>(p * ecarts.size()))]; };
        std::printf("rtp%s paquets=%zu ecart p50=%.2f ms p99=%.2f ms max=%.2f ms cpu=%.2f%%\n",
                    charge ? " (charge)" : "", arrivees.size(), q(0.5), q(0.99), ecarts.back(),
                    100 * cpu / secondes);
    }
    // Both threads are told to stop before either is waited for, so they wind down together. The
    // folder goes last, as it holds the message being played.
    appel.Terminate();
    rtp.Terminate();
    appel.WaitFor(2000);
    rtp.WaitFor(2000);
    std::filesystem::remove_all(racine);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, which also keeps the division by
    // secondes valid.
    const int secondes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool charge = argc > 2 && std::string(argv[2]) == "charge";
    CoutDetection();
    Appel(secondes, charge);
    return 0;
}
