#pragma once
// The suite writes its texts as code page 1252 bytes ("é" is the one byte
// E9): a UTF-8 sequence of two to four bytes in one of its files is a text
// that skipped the conversion.
#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// Where the first UTF-8 sequence of two to four bytes begins, or npos.
inline size_t PremiereSequenceUtf8(std::string_view octets) {
    for (size_t i = 0; i < octets.size(); ++i) {
        const auto c = static_cast<unsigned char>(octets[i]);
        const size_t suite = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        if (suite == 0 || i + suite >= octets.size()) continue;
        bool sequence = true;
        for (size_t k = 1; k <= suite; ++k)
            sequence = sequence && (static_cast<unsigned char>(octets[i + k]) & 0xC0) == 0x80;
        if (sequence) return i;
    }
    return std::string_view::npos;
}

// The bytes around a position, for a failure message.
inline std::string AutourDe(std::string_view octets, size_t position) {
    if (position >= octets.size()) return {};
    const size_t debut = position > 40 ? position - 40 : 0;
    return std::string(octets.substr(debut, 80));
}

} // namespace testsupport
