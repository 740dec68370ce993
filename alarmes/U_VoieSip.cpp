/*
 * Places one alarm call at a time over SIP and plays its voice messages phase by phase until the
 * call ends. Tour, on the call thread, moves etape_ from Repos through Sonnerie to Conversation;
 * RecoitSip and RecoitRtp take in what the peer sends, and the 20 ms thread drains tampon_ through
 * PrendPaquet. The call state they share, like DemandeAppel, is guarded by the engine's lock.
 * Texts to send and journal lines are gathered in a Lot under that lock, and Livre delivers them
 * once it is released.
 */
#include "U_VoieSip.h"

#include "common/U_Dossiers.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <chrono>
#include <random>
#include <thread>

namespace {

// In milliseconds: the length of a turn during a call, the time allowed for the code, and the gap
// under which a repeated key is one press.
constexpr int64_t TourSonnerie = 50, DelaiCode = 20000, DelaiMemeTouche = 500;
// In bytes of voice: below the first value Lecture refills tampon_, by at most the second at a
// time.
constexpr size_t RecharcheSous = 320, LectureMax = 640;

int TirageJusqua(int n) {
    std::mt19937 alea{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, n)(alea);
}

// A message name from the records is one file name inside the messages
// folder, never a path out of it.
bool NomMessageSur(const std::string& Nom) {
    return !Nom.empty() && Nom != "." && Nom != ".." && Nom.find_first_of("/\\") == std::string::npos;
}

// The name is cut to 30 bytes here, so the existence test and the later read agree on the same
// path.
std::string CheminMessage(const std::string& Nom) { return plat::Format("%.200s/%.30s", DossierMessages, Nom.c_str()); }

bool FichierMessage(const std::string& Nom) { return NomMessageSur(Nom) && plat::FileExists(CheminMessage(Nom)); }

} // namespace

VoieSip::VoieSip(MoteurAlarmes& Moteur, IdentiteSip Id) : moteur_(Moteur), id_(std::move(Id)) {
    // The call script's settings are copied once, so a change made later is not seen by this
    // object. ServeurSip is different: it is read from the engine at each REGISTER.
    const ReglagesTransmission& t = moteur_.Reglages.Transmission;
    toucheLecture_ = static_cast<char>(t.ToucheDtmfLecture());
    invitation_ = std::string(t.MessageInvitation());
    saisieCode_ = std::string(t.MessageSaisieCode());
    codeIncorrect_ = std::string(t.MessageCodeIncorrect());
    acquittement_ = std::string(t.MessageAcquittement());
    finAppel_ = std::string(t.MessageFinAppel());
    code_ = std::string(t.CodeAcquittement());
    nbRepetitions_ = t.NbRepetitionsMessage();
    nbEssaisCode_ = t.NbEssaisCode();
    acquitParCode_ = t.AcquitParCode() != 0;
    id_.IdSession = TirageJusqua(299999);
    source_ = static_cast<uint32_t>(TirageJusqua(299999));
}

// ---------------------------------------------------------------- receivers

