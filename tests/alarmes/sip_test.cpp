// The SIP texts of the voice calls, line by line, and the reader of what
// the peer sends.
#include "U_Sip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

IdentiteSip Nous() {
    IdentiteSip id;
    id.Local = "127.0.0.1";
    id.IdSession = 4242;
    return id;
}

DialogueSip Appel() {
    DialogueSip d;
    d.Numero = "0612345678@";
    d.Serveur = "127.0.0.2";
    d.Tag = "abc12";
    d.CallId = "1_2_3_4_5@127.0.0.1";
    d.CSeq = 7;
    return d;
}

TEST(TextesSip, LInviteAnnonceLaVoixEnPcmuSurLePortMedia) {
    // Payload type 0 is PCMU at 8000 Hz in the standard RTP audio profile, and the m= port is
    // where the peer is told to send its voice. The body stands apart from the headers so that its
    // size can be counted.
    const std::string sdp = "v=0\r\n"
                            "o=vueStoreQN7 4242 4242 IN IP4 127.0.0.1\r\n"
                            "s=VELMOR System VOIP\r\n"
                            "c=IN IP4 127.0.0.1\r\n"
                            "t=0 0\r\n"
                            "m=audio 41000 RTP/AVP 0\r\n"
                            "a=rtpmap:0 PCMU/8000/1\r\n";
    // The comparison covers the order of the headers as well as their content, so a header added
    // or moved fails here. Content-Length counts the SDP alone, without the blank line before it,
    // and is computed so that it follows any change to the body.
    EXPECT_EQ(TexteInvite(Nous(), Appel()),
              "INVITE sip:0612345678@127.0.0.2 SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 127.0.0.1:5060\r\n"
              "From: \"vueStoreQN7\" <sip:vueStoreQN7@127.0.0.1:5060>;tag=abc12\r\n"
              "To: <sip:0612345678@127.0.0.2>\r\n"
              "Call-ID: CALL_ID_1_2_3_4_5@127.0.0.1\r\n"
              "CSeq: 7 INVITE\r\n"
              "Contact: <sip:vueStoreQN7@127.0.0.1:5060>\r\n"
              "Max-Forwards: 70\r\n"
              "Allows: ACK,BYE,CANCEL,INVITE,INFO\r\n"
              "User-Agent: VELMOR System VOIP\r\n"
              "Content-Type: application/sdp\r\n"
              "Content-Length: " +
                  std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
}

TEST(TextesSip, AckByeEtCancelReprennentLeDialogue) {
    // This is the peer's To line as a whole, tag included. ACK and BYE must carry that tag,
    // because the peer finds the established dialogue by it.
    const std::string to = "To: <sip:0612345678@127.0.0.2>;tag=lui";
    const std::string commun = "Via: SIP/2.0/UDP 127.0.0.1:5060\r\n"
                               "From: \"vueStoreQN7\" <sip:vueStoreQN7@127.0.0.1:5060>;tag=abc12\r\n";
    const std::string fin = "User-Agent: VELMOR System VOIP\r\n"
                            "Contact: <sip:vueStoreQN7@127.0.0.1:5060>\r\n"
                            "Max-Forwards: 70\r\n"
                            "Content-Length: 0\r\n\r\n";
    // The CSeq number is the dialogue's own 7, written as it stands with the method changed. An
    // ACK has to repeat the number of the INVITE it acknowledges.
    EXPECT_EQ(TexteAck(Nous(), Appel(), to), "ACK sip:0612345678@127.0.0.2 SIP/2.0\r\n" + commun + to +
                                                 "\r\nCall-ID: CALL_ID_1_2_3_4_5@127.0.0.1\r\nCSeq: 7 ACK\r\n" + fin);
    EXPECT_EQ(TexteBye(Nous(), Appel(), to), "BYE sip:0612345678@127.0.0.2 SIP/2.0\r\n" + commun + to +
                                                 "\r\nCall-ID: CALL_ID_1_2_3_4_5@127.0.0.1\r\nCSeq: 7 BYE\r\n" + fin);
    // CANCEL takes no To line from the caller: it repeats the untagged To of the INVITE, and the
    // same number 7, since that is how the peer finds the request to give up.
    EXPECT_EQ(TexteCancel(Nous(), Appel()),
              "CANCEL sip:0612345678@127.0.0.2 SIP/2.0\r\n" + commun +
                  "To: <sip:0612345678@127.0.0.2>\r\nCall-ID: CALL_ID_1_2_3_4_5@127.0.0.1\r\nCSeq: 7 CANCEL\r\n" + fin);
}

// A peer matches an answer to its request by Via, From, To, Call-ID and
// CSeq: the answer echoes them, whatever form they came in.
TEST(TextesSip, LaReponseAUneRequeteDuPairEnReprendLesLignes) {
    // Via, From, To and Call-ID arrive here in their one-letter forms v, f, t and i; the answer
    // below must show them under their long names, with branch and tags unchanged.
    const MessageSipLu bye = LitMessageSip("BYE sip:vueStoreQN7@127.0.0.1:5060 SIP/2.0\r\n"
                                           "v: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-9-1\r\n"
                                           "f: <sip:0612345678@127.0.0.2>;tag=lui\r\n"
                                           "t: \"vueStoreQN7\" <sip:vueStoreQN7@127.0.0.1:5060>;tag=abc12\r\n"
                                           "i: CALL_ID_1_2_3_4_5@127.0.0.1\r\n"
                                           "CSeq: 2 BYE\r\n"
                                           "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(bye.Genre, GenreSip::Bye);
    EXPECT_EQ(Texte200Requete(Nous(), bye.Lignes, false),
              "SIP/2.0 200 OK\r\n"
              "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-9-1\r\n"
              "To: \"vueStoreQN7\" <sip:vueStoreQN7@127.0.0.1:5060>;tag=abc12\r\n"
              "From: <sip:0612345678@127.0.0.2>;tag=lui\r\n"
              "Call-ID: CALL_ID_1_2_3_4_5@127.0.0.1\r\n"
              "CSeq: 2 BYE\r\n"
              "User-Agent: VELMOR System VOIP\r\n"
              "Contact: <sip:vueStoreQN7@127.0.0.1:5060>\r\n"
              "Content-Length: 0\r\n\r\n");
    // 48 characters are the status line with its line end (32) plus "Via: SIP/2.0/UDP" (16), so
    // this checks that the echoed lines start directly after the status.
    EXPECT_EQ(Texte405(bye.Lignes).substr(0, 48), "SIP/2.0 405 Method Not Allowed\r\nVia: SIP/2.0/UDP");
}

// One message and what the reader must draw from it. A value the message lacks has a fixed mark:
// status 0 for a request, port -1, an empty address or CSeq method, and signal 0. The signal is
// the key's character, '5' and not the number 5.
struct CasLecture {
    const char* nom;
    std::string octets;
    GenreSip genre;
    int statut;
    const char* methodeCSeq;
    int portMedia;
    const char* adresseMedia;
    char signal;
};

TEST(LectureSip, LaPremiereLigneLesEnTetesEtLeCorps) {
    // Genre comes from the first line, so an INVITE without CSeq is still an INVITE. A non-empty
    // text that fits no known method gives Autre, an empty one Inconnu. The garbage case passes
    // its length because the leading zero byte would otherwise end the string at once.
    const CasLecture cas[] = {
        {"ringing", "SIP/2.0 180 Ringing\r\nCSeq: 1 INVITE\r\n\r\n", GenreSip::Reponse, 180, "INVITE", -1, "", 0},
        {"answer with SDP",
         "SIP/2.0 200 OK\r\nCSeq: 3 INVITE\r\nContent-Type: application/sdp\r\n\r\nv=0\r\nc=IN IP4 127.0.0.5\r\n"
         "m=audio 6000 RTP/AVP 0\r\n",
         GenreSip::Reponse, 200, "INVITE", 6000, "127.0.0.5", 0},
        {"busy", "SIP/2.0 486 Busy Here\r\nCSeq: 3 INVITE\r\n\r\n", GenreSip::Reponse, 486, "INVITE", -1, "", 0},
        {"key by INFO", "INFO sip:x SIP/2.0\r\nCSeq: 4 INFO\r\n\r\nSignal=5\r\nDuration=160\r\n", GenreSip::Info, 0,
         "INFO", -1, "", '5'},
        {"LF line ends", "OPTIONS sip:x SIP/2.0\nCSeq: 1 OPTIONS\n\n", GenreSip::Options, 0, "OPTIONS", -1, "", 0},
        {"a connection address that is no address",
         "INVITE sip:x SIP/2.0\r\n\r\nc=IN IP4 \r\nOther: \r\nc=IN IP4 evil\r\n", GenreSip::Invite, 0, "", -1, "", 0},
        {"unknown method", "NOTIFY sip:x SIP/2.0\r\n\r\n", GenreSip::Autre, 0, "", -1, "", 0},
        {"garbage", std::string("\0\r\n:\r\n\r\n", 7), GenreSip::Autre, 0, "", -1, "", 0},
        {"empty", "", GenreSip::Inconnu, 0, "", -1, "", 0},
    };
    for (const auto& c : cas) {
        const MessageSipLu m = LitMessageSip(c.octets);
        EXPECT_EQ(m.Genre, c.genre) << c.nom;
        EXPECT_EQ(m.Statut, c.statut) << c.nom;
        EXPECT_EQ(m.MethodeCSeq, c.methodeCSeq) << c.nom;
        EXPECT_EQ(m.PortMedia, c.portMedia) << c.nom;
        EXPECT_EQ(m.AdresseMedia, c.adresseMedia) << c.nom;
        EXPECT_EQ(m.Signal, c.signal) << c.nom;
    }
}

TEST(LectureSip, LesEnTetesLongsEtCompactsDonnentLesMemesLignes) {
    const MessageSipLu longs = LitMessageSip("SIP/2.0 200 OK\r\nVia: V\r\nFrom: F\r\nTo: T\r\nCall-ID: C\r\n"
                                             "CSeq: 1 INVITE\r\nContact: <sip:m>\r\n\r\n");
    const MessageSipLu courts =
        LitMessageSip("SIP/2.0 200 OK\r\nv: V\r\nf: F\r\nt: T\r\ni: C\r\nCSeq: 1 INVITE\r\nm: <sip:m>\r\n\r\n");
    // One set of expectations runs over both messages, so the compact forms must come out under
    // the long header names.
    for (const MessageSipLu* m : {&longs, &courts}) {
        EXPECT_EQ(m->Lignes.Via, "Via: V");
        EXPECT_EQ(m->Lignes.From, "From: F");
        EXPECT_EQ(m->Lignes.To, "To: T");
        EXPECT_EQ(m->Lignes.CallId, "Call-ID: C");
        EXPECT_EQ(m->Lignes.CSeq, "CSeq: 1 INVITE");
        EXPECT_EQ(m->Lignes.Contact, "Contact: <sip:m>");
    }
    // Only the topmost Via is ours to answer to; a line too long is cut.
    const MessageSipLu deux = LitMessageSip("SIP/2.0 200 OK\r\nVia: haut\r\nVia: bas\r\nTo: " + std::string(500, 'x') +
                                            "\r\n\r\n");
    EXPECT_EQ(deux.Lignes.Via, "Via: haut");
    // The line built above has 504 characters, "To: " and 500 x, so this holds only while
    // LongueurLigneSip is no larger than that.
    EXPECT_EQ(deux.Lignes.To.size(), LongueurLigneSip);
}

TEST(LectureSip, LeRegisterCompactDonneLaReponseAvecLeViaComplete) {
    LignesSip l;
    // A line left from an earlier REGISTER must be replaced: the answer below has to show "1
    // REGISTER" and not this value.
    l.CSeq = "CSeq: ancien";
    // The address and port passed after the text are those written into the Via: the bare rport
    // becomes rport=5060, followed by received=127.0.0.2. "7a7a" becomes the tag of To, which came
    // without one, while From keeps its own tag 42.
    LignesRegister("REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                   "v: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-1;rport\r\n"
                   "f: sipp <sip:sipp@127.0.0.2:5060>;tag=42\r\n"
                   "t: sipp <sip:sipp@127.0.0.2:5060>\r\n"
                   "i: 1-77@127.0.0.2\r\n"
                   "CSeq: 1 REGISTER\r\n"
                   "m: sip:sipp@127.0.0.2:5060\r\n"
                   "Expires: 3600\r\n\r\n",
                   "127.0.0.2", 5060, "7a7a", l);
    // The display name is rewritten too: sipp followed by a blank becomes "sipp" in quotes,
    // directly against the address.
    EXPECT_EQ(Texte200Register(l), "SIP/2.0 200 OK\r\n"
                                   "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-1;rport=5060;received=127.0.0.2\r\n"
                                   "Contact: sip:sipp@127.0.0.2:5060\r\n"
                                   "To: \"sipp\"<sip:sipp@127.0.0.2:5060>;tag=7a7a\r\n"
                                   "From: \"sipp\"<sip:sipp@127.0.0.2:5060>;tag=42\r\n"
                                   "Call-ID: 1-77@127.0.0.2\r\n"
                                   "CSeq: 1 REGISTER\r\n"
                                   "User-Agent: VELMOR System VOIP\r\n"
                                   "Content-Length: 0\r\n\r\n");
}

TEST(LectureSip, SeulUnNumeroDeCadranPasseDansLUri) {
    // The closing "@" is part of a valid number, as DialogueSip.Numero holds it; the same digits
    // without it are refused.
    for (const char* bon : {"0612345678@", "+33612345678@", "*31#@", "1@"}) EXPECT_TRUE(NumeroSipValide(bon)) << bon;
    // The number goes into the request line and the To header, where a blank or line break would
    // split the line. The last case has 31 digits before its "@", which is too long.
    for (const char* mauvais : {"", "@", "0612345678", "06 12@", "06\r\nVia: x@", "sip:1@", "1234567890123456789012345678901@"})
        EXPECT_FALSE(NumeroSipValide(mauvais)) << mauvais;
}

TEST(LectureSip, LesIdentifiantsSontDesTotauxQuiCroissent) {
    GenerateurIdentifiants g;
    // Two calls in a row for one address must differ, so the address alone cannot make up the
    // identifier.
    const std::string a = g.CallId("127.0.0.1"), b = g.CallId("127.0.0.1");
    EXPECT_NE(a, b);
    EXPECT_EQ(std::count(a.begin(), a.end(), '_'), 4);
    EXPECT_EQ(a.substr(a.find('@')), "@127.0.0.1");
    EXPECT_EQ(g.Tag().find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
