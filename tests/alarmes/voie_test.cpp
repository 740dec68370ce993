// The voice call script on the fake clock: the SIP peer is played by
// datagrams handed to the receiver, the audio drained as the RTP sender
// would, the keys pressed through INFO or tones.
#include "AideAlarmes.h"
#include "TonsDtmf.h"
#include "U_VoieSip.h"
#include "common/U_Dossiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::Datagramme;

constexpr const char* Serveur = "127.0.0.2";

// Fixture for a call played without a network. A test files a request with Demande, answers as the
// peer with Pair, and moves the call on with Tour and the fake clock. What the call sends gathers
// in sip and paquets until a test clears them, so a check on their size covers everything since
// the last clearing.
class Voie : public testsupport::MoteurTest {
protected:
    Voie() {
        auto& t = Transmission();
        t.AdresseServeurSip(Serveur);
        t.DelaiSonnerie(20);
        t.ToucheDtmfLecture('5');
        t.MessageInvitation("invitation.wav");
        t.NbRepetitionsMessage(1);
        t.AcquitParCode(1);
        t.CodeAcquittement("1234");
        t.MessageSaisieCode("code.wav");
        // Two tries: a first wrong code leads back to the request for the code, a second one to
        // the closing message.
        t.NbEssaisCode(2);
        t.MessageCodeIncorrect("faux.wav");
        t.MessageAcquittement("merci.wav");
        t.MessageFinAppel("adieu.wav");
        inst.fiches.Unique<ReglagesEnregistreur>().AdresseAlarmes("127.0.0.1");
        Charge();
        plat::MakeTree(DossierMessages);
        for (const char* m : {"invitation.wav", "code.wav", "faux.wav", "merci.wav", "adieu.wav", "intrus.wav",
                              "sirene.wav"})
            Message(m, 4000);
        IdentiteSip id;
        id.Local = "127.0.0.1";
        voie = std::make_unique<VoieSip>(Moteur, id);
        // Sending is replaced by a capture: the datagram is kept in sip with its destination.
        voie->EnvoieSip = [this](const std::string& a, int p, const std::string& t) {
            // The peer answers in the dialogue of our last INVITE.
            if (t.rfind("INVITE", 0) == 0) {
                // The whole header line is kept, name included and line end left out: "Call-ID:
                // abc" followed by CR LF gives "Call-ID: abc". The helpers can then paste it
                // unchanged into the peer's messages.
                const size_t debut = t.find("Call-ID: ");
                callId = t.substr(debut, t.find("\r\n", debut) - debut);
            }
            sip.push_back({a, p, t});
        };
    }