void VoieSip::RecoitSip(std::string_view Octets, const std::string& Adresse, int Port) {
    // Cutting and parsing come before the lock, so the engine is not held up by them.
    Octets = Octets.substr(0, 2048);
    const MessageSipLu m = LitMessageSip(Octets);
    // A key from an INFO is kept aside until the lock is released, because Touche takes the lock
    // itself.
    char signal = 0;
    if (moteur_.VerrouilleAlarmes() != 0) return;
    bool reveil = false;
    auto repond = [&](std::string Texte) REQUIRES(moteur_.VerrouAlarmes) {
        // The answer is only queued here. Tour sends it from the call thread, which is why an
        // answer asks for a wake-up.
        reponses_.push_back({Adresse, Port, std::move(Texte)});
        reveil = true;
    };
    if (m.Genre == GenreSip::Register) {
        // Only the SIP peer may register with us; and its lines are kept
        // apart from those of a call in progress.
        if (Adresse == moteur_.Reglages.ServeurSip) {
            LignesRegister(Octets, Adresse, Port, idTagsRegister_.Tag(), register_);
            repond(Texte200Register(register_));
        }
    } else if (m.Genre == GenreSip::Reponse && m.MethodeCSeq == "INVITE" && m.Statut >= 200 &&
               !finiEnSonnerie_.CallId.empty() && Adresse == finiEnSonnerie_.Serveur &&
               m.Lignes.CallId == LigneCallId(finiEnSonnerie_)) {
        // The final answer of a call given up while ringing (the 487 after
        // our CANCEL, or a failure repeated as our ACK was lost) is
        // acknowledged, or the phone repeats it for half a minute; it is
        // never taken for the answer of the next call.
        repond(TexteAck(id_, finiEnSonnerie_, m.Lignes.To));
        // The ACK above goes first, with the number of the INVITE; the BYE is a new request and
        // needs a higher one. With an INVITE at 7, the ACK carries 7 and the BYE 8.
        if (m.Statut < 300) {
            // Picked up as our CANCEL went: hung up at once, or the phone
            // would hold a line nobody speaks on.
            ++finiEnSonnerie_.CSeq;
            repond(TexteBye(id_, finiEnSonnerie_, m.Lignes.To));
            // Once emptied, a repeated 200 of that call no longer matches and does not bring a
            // second BYE.
            finiEnSonnerie_.CallId.clear();
        }
    } else if (moteur_.DemandeAppel.AppelEnCours && Adresse == dialogue_.Serveur) {
        switch (etatDialogue_) {
        case 0:
            if (m.Genre == GenreSip::Invite) repond(Texte405(m.Lignes));
            break;
        case 1:
            // The answer must name INVITE and carry this call's Call-ID. Otherwise the 200 to a
            // CANCEL, or a late answer to an earlier call, would pass for a pick-up.
            if (m.Genre != GenreSip::Reponse || m.MethodeCSeq != "INVITE" || m.Lignes.CallId != LigneCallId(dialogue_))
                break;
            if (m.Statut == 200) {
                // Without a port in the answer, portMedia_ keeps the 0 set by Demarre, and
                // PrendPaquet discards the voice until a later message gives one.
                if (m.PortMedia >= 0) portMedia_ = m.PortMedia;
                adresseMedia_ = dialogue_.Serveur;
                callIdDialogue_ = m.Lignes.CallId;
                toDialogue_ = m.Lignes.To;
                // Only flags are raised here; Sonne sends the ACK and changes the step, so the
                // script advances on one thread.
                repondu_ = reveil = true;
            } else if ((m.Statut >= 400 && m.Statut <= 499) || m.Statut == 503) {
                toDialogue_ = m.Lignes.To;
                (m.Statut == 503 ? refus503_ : echec4xx_) = true;
                reveil = true;
            }
            break;
        default:
            if (m.Genre == GenreSip::Invite || m.Genre == GenreSip::Ack) {
                // The peer may move its media during the call. A port or address missing from the
                // message leaves the one in use.
                if (m.PortMedia >= 0) portMedia_ = m.PortMedia;
                if (!m.AdresseMedia.empty()) adresseMedia_ = m.AdresseMedia;
            }
            if (m.Genre == GenreSip::Invite || m.Genre == GenreSip::Options) repond(Texte200Requete(id_, m.Lignes, true));
            if (m.Genre == GenreSip::Bye && m.Lignes.CallId == callIdDialogue_) {
                // Converse sees this flag at its next turn and ends the call without a BYE of our
                // own.
                byeRecu_ = true;
                repond(Texte200Requete(id_, m.Lignes, false));
            }
            if (m.Genre == GenreSip::Info && m.Signal) {
                signal = m.Signal;
                repond(Texte200Requete(id_, m.Lignes, false));
            }
            if (m.Genre == GenreSip::Subscribe) repond(Texte405(m.Lignes));
            break;
        }
    }
    moteur_.DeverrouilleAlarmes();
    // Both calls come after the release: Touche locks again, and the wake-up lets the call thread
    // take the lock straight away.
    if (signal) Touche(signal);
    if (reveil && ReveilAppel) ReveilAppel();
}

