/*
 * Converts text at run time between UTF-8 and code page 1252, and writes formatted or plain text
 * into buffers. The conversions use the decoder and table that also serve the compile-time
 * literals, so both yield the same bytes. The buffer writers take the whole buffer size, keep one
 * byte for the final zero and leave a buffer of size 0 untouched.
 */
#include "Text.h"

#include <cstdio>
#include <cstring>

namespace plat {

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Moves i on by at least one byte, so the loop ends on bad input too. A byte that breaks a
        // sequence is read again as a new start: C3 41 gives "?A".
        char32_t cp = detail::NextUtf8(utf8.data(), utf8.size(), i);
        int b = cp == 0xFFFFFFFF ? -1 : detail::Cp1252Byte(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 2);
    for (unsigned char c : in) {
        char32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = detail::kCp1252High[c - 0x80];
        if (cp == 0) cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Three bytes are enough, as the table and U+FFFD stay below 0x10000: byte 0x80
            // becomes U+20AC, then E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

int VFormatInto(char* buf, std::size_t size, const char* fmt, va_list ap) {
    if (size == 0) return 0;
    int n = vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        buf[0] = 0;
        return 0;
    }
    // vsnprintf returns the uncut length: ten characters into a buffer of 8 give 7 here.
    return static_cast<std::size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int FormatInto(char* buf, std::size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VFormatInto(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // Room for the zero that vsnprintf writes, trimmed off again below.
        out.resize(static_cast<std::size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

void CopyText(char* dst, std::size_t size, std::string_view src) {
    if (size == 0) return;
    std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

} // namespace plat