    // A voice file: its 88-byte header, then so many bytes of samples.
    static void Message(const std::string& nom, size_t octets) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierMessages) + "/" + nom,
                                                std::string(EnteteMessage, 'H') + std::string(octets, '\x20')));
    }

    void Demande(const char* numero = "0612345678@", const char* m1 = "intrus.wav", const char* m2 = "sirene.wav") {
        if (Moteur.VerrouilleAlarmes() != 0) FAIL() << "the alarm lock was not had";
        auto& d = Moteur.DemandeAppel;
        d.AppelDemande = 1;
        plat::CopyText(d.ServeurSip, Serveur);
        d.DelaiSonnerie = 20;
        plat::CopyText(d.NumeroSip, numero);
        plat::CopyText(d.MessageAlarme1, m1);
        plat::CopyText(d.MessageAlarme2, m2);
        plat::CopyText(d.NomAlarme, "Entrée"_cp);
        Moteur.DeverrouilleAlarmes();
        voie->Tour();
    }
    void Pair(const std::string& texte, const char* de = Serveur) { voie->RecoitSip(texte, de, 5060); }
    // Builds an answer in the dialogue that callId names at that moment, so a test can aim it at
    // an older call by changing callId first. The To line has the same number and tag whatever was
    // dialled; finding it in an ACK for 100 shows that the ACK copies the answer's To line.
    std::string Reponse(int statut, const char* methode = "INVITE", const std::string& corps = "") {
        return "SIP/2.0 " + std::to_string(statut) +
               " X\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\nTo: <sip:0612345678@127.0.0.2>;tag=lui\r\n"
               "From: \"vueStoreQN7\" <sip:vueStoreQN7@127.0.0.1:5060>;tag=t\r\n" + callId + "\r\nCSeq: 1 " +
               methode + "\r\n\r\n" + corps;
    }
    // Takes a new call straight to the invitation, with no 180 before the 200. The body of the 200
    // gives the peer's audio address and port 6000. A failed assertion here leaves this helper,
    // not the test that called it.
    void Decroche() {
        Demande();
        Pair(Reponse(200, "INVITE", "v=0\r\nc=IN IP4 127.0.0.2\r\nm=audio 6000 RTP/AVP 0\r\n"));
        voie->Tour();
        ASSERT_EQ(voie->PhaseAppel(), Phase::Invitation);
    }
    void Info(char touche) {
        Pair(std::string("INFO sip:vueStoreQN7@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=z9\r\n"
                         "CSeq: 9 INFO\r\n" + callId + "\r\n\r\nSignal=") +
             touche + "\r\n");
        // 600 ms is past the 500 ms within which the same key counts as one press, so the next key
        // is a press of its own even if it repeats this one.
        Avance(600);
    }
    // Turns as the call thread would, the audio taken as the RTP sender
    // would, until the phase is another or the call has ended.
    int JoueJusquAuChangement() {
        const int depart = voie->PhaseAppel();
        // At most 1000 turns of 20 ms, or 20 s of fake time. A phase that starts over instead of
        // ending is therefore returned as itself, which is how the first test sees that the
        // invitation repeats.
        for (int i = 0; i < 1000 && voie->PhaseAppel() == depart && DemandeAppel().AppelEnCours; ++i) {
            voie->Tour();
            // Audio has to be taken out as it is produced, as a sender would do, for the message
            // to run to its end. The packets are kept in order for the checks on port and
            // numbering.
            VoieSip::Paquet p;
            while (voie->OctetsEnAttente() >= OctetsParPaquet && voie->PrendPaquet(p)) paquets.push_back(p);
            Avance(20);
        }
        // One more turn after the change, so the phase returned is the one in force once the new
        // phase has had a turn.
        voie->Tour();
        return voie->PhaseAppel();
    }
    // The first line of each SIP message sent since the last call.
    std::vector<std::string> Envoyes() {
        std::vector<std::string> r;
        for (const auto& d : sip) r.push_back(d.octets.substr(0, d.octets.find("\r\n")));
        // Emptying the list makes two calls in a row report separate steps. Tests that need the
        // full datagrams read sip directly and clear it themselves.
        sip.clear();
        return r;
    }

    std::unique_ptr<VoieSip> voie;
    std::vector<Datagramme> sip;
    // Replaced by the first INVITE; the value here just gives the helpers a well-formed line
    // before that.
    std::string callId = "Call-ID: CALL_ID_x";
    std::vector<VoieSip::Paquet> paquets;
};