void VoieSip::RecoitRtp(std::string_view Octets, const std::string& Adresse) {
    Octets = Octets.substr(0, 2000);
    // The first 12 bytes are the fixed RTP header; a packet with nothing after it holds no sound.
    if (Octets.size() <= 12) return;
    if (moteur_.VerrouilleAlarmes() != 0) return;
    // Tones from anyone but the call's peer could acknowledge an alarm.
    const bool pris = moteur_.DemandeAppel.AppelEnCours && etape_ == Etape::Conversation &&
                      (Adresse == adresseMedia_ || Adresse == dialogue_.Serveur);
    // Demarre raises this flag from the call thread, and the window is emptied here, on the thread
    // that fills it. Sound left from the previous call therefore cannot complete a key in the new
    // one.
    const bool nouvelle = nouvelleFenetre_;
    nouvelleFenetre_ = false;
    moteur_.DeverrouilleAlarmes();
    if (nouvelle) fenetre_.Vide();
    if (!pris) return;
    const char t = fenetre_.Ajoute(reinterpret_cast<const uint8_t*>(Octets.data()) + 12, Octets.size() - 12);
    if (t) Touche(t);
}

void VoieSip::Touche(char T) {
    Lot l;
    if (moteur_.VerrouilleAlarmes() != 0) return;
    const int64_t maintenant = plat::NowMs();
    // Tested again because the lock was released since the receiver looked, and the call may have
    // ended in between.
    if (!moteur_.DemandeAppel.AppelEnCours || etape_ != Etape::Conversation) {
        moteur_.DeverrouilleAlarmes();
        return;
    }
    if (phase_ != Phase::Invitation && phase_ != Phase::DemandeCode && phase_ != Phase::SaisieCode) {
        // Keys pressed while a message or a closing text plays are thrown away, so they cannot
        // become the start of a code.
        chiffres_.clear();
        moteur_.DeverrouilleAlarmes();
        return;
    }
    // A tone held is heard in several windows: the same key again within
    // 500 ms of its last hearing is the same press.
    const bool repetee = T == derniereTouche_ && maintenant - heureDerniereTouche_ < DelaiMemeTouche;
    // Key and time are refreshed even for a repeat, so a long press stays one press: heard at 0,
    // 400 and 800 ms it counts once, and at 1300 ms it counts again, the gap being no longer under
    // 500.
    derniereTouche_ = T;
    heureDerniereTouche_ = maintenant;
    if (!repetee && chiffres_.size() < 10) {
        chiffres_ += T;
        if (phase_ == Phase::Invitation) {
            // Keys are journalled only here, never while a code is typed:
            // the journal's excerpt is published.
            l.Journal.push_back(plat::Format("%s %c", "Réception dtmf"_cp, T));
            // The play key acts at once, whatever was typed before it. Other keys pile up and are
            // dropped at the ninth, so the limit of ten above cannot shut out the play key.
            if (T == toucheLecture_)
                DebutMessages(maintenant);
            else if (chiffres_.size() >= 9)
                chiffres_.clear();
        } else if (chiffres_ == code_) {
            l.Journal.push_back(nomAlarme_.empty() ? std::string("Alarme acquittée"_cp)
                                                   : plat::Format("%s (%.20s)", "Alarme acquittée"_cp,
                                                                  nomAlarme_.c_str()));
            // Both marks are set for the engine under the same lock as the phase, so it does not
            // see one without the other.
            moteur_.DemandeAppel.Acquitte = 1;
            moteur_.AlarmeAcquittee = 1;
            acquitte_ = true;
            phase_ = Phase::Acquittee;
        } else if (chiffres_.size() >= code_.size() || maintenant - heureTouche_ > DelaiCode) {
            // Reached when as many keys as the code holds have been typed without a match, or when
            // a key comes over 20 s after heureTouche_. With a code of four, "12" waits for more
            // and a wrong fourth key fails. Keys do not restart that time.
            CodeIncorrect(l);
        }
    }
    moteur_.DeverrouilleAlarmes();
    Livre(l);
    if (ReveilAppel) ReveilAppel();
}

