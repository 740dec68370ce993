#pragma once
// Digest access authentication with MD5 (RFC 2617) for every request the
// recorder sends a camera: the RTSP client, the HTTP stream and snapshot
// readers, the PTZ requests. One computation, so that they all answer a
// challenge the same way.
#include <string>
#include <string_view>

// The client nonce and count of every answer that uses qop: a camera only
// checks that they are echoed into the hash.
inline constexpr const char* CnonceDigest = "6b8f3c2a9d1e4f70";
inline constexpr const char* NcDigest = "00000001";

// HA1 = MD5(user:realm:password). Realm and nonce always enter whole, as the
// camera sent them: a cut value gives a response no camera accepts.
std::string Ha1Digest(std::string_view utilisateur, std::string_view realm, std::string_view motDePasse);
// response = MD5(HA1:nonce:HA2) without qop (RFC 2069), else
// MD5(HA1:nonce:nc:cnonce:qop:HA2); HA2 = MD5(method:uri).
std::string ReponseDigestHa1(std::string_view ha1, std::string_view nonce, std::string_view methode,
                          std::string_view uri, std::string_view qop = {}, std::string_view nc = {},
                          std::string_view cnonce = {});
// The same from the password.
std::string ReponseDigest(std::string_view utilisateur, std::string_view realm, std::string_view motDePasse,
                          std::string_view nonce, std::string_view methode, std::string_view uri,
                          std::string_view qop = {}, std::string_view nc = {}, std::string_view cnonce = {});
// A value as the inside of an RFC 2617 quoted string: '"' and '\' escaped.
std::string CiteDigest(std::string_view valeur);