TEST_F(Voie, UnAppelAcquitteParCodeEcouteLesMessagesDeuxFoisPuisRaccroche) {
    Demande();
    EXPECT_EQ(Envoyes(), std::vector<std::string>{"INVITE sip:0612345678@127.0.0.2 SIP/2.0"});
    EXPECT_EQ(sip.size(), 0u);
    Pair(Reponse(180));
    voie->Tour();
    EXPECT_EQ(Envoyes(), std::vector<std::string>{});
    Pair(Reponse(200, "INVITE", "v=0\r\nc=IN IP4 127.0.0.2\r\nm=audio 6000 RTP/AVP 0\r\n"));
    voie->Tour();
    EXPECT_EQ(Envoyes(), std::vector<std::string>{"ACK sip:0612345678@127.0.0.2 SIP/2.0"});
    EXPECT_EQ(voie->EtatDialogue(), 2);

    // The invitation plays until the listen key.
    EXPECT_EQ(JoueJusquAuChangement(), Phase::Invitation) << "the invitation plays again and again";
    Info('5');
    EXPECT_EQ(voie->PhaseAppel(), Phase::Message1);
    std::vector<int> phases;
    // Each phase reached is stored and then tested, so the code entry that ends the loop is in the
    // list too. One repetition is configured, which means two hearings: Message1, Message2,
    // Message1, Message2, then the request for the code.
    for (int p = Phase::Message1; p != Phase::SaisieCode;) phases.push_back(p = JoueJusquAuChangement());
    EXPECT_EQ(phases, (std::vector<int>{Phase::Message2, Phase::Message1, Phase::Message2, Phase::DemandeCode,
                                        Phase::SaisieCode}));
    for (char c : std::string("1234")) Info(c);
    EXPECT_EQ(voie->PhaseAppel(), Phase::Acquittee);
    EXPECT_EQ(Moteur.AlarmeAcquittee, 1);
    EXPECT_EQ(JoueJusquAuChangement(), Phase::FinAcquittee);
    EXPECT_EQ(DemandeAppel().AppelEnCours, 0);
    const auto envoyes = Envoyes();
    ASSERT_FALSE(envoyes.empty());
    EXPECT_EQ(envoyes.back(), "BYE sip:0612345678@127.0.0.2 SIP/2.0");
    // The code never reaches the journal: only the listen key is written.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Appel sortant : 0612345678", "Réception dtmf 5"_cp,
                                                   "Alarme acquittée (Entrée)"_cp, "Fin de communication"}));

    // Every packet went to the peer's media port, numbered from 0.
    ASSERT_GT(paquets.size(), 20u);
    for (size_t i = 0; i < paquets.size(); ++i) {
        EXPECT_EQ(paquets[i].Port, 6000);
        // Bytes 2 and 3 of an RTP header are the sequence number, high byte first: 1 and 4 make
        // 260. Comparing it with the index shows that the numbering runs on across the messages
        // without a gap or a restart.
        EXPECT_EQ(paquets[i].Octets[2] * 256 + paquets[i].Octets[3], static_cast<int>(i));
    }
}

TEST_F(Voie, DeuxCodesFauxJouentLeMessageDeFinEtLAppelNEstPasAcquitte) {
    Decroche();
    Info('5');
    while (voie->PhaseAppel() != Phase::SaisieCode) JoueJusquAuChangement();
    // Only the last digit differs from 1234, so the code is judged on its fourth key.
    for (char c : std::string("1235")) Info(c);
    EXPECT_EQ(voie->PhaseAppel(), Phase::CodeIncorrect);
    EXPECT_EQ(JoueJusquAuChangement(), Phase::DemandeCode);
    EXPECT_EQ(JoueJusquAuChangement(), Phase::SaisieCode);
    // The second try never comes: 20 s later it counts as wrong.
    Info('9');
    Avance(20500);
    voie->Tour();
    EXPECT_EQ(voie->PhaseAppel(), Phase::CodeIncorrect);
    EXPECT_EQ(JoueJusquAuChangement(), Phase::TropDEssais);
    EXPECT_EQ(JoueJusquAuChangement(), Phase::FinNonAcquittee);
    EXPECT_EQ(Moteur.AlarmeAcquittee, 0);
    // The journal shows one star per key entered: four for 1235, one for the lone 9 that ran out
    // of time.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Appel sortant : 0612345678", "Réception dtmf 5"_cp,
                                                   "Code d'acquittement incorrect : ****", "Code d'acquittement incorrect : *",
                                                   "Fin de communication"}));
}