// ---------------------------------------------------------------- call script

int64_t VoieSip::Tour() {
    const int64_t maintenant = plat::NowMs();
    // Whether the messages of a new call exist is seen before the lock is
    // taken (a request is never rewritten before it is taken).
    bool existe1 = false, existe2 = false;
    if (moteur_.VerrouilleAlarmes() != 0) return TourSonnerie;
    const bool demande = etape_ == Etape::Repos && moteur_.DemandeAppel.AppelDemande;
    const std::string m1 = moteur_.DemandeAppel.MessageAlarme1, m2 = moteur_.DemandeAppel.MessageAlarme2;
    moteur_.DeverrouilleAlarmes();
    // The disc is looked at without the lock. The names are compared again below, so a result is
    // not applied to another request.
    if (demande) existe1 = FichierMessage(m1), existe2 = FichierMessage(m2);

    Lot l;
    if (moteur_.VerrouilleAlarmes() != 0) return TourSonnerie;
    // The receivers' answers go into the Lot first, ahead of what this turn adds. The swap also
    // empties the queue, so none is sent twice.
    l.Messages.swap(reponses_);
    switch (etape_) {
    case Etape::Repos:
        if (moteur_.DemandeAppel.AppelDemande) {
            existe1_ = existe1 && m1 == moteur_.DemandeAppel.MessageAlarme1;
            existe2_ = existe2 && m2 == moteur_.DemandeAppel.MessageAlarme2;
            Demarre(l, maintenant);
        }
        break;
    case Etape::Sonnerie: Sonne(l, maintenant); break;
    case Etape::Conversation: Converse(l, maintenant); break;
    }
    const Etape etape = etape_;
    // The flag stays up until PrendPaquet takes it, so the wake-up is repeated at each turn until
    // the sender thread has reacted.
    const bool rtp = etape == Etape::Conversation && nouvelAppelRtp_;
    moteur_.DeverrouilleAlarmes();
    Livre(l);
    if (rtp && ReveilRtp) ReveilRtp();
    if (etape == Etape::Conversation) Lecture(maintenant);
    // The step was copied after the switch, so a call just started gets the short turn at once. At
    // rest, ReveilAppel can shorten the second.
    return etape == Etape::Repos ? 1000 : TourSonnerie;
}

void VoieSip::VersServeur(Lot& L, std::string Texte) { L.Messages.push_back({dialogue_.Serveur, PortPair, std::move(Texte)}); }

