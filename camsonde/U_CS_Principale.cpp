/*
 * Sends one discovery probe over UDP and writes a fixed-width line to a file for each reply that
 * names a known camera model. SondeCameras leads: it deletes the old file, prepares the socket,
 * sends the envelope, then reads datagrams until the window closes. Each one goes through
 * LigneReponse, which picks the model and has TexteMac extract the hardware address. The returned
 * BilanSonde tells whether the probe left and how many lines were written or lost; the functions
 * share nothing but constants.
 */
#include "U_CS_Principale.h"

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <cstdio>
#include <memory>

namespace {

constexpr char TexteEnveloppe[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xop=\"http://www.w3.org/2004/08/xop/include\""
    " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:tns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
    " xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\">"
    "<SOAP-ENV:Header>"
    "<wsa:MessageID>urn:uuid:79089464-914D-4787-B617-0F61371E2C31</wsa:MessageID>"
    "<wsa:To SOAP-ENV:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
    "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
    "</SOAP-ENV:Header>"
    "<SOAP-ENV:Body>"
    "<tns:UniviewProbe><tns:Types>dn:NetworkVideoTransmitter</tns:Types></tns:UniviewProbe>"
    "</SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";
// Pins the length without the final NUL: a change to the envelope stops the build until the number
// is changed too.
static_assert(sizeof TexteEnveloppe - 1 == 993);

// In the order that names a reply holding several of them.
constexpr const char* ModelesGardes[] = {"IPC2122", "IPC2124", "IPC3614", "IPC3234", "IPC2324", "IPC314"};

constexpr std::string_view MarqueMac = "macaddr/";
constexpr std::size_t ChiffresMac = 12;

// Explicit ranges hold for a char of either sign and do not depend on the locale, unlike isxdigit.
bool EstHexa(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "xx-xx-xx-xx-xx-xx" of the digits after the first marker, "" without
// twelve of them.
std::string TexteMac(std::string_view texte) {
    // Only the first marker counts: if what follows it is malformed, later ones are not tried. The
    // search is case-sensitive.
    const std::size_t debut = texte.find(MarqueMac);
    if (debut == std::string_view::npos) return "";
    const std::string_view suite = texte.substr(debut + MarqueMac.size(), ChiffresMac);
    if (suite.size() < ChiffresMac) return "";
    std::string mac;
    for (std::size_t i = 0; i < ChiffresMac; ++i) {
        if (!EstHexa(suite[i])) return "";
        // A hyphen goes before digits 2, 4, 6, 8 and 10, so "0011aabbccdd" becomes
        // "00-11-aa-bb-cc-dd". The case of the digits is kept.
        if (i > 0 && i % 2 == 0) mac += '-';
        mac += suite[i];
    }
    return mac;
}

} // namespace

const std::string_view EnveloppeSonde(TexteEnveloppe, sizeof TexteEnveloppe - 1);

// Returns "" for a reply without a known model, which the caller skips. A missing hardware address
// does not drop the line; its column stays blank.
std::string LigneReponse(std::string_view reponse, std::string_view adresseSource) {
    // Text after a NUL is ignored; without one, find gives npos and the whole reply is kept.
    const std::string_view texte = reponse.substr(0, reponse.find('\0'));
    const char* modele = nullptr;
    // The order of the table decides, not the position in the reply: one holding IPC3234 and then
    // IPC2124 is named IPC2124.
    for (const char* m : ModelesGardes)
        if (texte.find(m) != std::string_view::npos) {
            modele = m;
            break;
        }
    if (!modele) return "";
    const std::string mac = TexteMac(texte);
    const std::string ip(adresseSource);
    char ligne[TailleLigneSonde + 1];
    // Each text column is padded and cut to 20 characters, so every line has 88, line end
    // included, whatever the reply held.
    plat::FormatInto(ligne, "%-20.20s %-20.20s %-20.20s %-20.20s %d\r\n", "Uniview", modele, mac.c_str(), ip.c_str(),
                     80);
    return ligne;
}

BilanSonde SondeCameras(const ReglagesSonde& r) {
    BilanSonde bilan;
    // A file left by an earlier run would list cameras that did not answer
    // now: without a fresh file there is no probe.
    if (!plat::DeleteNoFollow(r.Fichier)) {
        std::fprintf(stderr, "Camsonde: %s could not be deleted\n", r.Fichier.c_str());
        return bilan;
    }
    plat::UdpSocket s;
    if (s.Fd() < 0) {
        std::fprintf(stderr, "Camsonde: no UDP socket\n");
        return bilan;
    }
    // The system refuses a broadcast destination without this.
    s.EnableBroadcast();
    // Replies come back to the port the probe left from, whichever it is.
    if (!s.Bind(r.PortLocal, r.AdresseLocale))
        std::fprintf(stderr, "Camsonde: port %d is taken, replies come to another one\n", r.PortLocal);
    // A failure here, as with Bind, is only reported: the probe is still tried.
    if (!r.AdresseLocale.empty() && !s.SetMulticastInterface(r.AdresseLocale))
        std::fprintf(stderr, "Camsonde: no interface holds %s\n", r.AdresseLocale.c_str());
    if (!s.SendTo(r.Destination, r.PortDestination, EnveloppeSonde.data(), EnveloppeSonde.size())) {
        std::fprintf(stderr, "Camsonde: the probe could not be sent to %s:%d\n", r.Destination.c_str(),
                     r.PortDestination);
        return bilan;
    }
    // Set only after a successful send; the earlier returns leave it as constructed.
    bilan.Envoyee = true;

    const auto reponse = std::make_unique<char[]>(TailleReponseSonde);
    const int64_t fin = plat::NowMs() + r.FenetreMs;
    // The remaining time is worked out anew for each reply, so a stream of replies cannot lengthen
    // the window: with 5,000 ms, a reply after 1,200 leaves a wait of 3,800 at most.
    for (int64_t reste; (reste = fin - plat::NowMs()) > 0;) {
        std::string source;
        const int n = s.ReceiveFrom(reponse.get(), TailleReponseSonde, static_cast<int>(reste), &source);
        // Must precede the cast to size_t below, which would turn a negative count into a huge
        // length.
        if (n < 0) {
            std::fprintf(stderr, "Camsonde: the replies could not be read\n");
            break;
        }
        // 0: the window closed, or an empty datagram that names nothing.
        const std::string ligne = LigneReponse(std::string_view(reponse.get(), static_cast<std::size_t>(n)), source);
        if (ligne.empty()) continue;
        // A failed write is counted and reading goes on, so later replies still get their chance.
        if (plat::AppendToFile(r.Fichier, ligne, nullptr, 0600)) {
            ++bilan.Lignes;
        } else {
            ++bilan.Perdues;
            std::fprintf(stderr, "Camsonde: a line could not be written to %s\n", r.Fichier.c_str());
        }
    }
    return bilan;
}