// One way for the ringing to go. A null journal marks the answer after which the call keeps
// ringing until its delay runs out.
struct IssueSonnerie {
    const char* nom;
    int statut;         // the answer of the peer, 0 none
    const char* envoi;  // what we send then
    const char* journal;
};

TEST_F(Voie, LaSonnerieFinitParOccupationRefusOuSilence) {
    const IssueSonnerie cas[] = {
        {"busy", 486, "ACK", "Occupation"},
        {"declined", 603, "", nullptr},
        {"refused", 503, "ACK", "Appel rejeté"},
        {"nobody answers", 0, "CANCEL", "Pas de réponse"},
    };
    for (const auto& c : cas) {
        Demande();
        // Drops the INVITE, so that what is read later is the reaction to the answer or to the
        // silence.
        Envoyes();
        if (c.statut) Pair(Reponse(c.statut));
        voie->Tour();
        if (!c.journal) {
            // Neither a failure the call waits out nor an answer.
            EXPECT_EQ(Envoyes(), std::vector<std::string>{}) << c.nom;
            Avance(21000);
            voie->Tour();
            EXPECT_EQ(Envoyes().at(0).substr(0, 6), "CANCEL") << c.nom;
            continue;
        }
        if (!c.statut) {
            // 19 s and then 2 s more stand on either side of the 20 s ringing delay: nothing is
            // sent at 19 s, the CANCEL has gone at 21 s.
            Avance(19000);
            voie->Tour();
            EXPECT_EQ(Envoyes(), std::vector<std::string>{}) << c.nom << ": still ringing";
            Avance(2000);
            voie->Tour();
        }
        const auto envoyes = Envoyes();
        ASSERT_EQ(envoyes.size(), 1u) << c.nom;
        EXPECT_EQ(envoyes[0].substr(0, envoyes[0].find(' ')), c.envoi) << c.nom;
        // The journal holds CP1252 while the table is UTF-8, where an accented letter takes two
        // bytes instead of one. The journal also grows over the four calls, hence the look at its
        // last line alone.
        EXPECT_EQ(Journal().back(), std::string(plat::Utf8ToCp1252(c.journal))) << c.nom;
        EXPECT_EQ(DemandeAppel().AppelEnCours, 0) << c.nom;
        EXPECT_EQ(voie->PhaseAppel(), Phase::FinNonAcquittee) << c.nom;
    }
}

// The phone ends the INVITE we cancelled with a 487, again and again until
// acknowledged, and the next call has begun by then: each repeat gets its
// ACK in the cancelled dialogue, the new call goes on ringing.
TEST_F(Voie, LaReponseFinaleDUnAppelAnnuleEstAcquitteeSansToucherAuSuivant) {
    Demande("100@");
    // Kept aside because the next INVITE overwrites callId.
    const std::string annule = callId;
    Avance(21000);
    voie->Tour();
    EXPECT_EQ(Envoyes(), (std::vector<std::string>{"INVITE sip:100@127.0.0.2 SIP/2.0", "CANCEL sip:100@127.0.0.2 SIP/2.0"}));
    Demande("200@");
    EXPECT_EQ(Envoyes(), std::vector<std::string>{"INVITE sip:200@127.0.0.2 SIP/2.0"});
    // With the same Call-ID for both calls, the answers below could not tell the cancelled
    // dialogue from the new one.
    ASSERT_NE(callId, annule);
    const std::string nouveau = callId;
    for (int i = 0; i < 2; ++i) {
        callId = annule;
        Pair(Reponse(487));
        voie->Tour();
        ASSERT_EQ(sip.size(), 1u);
        EXPECT_EQ(sip[0].octets.substr(0, sip[0].octets.find("\r\n")), "ACK sip:100@127.0.0.2 SIP/2.0");
        EXPECT_NE(sip[0].octets.find(annule + "\r\n"), std::string::npos);
        EXPECT_NE(sip[0].octets.find("To: <sip:0612345678@127.0.0.2>;tag=lui\r\n"), std::string::npos);
        sip.clear();
    }
    // A foreign host's answer in that dialogue gets nothing.
    voie->RecoitSip(Reponse(487), "127.0.0.9", 5060);
    voie->Tour();
    EXPECT_EQ(Envoyes(), std::vector<std::string>{});
    EXPECT_EQ(DemandeAppel().AppelEnCours, 1);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Appel sortant : 100", "Pas de réponse"_cp, "Appel sortant : 200"}));
    // The new call's own answer is still heard.
    callId = nouveau;
    Pair(Reponse(486));
    voie->Tour();
    EXPECT_EQ(Envoyes(), std::vector<std::string>{"ACK sip:200@127.0.0.2 SIP/2.0"});
    EXPECT_EQ(Journal().back(), "Occupation");
}