void VoieSip::Demarre(Lot& L, int64_t Maintenant) {
    DemandeAppelAlarme& d = moteur_.DemandeAppel;
    // Cleared before the number is checked, so a refused request is not met again at the next
    // turn.
    d.AppelDemande = 0;
    echec4xx_ = false;
    // The number goes into the Request-URI: anything but a dial string
    // could add lines to the request.
    if (!NumeroSipValide(d.NumeroSip)) {
        L.Journal.push_back(plat::Format("%s : %.30s", "Numéro d'appel refusé"_cp, d.NumeroSip));
        return;
    }
    // Set only once the number is accepted; Termine or the end of Sonne clears it to tell the
    // engine that the line is free.
    d.AppelEnCours = 1;
    repondu_ = byeRecu_ = refus503_ = false;
    message1_ = d.MessageAlarme1;
    message2_ = d.MessageAlarme2;
    nomAlarme_ = d.NomAlarme;
    phase_ = Phase::Attente;
    acquitte_ = finScript_ = false;
    chiffres_.clear();
    derniereTouche_ = 0;
    nbLectures_ = nbEssais_ = 0;
    tampon_.clear();
    nouvelleFenetre_ = true;
    // Zero and an empty address mean no destination yet, so PrendPaquet has nowhere to send until
    // the call is answered.
    portMedia_ = 0;
    adresseMedia_.clear();
    // The engine gives seconds: 30 becomes 30000 ms.
    delaiSonnerie_ = static_cast<int64_t>(d.DelaiSonnerie) * 1000;
    dialogue_.Numero = d.NumeroSip;
    dialogue_.Serveur = d.ServeurSip;
    dialogue_.CallId = idAppels_.CallId(id_.Local);
    dialogue_.Tag = idTags_.Tag();
    // The count goes on from call to call, while the Call-ID and the tag are drawn anew for each.
    ++dialogue_.CSeq;
    toDialogue_.clear();
    callIdDialogue_.clear();
    VersServeur(L, TexteInvite(id_, dialogue_));
    // Set under the same lock, before Livre sends the INVITE, so even an immediate answer finds
    // the dialogue ready.
    etatDialogue_ = 1;
    // The number was checked to end with "@", which is removed for the journal: "123@" shows as
    // "123".
    L.Journal.push_back(
        plat::Format("Appel sortant : %.20s", dialogue_.Numero.substr(0, dialogue_.Numero.size() - 1).c_str()));
    t0_ = Maintenant;
    etape_ = Etape::Sonnerie;
}

void VoieSip::Sonne(Lot& L, int64_t Maintenant) {
    auto fin = [&](const char* Journal) REQUIRES(moteur_.VerrouAlarmes) {
        L.Journal.push_back(Journal);
        // This copy lets RecoitSip acknowledge a late final answer even after the next call has
        // overwritten dialogue_.
        finiEnSonnerie_ = dialogue_;
        phase_ = Phase::FinNonAcquittee;
        moteur_.DemandeAppel.AppelEnCours = 0;
        etape_ = Etape::Repos;
    };
    if (refus503_) {
        VersServeur(L, TexteAck(id_, dialogue_, toDialogue_));
        fin("Appel rejeté"_cp);
    } else if (Maintenant - t0_ > delaiSonnerie_) {
        // The delay is tested before the answer. If both fall in the same turn the call is given
        // up, and the phone, still without an ACK, repeats its 200, which RecoitSip then meets
        // with an ACK and a BYE.
        VersServeur(L, TexteCancel(id_, dialogue_));
        fin("Pas de réponse"_cp);
    } else if (repondu_) {
        phase_ = Phase::Invitation;
        etatDialogue_ = 2;
        VersServeur(L, TexteAck(id_, dialogue_, toDialogue_));
        // Makes PrendPaquet start a new RTP stream at its first packet for this call.
        nouvelAppelRtp_ = true;
        // Restarted at the answer: the ringing delay now measures how long the invitation plays
        // without the play key.
        t0_ = Maintenant;
        etape_ = Etape::Conversation;
    } else if (byeRecu_ || echec4xx_) {
        // A final refusal needs its ACK too, or the peer goes on repeating it.
        VersServeur(L, TexteAck(id_, dialogue_, toDialogue_));
        etatDialogue_ = 0;
        fin("Occupation");
    }
}

void VoieSip::Converse(Lot& L, int64_t Maintenant) {
    // Tested first: after the peer's BYE the dialogue is over, and none of the endings below
    // should send another.
    if (byeRecu_) {
        // The 200 to the BYE left with the receiver's answers.
        L.Journal.push_back("Occupation détectée"_cp);
        etatDialogue_ = 0;
        Termine(L);
        return;
    }
    if (phase_ == Phase::Invitation && Maintenant - t0_ > delaiSonnerie_) {
        // Answered but no key: the call is established, so it ends with a
        // BYE (a CANCEL after the answer would leave the line open).
        ++dialogue_.CSeq;
        VersServeur(L, TexteBye(id_, dialogue_, toDialogue_));
        L.Journal.push_back("Pas de réponse"_cp);
        Termine(L);
        return;
    }
    // Touche checks this delay when a key arrives; this test covers the caller who types nothing
    // more.
    if (phase_ == Phase::SaisieCode && Maintenant - heureTouche_ > DelaiCode) CodeIncorrect(L);
    // Raised when the last message has been read or when nothing is left to play, so the hang-up
    // at the end of the script is sent from this one place.
    if (finScript_) {
        ++dialogue_.CSeq;
        VersServeur(L, TexteBye(id_, dialogue_, toDialogue_));
        Termine(L);
    }
}

