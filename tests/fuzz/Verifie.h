#pragma once
// A fuzz target's check: a promise the code under test broke stops the run
// there, and libFuzzer keeps the input that broke it.
#include <cstdlib>

namespace fuzz {

inline void Verifie(bool condition) {
    if (!condition) std::abort();
}

} // namespace fuzz
