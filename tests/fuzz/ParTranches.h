#pragma once
// Feeding a reader as a network would: the input cut into spans, each in a
// block of its own freed once given, so that a reader keeping a pointer
// into a span it was given is caught by the address checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Gives `lecteur` the `n` bytes at `d` in spans of `pas` bytes while it asks
// for more, then the end of the stream if it still does; its last state.
// The reader has Ajoute(octets, nombre) and FinFlux(), each answering a
// state whose Continue asks for more.
template <class Lecteur>
auto DonneParTranches(Lecteur& lecteur, const uint8_t* d, size_t n, size_t pas) {
    using Etat = decltype(lecteur.FinFlux());
    Etat e = Etat::Continue;
    for (size_t i = 0; i < n && e == Etat::Continue; i += pas) {
        std::vector<uint8_t> bloc(d + i, d + std::min(n, i + pas));
        e = lecteur.Ajoute(bloc.data(), bloc.size());
    }
    if (e == Etat::Continue) e = lecteur.FinFlux();
    return e;
}

} // namespace fuzz