void VoieSip::Termine(Lot& L) {
    moteur_.DemandeAppel.AppelEnCours = 0;
    // acquitte_ outlives the phases after the code, so the final phase is right even if the peer
    // hangs up during the closing message.
    phase_ = acquitte_ ? Phase::FinAcquittee : Phase::FinNonAcquittee;
    L.Journal.push_back("Fin de communication");
    // Voice not yet sent is dropped, or the next call would begin with the end of this one.
    tampon_.clear();
    etape_ = Etape::Repos;
}

void VoieSip::CodeIncorrect(Lot& L) {
    L.Journal.push_back(plat::Format("%s : %.20s", "Code d'acquittement incorrect"_cp, ChiffresMasques().c_str()));
    // The next attempt starts from an empty entry. The attempt itself is counted in FinDeMessage,
    // once the error message has been read.
    chiffres_.clear();
    moteur_.DemandeAppel.Acquitte = 0;
    phase_ = Phase::CodeIncorrect;
}

// Shows how many keys were typed but not which: "1239" gives "****".
std::string VoieSip::ChiffresMasques() const { return std::string(chiffres_.size(), '*'); }

void VoieSip::DebutMessages(int64_t Maintenant) {
    chiffres_.clear();
    nbLectures_ = nbEssais_ = 0;
    heureTouche_ = Maintenant;
    // Starts with the first message that exists. With none, the code is asked for at once, or, if
    // no code is required, the call goes straight to its end.
    if (existe1_)
        phase_ = Phase::Message1;
    else if (existe2_)
        phase_ = Phase::Message2;
    else if (acquitParCode_)
        phase_ = Phase::DemandeCode;
    else
        phase_ = Phase::FinAcquittee, finScript_ = true;
}

void VoieSip::FinDeMessage(int Jouee, int64_t Maintenant) {
    // Lecture releases the lock while it reads, so a key may have changed the phase; the end of
    // the old message must not then move the new phase on.
    if (phase_ != Jouee || etape_ != Etape::Conversation) return;
    auto suite = [&]() REQUIRES(moteur_.VerrouAlarmes) {
        chiffres_.clear();
        heureTouche_ = Maintenant;
        if (acquitParCode_)
            phase_ = Phase::DemandeCode;
        else
            phase_ = Phase::FinAcquittee, finScript_ = true;
    };
    switch (Jouee) {
    case Phase::Message1:
        if (existe2_) {
            phase_ = Phase::Message2;
        } else {
            suite();
        }
        break;
    case Phase::Message2:
        // nbLectures_ counts the repeats, not the first reading: with both files and a setting of
        // 2, the pair is heard three times. Without a first message, the second is read once.
        if (nbLectures_ < nbRepetitions_ && existe1_) {
            ++nbLectures_;
            phase_ = Phase::Message1;
        } else {
            suite();
        }
        break;
    case Phase::DemandeCode:
        // The 20 s start when the prompt has been read. Keys typed during it stay in chiffres_ and
        // count towards the code.
        heureTouche_ = Maintenant;
        phase_ = Phase::SaisieCode;
        break;
    case Phase::CodeIncorrect:
        // Counted before the comparison: with 3 attempts allowed, the first two errors ask for the
        // code again and the third leads to TropDEssais.
        if (++nbEssais_ < nbEssaisCode_) {
            phase_ = Phase::DemandeCode;
            heureTouche_ = Maintenant;
        } else {
            phase_ = Phase::TropDEssais;
        }
        break;
    case Phase::Acquittee:
    case Phase::TropDEssais: finScript_ = true; break;
    default: break; // the invitation plays again
    }
}

