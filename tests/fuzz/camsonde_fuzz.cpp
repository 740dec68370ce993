// Camera replies against the finder's reply scanner. Whatever a reply holds,
// it gives no line or exactly one line of the fixed width: "Uniview", a kept
// model, a MAC field that is blank or six hexadecimal pairs, the source
// address, 80 and one CR LF at the very end. The reply lives in a heap block
// of its own size, so AddressSanitizer sees any read past it.
#include "U_CS_Principale.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using fuzz::Verifie;

bool EstHexa(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view Champ(const std::string& ligne, size_t i) { return std::string_view(ligne).substr(i * 21, 20); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bloc = std::make_unique<char[]>(size);
    if (size) std::memcpy(bloc.get(), data, size);
    const std::string ligne = LigneReponse(std::string_view(bloc.get(), size), "127.0.0.2");
    if (ligne.empty()) return 0;
    Verifie(ligne.size() == TailleLigneSonde);
    Verifie(ligne.find_first_of("\r\n") == TailleLigneSonde - 2);
    Verifie(ligne.compare(TailleLigneSonde - 5, 5, " 80\r\n") == 0);
    Verifie(Champ(ligne, 0) == "Uniview             ");
    const std::string_view modele = Champ(ligne, 1);
    Verifie(modele.substr(0, 3) == "IPC");
    Verifie(std::string_view(bloc.get(), size).find(modele.substr(0, modele.find(' '))) != std::string_view::npos);
    const std::string_view mac = Champ(ligne, 2);
    if (mac != std::string(20, ' ')) {
        for (size_t i = 0; i < 17; ++i) Verifie(i % 3 == 2 ? mac[i] == '-' : EstHexa(mac[i]));
        Verifie(mac.substr(17) == "   ");
    }
    Verifie(Champ(ligne, 3) == "127.0.0.2           ");
    return 0;
}