// The phone picked up just as our CANCEL went: its 200 gets the ACK and a
// BYE in that dialogue, once, and the engine's next call is not disturbed.
TEST_F(Voie, UnDecrocheQuiCroiseLAnnulationEstRaccroche) {
    Demande("100@");
    Avance(21000);
    voie->Tour();
    Envoyes();
    // The same 200 comes twice, and the two datagrams counted after the loop are the ACK and the
    // BYE for the first one.
    for (int i = 0; i < 2; ++i) {
        Pair(Reponse(200, "INVITE", "v=0\r\nc=IN IP4 127.0.0.2\r\nm=audio 6000 RTP/AVP 0\r\n"));
        voie->Tour();
    }
    ASSERT_EQ(sip.size(), 2u) << "a repeated 200 is not hung up twice";
    EXPECT_EQ(sip[0].octets.substr(0, sip[0].octets.find("\r\n")), "ACK sip:100@127.0.0.2 SIP/2.0");
    EXPECT_EQ(sip[1].octets.substr(0, sip[1].octets.find("\r\n")), "BYE sip:100@127.0.0.2 SIP/2.0");
    for (const auto& d : sip) {
        EXPECT_NE(d.octets.find(callId + "\r\n"), std::string::npos);
        EXPECT_NE(d.octets.find("To: <sip:0612345678@127.0.0.2>;tag=lui\r\n"), std::string::npos);
    }
    // In SIP an ACK repeats the number of the INVITE it confirms, here 1, while a BYE is a new
    // request in the dialogue and takes the next number, 2.
    EXPECT_NE(sip[0].octets.find("CSeq: 1 ACK\r\n"), std::string::npos);
    EXPECT_NE(sip[1].octets.find("CSeq: 2 BYE\r\n"), std::string::npos);
    EXPECT_EQ(DemandeAppel().AppelEnCours, 0);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Appel sortant : 100", "Pas de réponse"_cp}));
}

TEST_F(Voie, LePairQuiRaccrocheRecoitSonOkEtLAppelFinit) {
    Decroche();
    Envoyes();
    // The peer is the sender now, so From and To change places compared with its answers. The Via
    // line, branch included, must come back unchanged in the 200, since the peer matches the
    // answer to its request by it.
    Pair("BYE sip:vueStoreQN7@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-b\r\n"
         "From: <sip:0612345678@127.0.0.2>;tag=lui\r\nTo: <sip:vueStoreQN7@127.0.0.1>;tag=t\r\n" +
         callId + "\r\nCSeq: 2 BYE\r\n\r\n");
    voie->Tour();
    ASSERT_EQ(sip.size(), 1u);
    EXPECT_NE(sip[0].octets.find("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-b\r\n"),
              std::string::npos);
    EXPECT_NE(sip[0].octets.find("CSeq: 2 BYE\r\n"), std::string::npos);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Appel sortant : 0612345678", "Occupation détectée"_cp,
                                                   "Fin de communication"}));
    EXPECT_EQ(DemandeAppel().AppelEnCours, 0);
}

