#pragma once
// The query mode of a session: the "MAGNETO;" sub-request read into the
// query code and its fields. The dispatcher fills them, the session thread
// runs the query they describe.
#include <cstdint>
#include <string>
#include <string_view>

enum CodeRequeteMagneto : int32_t {
    RQ_AUCUNE = -1,
    RQ_AL_HEURE = 0,
    RQ_AL_MINUTE = 1,
    RQ_DENS_MINUTE = 2,
    RQ_CDP_MINUTE = 3,
    RQ_AL_24HEURE = 4,
    RQ_AL_60MINUTE = 5,
    RQ_AL_JOURNEE = 6,
    RQ_PLAY = 7,
    RQ_FICHIER = 8,
    RQ_CAM_HEB = 9,
    RQ_PLAN = 10,
    RQ_FIC_INFO = 11,
    RQ_FIC_BLOC = 12,
    RQ_OCX_BLOC = 13,
    RQ_OCX_SUITE = 14,
    RQ_OCX_OMC = 15,
    RQ_RECAP_CAISSE = 16,
    RQ_RECAP_AXC = 17,
    RQ_RECAP_CRD = 18,
    RQ_PLQ_JOURNEE = 19,
    RQ_PLQ_MINUTE = 20,
    RQ_FACE_JOURNEE = 21,
    RQ_FACE_MINUTE = 22,
};

struct RequeteMagneto {
    int32_t CodeRequete = RQ_AUCUNE;
    // "PLAY;" reads a main-stream ordinal, "VOIE;" a position in the
    // recorder's camera list; set by the reading of the request.
    bool ParPositionListe = false;
    // The camera number field of "PLAY;", "VOIE;", "OCX_*;".
    int32_t NumeroDemande = 0;
    // 1-based stream position chosen by "PLAY;" / "VOIE;".
    int32_t VoieLecture = 0;
    char CheminRequete[401] = {};
    char UtilisateurRequete[21] = {};
    char MotDePasseRequete[21] = {};
    // "PLAY;" time field, "hh:mm".
    char HeureTexte[21] = {};
    int32_t NumeroBloc = 0, NumeroBlocSuite = 0;
    char DossierRequete[201] = {};
    char DateRequete[21] = {};
    int32_t HeureRequete = 0, MinuteRequete = 0, CodecRequete = 0;
    uint8_t OptionRequete = 0;
    char NomCameraRequete[31] = {};
    char TexteRecherche[51] = {};
    int32_t ParametreRecap = 0;
    // Whole day numbers counted from 30 December 1899.
    int32_t JourDebut = 0, JourFin = 0;
    // The reduced minute of the last "OCX_BLOC;" with a second block of 2
    // or more, and its stream position: the following "OCX_SUITE;" requests
    // of the session read it. Kept from one request to the next.
    std::string MinuteReduite;
    int32_t PositionReduite = 0;
};

// Reads the sub-request of a "MAGNETO;" request (Texte: the whole request)
// into R: the code and the fields of its row. False when no sub-keyword is
// there, when "PLAY;" / "VOIE;" do not follow "MAGNETO;" directly and no
// other sub-keyword is found, or when a field misses its ";" (the code may
// then already be set).
bool LitRequeteMagneto(std::string_view Texte, RequeteMagneto& R);

// A date field "dd?mm?yyyy" rebuilt from its digits as "dd-mm-yyyy" (11
// bytes with the end): false unless it names a day of the calendar.
bool DateDuChamp(const char* Champ, char (&Sortie)[11]);
// A time field "hh?mm": false unless 00..23 and 00..59.
bool HeureDuChamp(const char* Champ, int32_t& Heure, int32_t& Minute);