// To be called under the lock, since Demarre rewrites the two alarm message names for each call.
std::string VoieSip::MessageDeLaPhase(int P) const {
    switch (P) {
    case Phase::Invitation: return invitation_;
    case Phase::Message1: return message1_;
    case Phase::Message2: return message2_;
    case Phase::DemandeCode: return saisieCode_;
    case Phase::CodeIncorrect: return codeIncorrect_;
    case Phase::Acquittee: return acquittement_;
    case Phase::TropDEssais: return finAppel_;
    default: return "";
    }
}

void VoieSip::Lecture(int64_t Maintenant) {
    if (moteur_.VerrouilleAlarmes() != 0) return;
    // Phase, buffer level and name are copied together; the file work then runs unlocked, and the
    // phase is checked again before the result is used.
    const int phase = phase_;
    const size_t enAttente = tampon_.size();
    const std::string nom = MessageDeLaPhase(phase);
    moteur_.DeverrouilleAlarmes();

    // A new phase drops the file in hand, so its message starts from the beginning.
    if (phase != phaseLue_) ouvert_ = false, phaseLue_ = phase;
    bool fini = false;
    if (!ouvert_) {
        if (FichierMessage(nom)) {
            fichier_ = plat::ReadWholeFile(CheminMessage(nom)).value_or("");
            // Reading starts past the file's header, which would otherwise be played as sound.
            position_ = EnteteMessage;
            ouvert_ = true;
        } else {
            // A missing message of the code or closing steps is heard at
            // once, so that the call goes on to its end; the invitation
            // and the silent phases just play nothing.
            fini = phase == Phase::DemandeCode || phase == Phase::CodeIncorrect || phase == Phase::Acquittee ||
                   phase == Phase::TropDEssais;
        }
    }
    std::string voix;
    if (ouvert_ && MessageTermine(fichier_, position_)) {
        fini = true;
        // Closing the file is what makes the invitation loop: its phase does not change, so the
        // next turn opens it again from the start.
        ouvert_ = false;
    } else if (ouvert_ && enAttente < RecharcheSous) {
        // Limited by the room left as well. The buffer can only shrink before the text is added,
        // since Lecture is where it grows.
        voix = MuLawDuMessage(fichier_, position_, std::min(LectureMax, TailleTamponVoix - enAttente));
    }
    if (!fini && voix.empty()) return;
    if (moteur_.VerrouilleAlarmes() != 0) return;
    if (fini) FinDeMessage(phase, Maintenant);
    // If the phase has changed meanwhile, this voice belongs to the old message and is discarded.
    if (phase_ == phase && tampon_.size() + voix.size() <= TailleTamponVoix) tampon_ += voix;
    moteur_.DeverrouilleAlarmes();
    if (fini && ReveilAppel) ReveilAppel();
}

void VoieSip::Livre(Lot& L) {
    // Must be called without the lock, so that sending and journalling do not hold up the engine.
    // Messages leave in the order gathered, which keeps an ACK ahead of the BYE that follows it.
    if (EnvoieSip)
        for (const Sortie& s : L.Messages) EnvoieSip(s.Adresse, s.Port, s.Texte);
    for (const std::string& j : L.Journal) JournalAlarmes(j.c_str());
}

// ---------------------------------------------------------------- RTP side