TEST_F(Voie, UnDecrocheSansToucheRaccrocheApresLeDelai) {
    Decroche();
    Envoyes();
    Avance(20500);
    voie->Tour();
    EXPECT_EQ(Envoyes(), std::vector<std::string>{"BYE sip:0612345678@127.0.0.2 SIP/2.0"});
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Appel sortant : 0612345678", "Pas de réponse"_cp,
                                                   "Fin de communication"}));
}

TEST_F(Voie, LaMemeToucheDansLesCinqCentsMillisecondesCompteUneFois) {
    Decroche();
    // The hearings fall at 0, 300, 600 and 1200 ms. The third is more than 500 ms after the first
    // but 300 ms after the second, so it is still the same press; the fourth comes 600 ms after
    // the third and counts. That makes two journal lines.
    voie->Touche('2');
    Avance(300);
    voie->Touche('2'); // the same tone heard again
    Avance(300);
    voie->Touche('2'); // still the same press: each hearing renews it
    Avance(600);
    voie->Touche('2');
    const auto j = Journal();
    EXPECT_EQ(std::count(j.begin(), j.end(), "Réception dtmf 2"_cp), 2);
}

TEST_F(Voie, LesTonsNeComptentQueVenantDuPairDeLAppel) {
    Decroche();
    const std::string ton = testsupport::ToucheUlaw('5', 400);
    auto envoie = [&](const char* de) {
        // Each packet is a 12-byte RTP header and 160 samples, 20 ms of G.711 sound. Filling the
        // header with 0x80 gives version 2 and payload type 0, and the same sequence number in all
        // the packets. A remainder under 160 bytes is not sent.
        for (size_t p = 0; p + 160 <= ton.size(); p += 160) voie->RecoitRtp(std::string(12, '\x80') + ton.substr(p, 160), de);
    };
    // The foreign host plays the same tone first: the phase that stays put here and changes below
    // can then depend only on the sender.
    envoie("127.0.0.9");
    EXPECT_EQ(voie->PhaseAppel(), Phase::Invitation);
    envoie(Serveur);
    EXPECT_EQ(voie->PhaseAppel(), Phase::Message1);
}

TEST_F(Voie, LeRegisterNestReponduQueDuServeurEtNeTouchepasALAppel) {
    // Uses SIP's short header names: v for Via, f for From, i for Call-ID, m for Contact. The
    // empty rport asks for the sender's port, which the answer must fill in along with the address
    // it came from.
    const std::string reg = "REGISTER sip:127.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-r;rport\r\n"
                            "f: sipp <sip:sipp@127.0.0.2:5060>;tag=42\r\ni: r-1@127.0.0.2\r\nCSeq: 1 REGISTER\r\n"
                            "m: <sip:sipp@127.0.0.2:5060>\r\n\r\n";
    Pair(reg, "127.0.0.9");
    voie->Tour();
    EXPECT_EQ(sip.size(), 0u);
    Pair(reg);
    voie->Tour();
    ASSERT_EQ(sip.size(), 1u);
    EXPECT_EQ(sip[0].adresse, Serveur);
    EXPECT_NE(sip[0].octets.find(";rport=5060;received=127.0.0.2\r\n"), std::string::npos);
    sip.clear();
    // During a call the REGISTER is answered and the call's BYE keeps the
    // answer's To line.
    Decroche();
    Pair(reg);
    Avance(20500);
    // The delay without a key has passed, so this turn hangs up and gives a BYE to look at. The
    // answer to the REGISTER may be in the list as well, hence the search.
    voie->Tour();
    const auto bye = std::find_if(sip.begin(), sip.end(), [](const Datagramme& d) { return d.octets.rfind("BYE", 0) == 0; });
    ASSERT_NE(bye, sip.end());
    EXPECT_NE(bye->octets.find("\r\nTo: <sip:0612345678@127.0.0.2>;tag=lui\r\n"), std::string::npos);
}

