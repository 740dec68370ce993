#pragma once
// Texts of the suite are single-byte Western European (Windows code page 1252)
// in every file, datagram and page. Source literals stay readable in UTF-8 and
// are turned into those bytes at compile time:  "Démarrage Application"_cp.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

namespace detail {

// Code points 0x80..0x9F of code page 1252 (0 where the code page has a hole).
inline constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Byte for one code point, or -1 when the code page has none.
constexpr int Cp1252Byte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp && cp != 0) return 0x80 + i;
    return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns 0xFFFFFFFF on bad input.
constexpr char32_t NextUtf8(const char* s, std::size_t n, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
        ++i;
        return 0xFFFFFFFF;
    }
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    ++i;
    for (int k = 0; k < extra; ++k) {
        if (i >= n) return 0xFFFFFFFF;
        unsigned char cc = static_cast<unsigned char>(s[i]);
        if ((cc & 0xC0) != 0x80) return 0xFFFFFFFF;
        cp = (cp << 6) | (cc & 0x3F);
        ++i;
    }
    return cp;
}

template <std::size_t N>
struct FixedString {
    char data[N]{};
    constexpr FixedString(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) data[i] = s[i];
    }
};

template <std::size_t N>
struct Cp1252Text {
    char data[N]{};
    std::size_t size = 0;
};

template <std::size_t N>
consteval Cp1252Text<N> ToCp1252(const FixedString<N>& in) {
    Cp1252Text<N> out{};
    std::size_t i = 0, o = 0;
    const std::size_t n = N - 1; // without the terminating zero
    while (i < n) {
        char32_t cp = NextUtf8(in.data, n, i);
        int b = cp == 0xFFFFFFFF ? -1 : Cp1252Byte(cp);
        if (b < 0) throw "text has a character that code page 1252 cannot hold";
        out.data[o++] = static_cast<char>(b);
    }
    out.data[o] = 0;
    out.size = o;
    return out;
}

template <FixedString S>
struct Cp1252Holder {
    static constexpr auto value = ToCp1252(S);
};

} // namespace detail

// Runtime conversions, for texts that are not literals. Characters without a
// place in the code page become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);

// Width-limited formatting: the result is cut to the buffer, never overflowed,
// and always zero-terminated (size > 0). Returns the length written.
int FormatInto(char* buf, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int VFormatInto(char* buf, std::size_t size, const char* fmt, va_list ap);
template <std::size_t N>
int FormatInto(char (&buf)[N], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
template <std::size_t N>
int FormatInto(char (&buf)[N], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VFormatInto(buf, N, fmt, ap);
    va_end(ap);
    return n;
}
// Formats into a std::string (no width limit beyond the format's own).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies at most size-1 bytes of src and terminates.
void CopyText(char* dst, std::size_t size, std::string_view src);
template <std::size_t N>
void CopyText(char (&dst)[N], std::string_view src) {
    CopyText(dst, N, src);
}

} // namespace plat

// "texte"_cp: the literal's bytes in code page 1252, as a zero-terminated text.
template <plat::detail::FixedString S>
constexpr const char* operator""_cp() {
    return plat::detail::Cp1252Holder<S>::value.data;
}