bool VoieSip::PrendPaquet(Paquet& P) {
    // A port of 0 tells the sender that there is nothing to send this time; the result can still
    // be true, and the 20 ms rhythm goes on.
    P.Port = 0;
    if (moteur_.VerrouilleAlarmes() != 0) return false;
    if (!moteur_.DemandeAppel.AppelEnCours || etape_ != Etape::Conversation) {
        moteur_.DeverrouilleAlarmes();
        return false;
    }
    if (nouvelAppelRtp_) {
        // A new call restarts the sequence and changes the source number, which marks a new stream
        // for the receiver, while the timestamp simply runs on.
        sequence_ = 0;
        ++source_;
        nouvelAppelRtp_ = false;
    }
    const size_t avant = tampon_.size();
    // Less than a full packet stays in the buffer until more voice is added.
    if (avant >= OctetsParPaquet) {
        // Audio with nowhere to go is dropped all the same.
        if (portMedia_ > 0 && !adresseMedia_.empty() && adresseMedia_ != "0.0.0.0") {
            ConstruitPaquetRtp(P.Octets, sequence_++, horodatage_, source_,
                               reinterpret_cast<const uint8_t*>(tampon_.data()));
            // The RTP timestamp counts samples, and mu-law holds one sample per byte, so it grows
            // by the bytes sent.
            horodatage_ += OctetsParPaquet;
            P.Adresse = adresseMedia_;
            P.Port = portMedia_;
        }
        tampon_.erase(0, OctetsParPaquet);
    }
    // The call thread refills when the audio runs low; a silent phase,
    // whose buffer stays empty, wakes nobody.
    const bool recharge = avant >= RecharcheSous && tampon_.size() < RecharcheSous;
    moteur_.DeverrouilleAlarmes();
    if (recharge && ReveilAppel) ReveilAppel();
    return true;
}

int VoieSip::PhaseAppel() {
    // -1 means that the lock was not obtained, not a phase of the call.
    if (moteur_.VerrouilleAlarmes() != 0) return -1;
    const int p = phase_;
    moteur_.DeverrouilleAlarmes();
    return p;
}

int VoieSip::EtatDialogue() {
    if (moteur_.VerrouilleAlarmes() != 0) return -1;
    const int e = etatDialogue_;
    moteur_.DeverrouilleAlarmes();
    return e;
}

size_t VoieSip::OctetsEnAttente() {
    // Here 0 may mean an empty buffer or a lock not obtained.
    if (moteur_.VerrouilleAlarmes() != 0) return 0;
    const size_t n = tampon_.size();
    moteur_.DeverrouilleAlarmes();
    return n;
}

// ---------------------------------------------------------------- threads

TH_VoieSIP::~TH_VoieSIP() {
    // Waits until Execute has returned, so the thread does not go on running inside an object
    // being destroyed.
    Terminate();
    while (!WaitFor(1000)) {
    }
}

// Tour itself returns how long to wait before the next turn.
void TH_VoieSIP::Execute() {
    while (!Terminated()) WaitTerminated(voie_.Tour());
}

TH_20ms::~TH_20ms() {
    Terminate();
    while (!WaitFor(1000)) {
    }
}

void TH_20ms::Execute() {
    using Horloge = std::chrono::steady_clock;
    constexpr auto Periode = std::chrono::milliseconds(20);
    plat::UdpSocket socket;
    VoieSip::Paquet p;
    auto echeance = Horloge::now();
    while (!Terminated()) {
        if (!voie_.PrendPaquet(p)) {
            // No call: asleep until one is answered.
            WaitTerminated(1000);
            // The deadline restarts from now, or the time spent asleep would be made up with a
            // burst of packets.
            echeance = Horloge::now();
            continue;
        }
        if (p.Port) socket.SendTo(p.Adresse, p.Port, p.Octets, sizeof p.Octets);
        // Deadlines, not delays: the packets stay 20 ms apart on average
        // whatever each turn costs; after a long stall the rhythm restarts.
        echeance += Periode;
        const auto maintenant = Horloge::now();
        // Up to 100 ms of delay is caught up by sending without a pause, since sleep_until returns
        // at once for a past deadline: 60 ms late means a few packets in quick succession. Beyond
        // that, the lost time is given up.
        if (echeance < maintenant - 5 * Periode) echeance = maintenant;
        std::this_thread::sleep_until(echeance);
    }
}