TEST_F(Voie, UnNumeroQuiNEstPasUnNumeroNEstPasAppele) {
    // The CR LF would end the request line inside the INVITE and start a header of its own. The
    // request is also cleared, so it does not come up again on a later turn.
    Demande("06\r\nVia: x@");
    EXPECT_EQ(sip.size(), 0u);
    EXPECT_EQ(DemandeAppel().AppelEnCours, 0);
    EXPECT_EQ(DemandeAppel().AppelDemande, 0);
}

TEST_F(Voie, ChaqueAppelDecrocheRenumeroteSesPaquetsEtChangeDeSource) {
    uint32_t sources[2];
    for (uint32_t& s : sources) {
        Decroche();
        Info('5');
        JoueJusquAuChangement();
        ASSERT_GT(paquets.size(), 2u);
        EXPECT_EQ(paquets[0].Octets[2] * 256 + paquets[0].Octets[3], 0);
        // Bytes 8 to 11 of the RTP header name the source. Byte 8 is read as the lowest, so a step
        // of one between calls shows there first. The cast keeps the top byte from being shifted
        // into a sign bit.
        s = paquets[0].Octets[8] | paquets[0].Octets[9] << 8 | paquets[0].Octets[10] << 16 |
            static_cast<uint32_t>(paquets[0].Octets[11]) << 24;
        // The peer ends the call so that the next pass can start one; clearing the packets then
        // makes index 0 the first packet of that new call.
        Pair("BYE sip:x SIP/2.0\r\n" + callId + "\r\nCSeq: 3 BYE\r\n\r\n");
        voie->Tour();
        ASSERT_EQ(DemandeAppel().AppelEnCours, 0);
        paquets.clear();
    }
    EXPECT_EQ(sources[1], sources[0] + 1);
}

} // namespace

namespace {

// Requests of the peer inside the call, each with the answer it gets.
TEST_F(Voie, LesRequetesDuPairDansLAppelOntChacuneLeurReponse) {
    Decroche();
    Envoyes();
    struct Cas {
        const char* methode;
        const char* reponse; // first line, "" for none
        bool sdp;
    };
    const Cas cas[] = {{"OPTIONS", "SIP/2.0 200 OK", true},
                       {"SUBSCRIBE", "SIP/2.0 405 Method Not Allowed", false},
                       {"INFO", "", false}, // no key in it
                       {"INVITE", "SIP/2.0 200 OK", true}};
    for (const auto& c : cas) {
        Pair(std::string(c.methode) + " sip:vueStoreQN7@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=r\r\n"
             "CSeq: 5 " + c.methode + "\r\n" + callId + "\r\n\r\n" +
             (std::string(c.methode) == "INVITE" ? "v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 6000 RTP/AVP 0\r\n" : ""));
        voie->Tour();
        ASSERT_EQ(sip.size(), *c.reponse ? 1u : 0u) << c.methode;
        if (!*c.reponse) continue;
        EXPECT_EQ(sip[0].octets.substr(0, sip[0].octets.find("\r\n")), c.reponse) << c.methode;
        EXPECT_NE(sip[0].octets.find("CSeq: 5 " + std::string(c.methode) + "\r\n"), std::string::npos) << c.methode;
        // Both sides are truth values, so the row for the refused method also checks that our
        // audio port is absent from the answer.
        EXPECT_EQ(sip[0].octets.find("m=audio 41000 RTP/AVP 0") != std::string::npos, c.sdp) << c.methode;
        sip.clear();
    }
    // The peer put the call on hold (connection address 0.0.0.0): no audio
    // leaves, and the messages still run their course.
    Info('5');
    paquets.clear();
    EXPECT_EQ(JoueJusquAuChangement(), Phase::Message2);
    ASSERT_FALSE(paquets.empty());
    // Port 0 marks a packet that is not to be sent. It is still produced and drained, and that is
    // what lets the message reach its end during the hold.
    for (const auto& p : paquets) EXPECT_EQ(p.Port, 0);
}

} // namespace
