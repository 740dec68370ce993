// Record layouts of the data folder: offsets, widths, little-endian access,
// reading whole records, short files and the builder that writes them.
#include "ConstructeurFiches.h"
#include "common/U_Fiches.h"
#include "common/U_Journal.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The tests pin the byte layout of each record type and the behaviour of the code that reads and
// writes it. VerifieDisposition compares a table of Attendu rows with the Champs list of a record.
// The accessor tests then work on records in memory, looking at octets directly to catch writes
// that land in a neighbouring field. The later tests fill a ConstructeurFiches, call EcritFiches
// once everything is set, and examine the files both at raw offsets and through LitFiches or
// LitFicheUnique. The last ones cover truncated files, dates and file permissions.
struct Attendu {
    const char* nom;
    // Counted in bytes from the start of the record, or of the entry for element types such as
    // DroitCamera.
    uint32_t offset;
    uint32_t largeur; // bytes of one element
    // Stays 1 for a plain field, so only arrays need a fourth value in the tables.
    uint32_t nombre = 1;
};

// Every field of the record, as the record files' documentation gives it.
template <class T>
void VerifieDisposition(std::initializer_list<Attendu> attendus) {
    // The loop below finds expected fields that the record lacks; this count catches the reverse,
    // a field added to the record without a row here.
    EXPECT_EQ(std::size(T::Champs), attendus.size()) << "fields listed and fields of the record differ in number";
    for (const Attendu& a : attendus) {
        const Champ* trouve = nullptr;
        for (const Champ& c : T::Champs)
            if (std::strcmp(c.nom, a.nom) == 0) trouve = &c;
        // Reported without stopping, so one run lists every missing field; the continue keeps the
        // null pointer from being used below.
        if (!trouve) {
            ADD_FAILURE() << a.nom << " missing";
            continue;
        }
        EXPECT_EQ(trouve->offset, a.offset) << a.nom;
        EXPECT_EQ(trouve->largeur, a.largeur) << a.nom;
        EXPECT_EQ(trouve->nombre, a.nombre) << a.nom;
    }
}

// Does no bounds check: the tests assert the file size before they use it.
uint32_t Le32(const std::string& s, size_t off) { return LitLe32(reinterpret_cast<const uint8_t*>(s.data()) + off); }
// char may be signed, in which case a byte of 0x80 or more would compare as a negative number
// without the cast.
uint8_t Octet(const std::string& s, size_t off) { return static_cast<uint8_t>(s[off]); }

} // namespace

TEST(Disposition, ReglagesEnregistreur) {
    // Records are copied to and from files as raw bytes, so the type must have the exact size of
    // the file record, with no padding added by the compiler.
    EXPECT_EQ(sizeof(ReglagesEnregistreur), 7805u);
    // Fields need not touch: PortCommande ends at 2811 and PortCaisses starts at 2815. Bytes
    // between declared fields have no row, and a gap is not reported as an error.
    VerifieDisposition<ReglagesEnregistreur>({
        {"IpEnregistreur", 8, 40},          {"LibelleEnregistreur", 48, 31},
        {"NbCamerasEnregistreur", 79, 4},   {"CamerasEnregistreur", 83, 4, 120},
        {"DossierExportFilms", 2483, 256},  {"SeuilPurgeUrgence", 2739, 4},
        {"PortWeb", 2743, 4},               {"PortClients", 2747, 4},
        {"PortNotification", 2751, 4},      {"AdresseAlarmes", 2755, 40},
        {"PortAlarmes", 2795, 4},           {"PortNetio", 2799, 4},
        {"PortAlarmesExt", 2803, 4},        {"PortCommande", 2807, 4},
        {"PortCaisses", 2815, 4},           {"PasZoomAxis", 2823, 4},
        {"SessionUniqueParUtilisateur", 2827, 1}, {"PortAcces", 2828, 4},
        {"AccesLibre", 2832, 1},            {"PortOmc", 2833, 4},
        {"TailleHistorique", 3094, 4},      {"OptionImageClient1", 3098, 1},
        {"OptionDecodage", 3099, 1},        {"PortMesures", 3100, 4},
        {"SansFichierSon", 3104, 1},        {"TransfertDistantAutorise", 3105, 1},
        {"OptionImageClient4", 3108, 1},    {"FermetureActive", 3332, 1},
        {"DebutFermeture", 3333, 8},        {"FinFermeture", 3341, 8},
        {"HistoriserAlarmes", 3351, 1},     {"VersionConfiguration", 3352, 21},
        {"HistoriserRondes", 3575, 1},      {"DossierPhotos", 3581, 256},
        {"DossierVideos", 3837, 256},       {"ProtectionFilms", 4093, 1},
        {"MotDePasseFilms", 4094, 21},      {"RedemarrageMinuit", 4115, 1},
        {"RebootCamerasAuDemarrage", 4116, 1}, {"RechargeApresAdsl", 4117, 1},
        {"PortHttps", 4118, 4},             {"BasePortPlaques", 4124, 4},
        {"PortStrator", 4133, 4},           {"BasePortGrilleH264", 4137, 4},
        {"ActionSeuilCritique", 4142, 1},   {"PortRecoFace", 4143, 4},
        {"HeurePurge", 4147, 4},            {"ValeurRelaisPlaques", 4151, 4},
        {"PortSensivic", 4155, 4},          {"ModeFilmAvi", 4167, 1},
        {"PeriodeFilmAvi", 4168, 4},
    });
}

TEST(Disposition, FicheCamera) {
    EXPECT_EQ(sizeof(FicheCamera), 15928u);
    // Arrays can be checked by adding up: 64 bytes of DureesRonde from 737 lead to PlanningPtz at
    // 801, its 672 bytes lead to 1473, and twelve grids of 672 from there lead to
    // DetectionMouvement at 9537. A wrong width or count would shift what follows.
    VerifieDisposition<FicheCamera>({
        {"NumeroCamera", 4, 4}, {"NomCamera", 8, 31}, {"CameraActive", 39, 1}, {"IndexModele", 40, 4},
        {"Canal", 44, 4}, {"Codec", 48, 4}, {"NomHote", 52, 40}, {"Utilisateur", 92, 21},
        {"MotDePasse", 113, 21}, {"PortHttp", 134, 4}, {"PortRtsp", 138, 4}, {"AlarmeCamera", 143, 1},
        {"MinutesPostAlarme", 144, 4}, {"ImagesParSeconde", 148, 4}, {"JoursConservation", 152, 4},
        {"DossierCamera", 156, 256}, {"PtzActif", 412, 1}, {"SonCamera", 413, 1},
        {"ReglageSensibiliteObjets", 516, 4}, {"DelaiConfirmationObjet", 520, 4}, {"DelaiOubliObjet", 524, 4},
        {"AutoZoom", 628, 1}, {"NiveauZoomMax", 629, 4}, {"DelaiRetourZoom", 633, 4},
        {"DureesRonde", 737, 1, 64}, {"PlanningPtz", 801, 672}, {"PlanningsCamera", 1473, 672, 12},
        {"DetectionMouvement", 9537, 1}, {"ReglageSensibiliteMouvement", 9538, 4},
        {"NbPointsMasque", 9542, 4, 4}, {"PointsMasque", 9558, 4, 160}, {"ExclusionMasque", 10198, 1},
        {"PolygoneActif", 10199, 1, 4}, {"MasquesActifs", 10203, 1}, {"ParametreMouvement", 10204, 4},
        {"ReglageSensibiliteComptage", 10305, 4}, {"PorteActive", 10309, 1, 4}, {"TypePorte", 10313, 4, 4},
        {"PointsPorte", 10329, 4, 24}, {"TaillePersonne", 10425, 4}, {"OptionSensInterdit", 10429, 1},
        {"IpDeclencheur", 10529, 41}, {"EntreeDeclencheur", 10570, 1}, {"EtatDeclencheur", 10571, 1},
        {"SonAlarme", 10672, 31}, {"OptionAcquisitionJpeg", 10929, 1}, {"AnalyseSimplifiee", 10930, 1},
        {"SonLocal", 10931, 1}, {"AvecFluxVisu", 11268, 1}, {"TranscodageMp4", 11273, 1},
        {"QualiteMp4", 11274, 4}, {"PortRtp", 11279, 4}, {"PortFlir", 11363, 4}, {"GainSon", 11371, 4},
        {"ZoomNumerique", 11376, 1}, {"CodeAlarme", 11385, 4}, {"OptionCodeAlarme", 11389, 1},
        {"FormatSon", 11390, 4}, {"ImagesParSecondeH264", 11394, 4}, {"UneImageSurN", 11399, 4},
        {"RotationJpeg", 11403, 1}, {"ExportAuto", 11404, 1}, {"PtzSecondaire", 11405, 1},
        {"AdressePtzSecondaire", 11406, 41}, {"UserPtzSecondaire", 11447, 21}, {"MdpPtzSecondaire", 11468, 21},
        {"PortPtzSecondaire", 11489, 4}, {"RebootSurDefaut", 11493, 1}, {"AvecFluxH264", 11494, 1},
        {"PlaquePeripheriqueEntree", 11495, 4}, {"PlaqueNumEntree", 11499, 4},
        {"PlaquePeripheriqueSortie", 11503, 4}, {"PlaqueNumSortie", 11507, 4}, {"PlaqueEnregistre", 11511, 1},
        {"PlaqueSortieActive", 11512, 1}, {"PlaqueEntreeActive", 11513, 1}, {"PlaqueLongueurFixe", 11514, 1},
        {"PlaqueLongueur", 11515, 4}, {"PlaqueRecadrageGauche", 11520, 4}, {"PlaqueRecadrageHaut", 11524, 4},
        {"PlaqueRafale", 11528, 1}, {"PlaqueRecadrageLargeur", 11529, 4}, {"PlaqueRecadrageHauteur", 11541, 4},
        {"PlaqueNbImagesRafale", 11545, 4}, {"PlaqueZone", 11549, 4, 4}, {"PlaqueZoneActive", 11565, 1},
        {"EnregistreFluxH264", 11566, 1}, {"PlaqueComparaisonSouple", 11567, 1},
        {"PlaqueCaracteresCommuns", 11568, 4}, {"MinutesAvantExport", 11572, 4}, {"PeriodeExport", 11576, 4},
        {"ExportMp4", 11580, 1}, {"OptionExport", 11581, 1}, {"RenommerExport", 11582, 1},
        {"DossierExport", 11583, 51}, {"PlaqueRelaisActif", 11634, 1},
        {"PlaqueRelaisHote", 11635, 21}, // 22 would run into ComptageSensUnique
        {"ComptageSensUnique", 11656, 1}, {"PlaqueImpulsionActive", 11657, 1},
        {"PlaqueImpulsionAdresse", 11658, 21}, {"PlaqueImpulsionPort", 11679, 4}, {"PlaqueDelai", 11683, 4},
        {"CopieSecours", 11687, 1}, {"DossierSecours", 11688, 201},
    });
    // The plate grid is grid 7 of the camera grids.
    FicheCamera f;
    // 1473 + 7 * 672 = 6177. The difference of pointers also shows that the accessor returns a
    // view inside the record and not a copy.
    EXPECT_EQ(f.PlanningsCamera(GrillePlaques).Plages - f.octets, 6177);
}

TEST(Disposition, FicheUtilisateur) {
    EXPECT_EQ(sizeof(FicheUtilisateur), 7873u);
    // MotDePasseUtilisateur is declared as 21 elements of one byte and not as a 21-byte text,
    // because a masked password is raw bytes that text handling could cut at a zero.
    VerifieDisposition<FicheUtilisateur>({
        {"NomUtilisateur", 8, 31}, {"MotDePasseUtilisateur", 39, 1, 21}, {"CompteWebActif", 72, 1},
        {"DroitsCameras", 73, 28, 100}, {"MotDePasseMasque", 2877, 1}, {"HoraireRestreint", 2884, 1},
        {"PlanningUtilisateur", 2885, 672},
    });
    // Offsets are relative to one entry. Only the first 7 of its 28 bytes are declared, so the
    // array must advance by 28 and not by the end of the last field.
    VerifieDisposition<DroitCamera>({{"NumeroCamera", 0, 4}, {"DroitVisu", 4, 1}, {"DroitMagneto", 5, 1},
                                     {"DroitPtz", 6, 1}});
}

TEST(Disposition, FichePeripherique) {
    EXPECT_EQ(sizeof(FichePeripherique), 27803u);
    // The three arrays of 136 follow each other: 83 + 24 * 136 = 3347 for the labels, then 3347 +
    // 31 * 136 = 7563 for the messages.
    VerifieDisposition<FichePeripherique>({
        {"IdPeripherique", 4, 4}, {"NomPeripherique", 8, 31}, {"TypePeripherique", 39, 4},
        {"AdressePeripherique", 43, 40}, {"PointsES", 83, 24, 136}, {"LibellesEntrees", 3347, 31, 136},
        {"MessagesEntrees", 7563, 81, 136}, {"NbEntrees", 22795, 4}, {"NbSorties", 22799, 4},
        {"IdCameraLiee", 22803, 4}, {"PortPeripherique", 22807, 4}, {"Seuil1", 22852, 4}, {"Seuil2", 22856, 4},
        {"UserPeripherique", 22860, 21}, {"MdpPeripherique", 22881, 21}, {"SignaleDefaut", 22902, 1},
    });
    // One field of 4 bytes in an entry of 24; the entry size comes from the PointsES row above.
    VerifieDisposition<PointES>({{"NiveauActif", 0, 4}});
}

TEST(Disposition, ReglagesTransmission) {
    EXPECT_EQ(sizeof(ReglagesTransmission), 5674u);
    // This record mixes widths: the hour and minute of the daily mail take 2 bytes each, where
    // most numbers take 4. Reading one as 4 bytes would pull in the field after it.
    VerifieDisposition<ReglagesTransmission>({
        {"ServeurMail", 39, 41}, {"UserMail", 80, 41}, {"MdpMail", 121, 41}, {"MessageVocalAlarme", 162, 31},
        {"MessageVocalDefaut", 418, 31}, {"PortNetioAlarmes", 449, 4}, {"ExpediteurMail", 674, 51},
        {"AdresseServeurSip", 827, 40}, {"DelaiSonnerie", 867, 4}, {"ToucheDtmfLecture", 871, 1},
        {"MessageInvitation", 872, 31}, {"NbRepetitionsMessage", 903, 4}, {"AcquitParCode", 907, 1},
        {"CodeAcquittement", 908, 11}, {"MessageSaisieCode", 919, 31}, {"NbEssaisCode", 950, 4},
        {"MessageCodeIncorrect", 954, 31}, {"MessageAcquittement", 985, 31}, {"MessageFinAppel", 1016, 31},
        {"DelaiRepetition", 1047, 4}, {"PortComSms", 1051, 4}, {"CommandesModem", 1055, 21, 5},
        {"PrefixeAppel", 1160, 11}, {"ArretAppelsSurAcquit", 1171, 1}, {"NbRelancesAppel", 1172, 4},
        {"IdPeripheriqueInhibition", 1176, 4}, {"EntreeInhibition", 1180, 4}, {"EtatInhibition", 1184, 4},
        {"InhibitionSuitEntree", 1188, 1}, {"DureeInhibition", 1189, 4}, {"IdPeripheriqueTransmetteur", 1193, 4},
        {"SortieTransmetteur", 1197, 4}, {"TransmetteurSansDefautCamera", 1201, 1}, {"MailJournalier", 1202, 1},
        {"HeureMailJournalier", 1203, 2}, {"MinuteMailJournalier", 1205, 2},
        {"DestinataireMailJournalier", 1207, 101}, {"DelaiInactivite", 1308, 2}, {"DefautDiffere", 1315, 1},
        {"DelaiDefautDiffere", 1316, 4}, {"DelaiCoupureSorties", 1320, 2},
    });
}

TEST(Disposition, CaisseAccesFerie) {
    EXPECT_EQ(sizeof(FicheCaisse), 5116u);
    // Ten cameras of 4 bytes from 77 end at 117, where TypeCaisse starts.
    VerifieDisposition<FicheCaisse>({{"NomCaisse", 8, 21}, {"NumeroCaisse", 29, 4}, {"AdresseCaisse", 33, 40},
                                     {"NbCamerasCaisse", 73, 4}, {"CamerasCaisse", 77, 4, 10},
                                     {"TypeCaisse", 117, 4}});
    EXPECT_EQ(sizeof(FicheAcces), 5072u);
    // 1,259 cameras from 33 end at 5069, three bytes before the end of the record.
    VerifieDisposition<FicheAcces>({{"NomSource", 8, 21}, {"NbCamerasSource", 29, 4}, {"CamerasSource", 33, 4, 1259}});
    EXPECT_EQ(sizeof(JourFerie), 22u);
    VerifieDisposition<JourFerie>({{"ValeurJour", 4, 4}, {"Mois", 8, 4}});
}

TEST(Disposition, FichiersDuDispatcheur) {
    EXPECT_EQ(sizeof(FicheAlarme), 7331u);
    // The arrays end at or near the next field: 100 cameras from 719 end at 1119, 100 pairs of 8
    // bytes from 1120 end at 1920, and 20 recipients from 1931 end at 2011, where the counts
    // begin.
    VerifieDisposition<FicheAlarme>({
        {"NomAlarme", 8, 31}, {"PlanningAlarme", 39, 672}, {"SurMouvement", 711, 1}, {"SurObjet", 712, 1},
        {"SurSens", 713, 1}, {"SurDefautCamera", 714, 1}, {"SurInactivite", 715, 1}, {"SurAlarmeExterne", 716, 1},
        {"SurEntree", 717, 1}, {"ToutesCameras", 718, 1}, {"CamerasAlarme", 719, 4, 100}, {"ToutesEntrees", 1119, 1},
        {"EntreesAlarme", 1120, 8, 100}, {"ActionMail", 1920, 1}, {"ActionSms", 1921, 1}, {"ActionBip", 1922, 1},
        {"ActionEcran", 1923, 1}, {"ActionPlan", 1924, 1}, {"ActionPreset", 1925, 1}, {"ActionSortie", 1926, 1},
        {"ActionAppel", 1927, 1}, {"ActionPhoto", 1928, 1}, {"TousDestinataires", 1930, 1},
        {"DestinatairesAlarme", 1931, 4, 20}, {"NbCamerasAlarme", 2011, 4}, {"NbEntreesAlarme", 2015, 4},
        {"NbDestinatairesAlarme", 2019, 4}, {"ActionSon", 2025, 1}, {"ActionConsigne", 2026, 1},
        {"SurAlarmeSysteme", 2027, 1}, {"ConsigneAlarme", 2028, 31}, {"ActionTransmission", 2059, 1},
        {"ActionCodeAlarme", 2060, 1}, {"ActionCamNetio", 2061, 1},
    });
    VerifieDisposition<PaireEntree>({{"IdPeripherique", 0, 4}, {"NumeroEntree", 4, 4}});
    EXPECT_EQ(sizeof(FicheDestinataire), 5368u);
    VerifieDisposition<FicheDestinataire>({
        {"IdDestinataire", 4, 4}, {"MailDestinataire", 39, 101}, {"TelephoneDestinataire", 140, 51},
        {"AdresseEnregistreur", 191, 40}, {"PortEnregistreur", 231, 4}, {"PeripheriqueDestinataire", 340, 4},
        {"SortieDestinataire", 344, 4}, {"DureeSortieDestinataire", 352, 4}, {"CameraPresetDestinataire", 356, 4},
        {"PresetDestinataire", 360, 4}, {"DureePresetDestinataire", 364, 4}, {"SortieSuitAlarme", 368, 1},
        {"ValeurCamNetio", 373, 4},
    });
    EXPECT_EQ(sizeof(FicheTelecommande), 11117u);
    // The 132 entries of 41 bytes end at 713 + 5412 = 6125, well before the end of the 11,117-byte
    // record.
    VerifieDisposition<FicheTelecommande>({{"PlanningTelecommande", 29, 672},
                                           {"NbSortiesTelecommande", 701, 4},
                                           {"SortiesTelecommande", 713, 41, 132}});
    // Only the first 8 of the 41 bytes of an entry are declared.
    VerifieDisposition<EntreeTelecommande>({{"PeripheriqueTelecommande", 0, 4}, {"SortieTelecommande", 4, 4}});
}

// The values are written out as numbers because TypePeripherique is stored in the files:
// renumbering a constant would change the meaning of existing records.
TEST(Disposition, CodesDesPeripheriques) {
    const std::pair<int32_t, int32_t> codes[] = {
        {TypeEntreesCameraAxis, 4}, {TypeNetioUneEntree, 5}, {TypeCameraAxisES, 6}, {TypeBoitierQOR, 7},
        {TypeSortieIsinPtz, 8}, {TypeCameraFlir, 9}, {TypeBoitierAxis, 10}, {TypeCapteurSick, 12},
        {TypeCapteurSensivic, 14}, {TypeSortieParkit, 15}, {TypeAlimentationSlat, 16}, {TypePortier, 17}};
    for (auto [constante, code] : codes) EXPECT_EQ(constante, code);
    // Covers the negative side and all the codes above: only 0 to 3 are Netio modules, so
    // TypeNetioUneEntree, code 5, is not one despite its name.
    for (int32_t t = -1; t <= 17; ++t) EXPECT_EQ(EstModuleNetio(t), t >= 0 && t <= 3) << t;
}

// Typed accessors write little-endian values at unaligned offsets, texts cut
// to their width, and read back what they wrote.
TEST(Accesseurs, PetitBoutisteEtTextes) {
    FicheCamera f;
    f.NumeroCamera(-2);
    // -2 is 0xFFFFFFFE, stored low byte first.
    EXPECT_EQ(0, std::memcmp(f.octets + 4, "\xFE\xFF\xFF\xFF", 4));
    f.NiveauZoomMax(0x01020304); // +629, odd offset
    EXPECT_EQ(0, std::memcmp(f.octets + 629, "\x04\x03\x02\x01", 4));
    EXPECT_EQ(f.NiveauZoomMax(), 0x01020304);
    // The last valid index: its four bytes start at 9558 + 636 = 10194 and end just before
    // ExclusionMasque at 10198.
    f.PointsMasque(159, 77);
    EXPECT_EQ(LitLe32(f.octets + 9558 + 159 * 4), 77u);
    EXPECT_EQ(f.PointsMasque(160), 0) << "index past the array";
    // Without a bounds check the 5 would land at 9558 + 640 = 10198, which is ExclusionMasque.
    f.PointsMasque(160, 5);
    EXPECT_EQ(f.ExclusionMasque(), 0) << "a write past the array must not land in the next field";

    ReglagesTransmission t;
    // A negative value shows that the 2-byte field is read back with its sign: FD FF must give -3
    // and not 65533.
    t.HeureMailJournalier(-3);
    EXPECT_EQ(0, std::memcmp(t.octets + 1203, "\xFD\xFF", 2));
    EXPECT_EQ(t.HeureMailJournalier(), -3);

    ReglagesEnregistreur r;
    // A quarter of a day has an exact binary form, so the comparisons can demand equality.
    r.DebutFermeture(43687.25);
    double d;
    // The eight bytes are assembled as an integer and then copied into the double, which avoids an
    // unaligned access at offset 3333.
    uint64_t bits = LitLe64(r.octets + 3333);
    std::memcpy(&d, &bits, 8);
    EXPECT_EQ(d, 43687.25);
    EXPECT_EQ(r.DebutFermeture(), 43687.25);

    // A text longer than its field is cut to the width; the rest of the
    // field is cleared when a shorter text follows.
    f.NomCamera(std::string(40, 'N'));
    // The field is 31 bytes wide but its read limit is 30.
    EXPECT_EQ(f.NomCamera(), std::string(30, 'N')) << "read 30";
    // CameraActive sits right behind the name: 8 + 31 = 39.
    EXPECT_EQ(f.CameraActive(), 0) << "31-byte field must not spill into +39";
    f.NomCamera("Caméra"_cp);
    EXPECT_EQ(f.NomCamera(), std::string_view("Caméra"_cp));
    // Six bytes in the code page, so byte 6 must now be 0 where an N of the long name stood. The
    // next check looks at the last byte of the field.
    EXPECT_EQ(f.octets[8 + 6], 0);
    EXPECT_EQ(f.octets[8 + 30], 0);
}

// A text that fills its field without a NUL is read up to its read limit and
// never into the next field.
TEST(Accesseurs, TextePleinSansNul) {
    FicheCamera f;
    std::memset(f.octets + 10529, 'A', 41); // IpDeclencheur, read 20
    // Set after the fill, to a non-zero value, so that the byte following the text could not end
    // an overlong read by chance.
    f.EntreeDeclencheur(7);
    EXPECT_EQ(f.IpDeclencheur(), std::string(20, 'A'));
    // Here the read limit equals the width. Utilisateur starts at 52 + 40 = 92, so a read that
    // went too far would return the h's followed by admin.
    std::memset(f.octets + 52, 'h', 40); // NomHote, read 40
    f.Utilisateur("admin");
    EXPECT_EQ(f.NomHote(), std::string(40, 'h'));
    FicheCaisse c;
    // All 21 bytes are used and no NUL is stored, so only the width ends the text: NumeroCaisse
    // follows directly at 29.
    c.NomCaisse(std::string(30, 'c'));
    c.NumeroCaisse(3);
    EXPECT_EQ(c.NomCaisse(), std::string(21, 'c'));
    EXPECT_EQ(c.NumeroCaisse(), 3);
}

// An index outside an array of grids or entries gives a zeroed element that
// is not part of the record.
TEST(Accesseurs, ElementHorsTableau) {
    FicheUtilisateur u;
    // 100 entries make 99 the last valid index; both a too large and a negative one are tried.
    u.DroitsCameras(100).DroitVisu(1);
    u.DroitsCameras(-1).NumeroCamera(9);
    // The 1 written two lines earlier must not show up: the substitute element is zeroed at each
    // access.
    EXPECT_EQ(u.DroitsCameras(100).DroitVisu(), 0);
    for (uint8_t b : u.octets) ASSERT_EQ(b, 0);
    FicheCamera c;
    c.PlanningsCamera(12).Plages[0] = 5;
    // The cast selects the const accessor, which must treat the bad index in the same way as the
    // writable one.
    EXPECT_EQ(static_cast<const FicheCamera&>(c).PlanningsCamera(12).Plages[0], 0);
    EXPECT_FALSE(std::any_of(c.octets, c.octets + FicheCamera::Taille, [](uint8_t b) { return b != 0; }));
}

// Each layout: the builder writes fields through the accessors, the file
// holds them at their offsets, and the readers give them back.
TEST(Constructeur, ChaqueFicheRelueAuxOffsets) {
    testsupport::InstallationTest inst;
    ConstructeurFiches& c = inst.fiches;

    // Unique and Ajoute return references into the builder, and the record is filled through them
    // until EcritFiches. Each reference is used up before another record of the same type is
    // added; keep to that order unless the builder is known to leave its records in place.
    auto& r = c.Unique<ReglagesEnregistreur>();
    r.IpEnregistreur("192.168.1.10");
    r.NbCamerasEnregistreur(2);
    r.CamerasEnregistreur(1, 17);
    r.PortWeb(8080);
    r.SessionUniqueParUtilisateur(1);
    r.FinFermeture(43697.0);
    r.VersionConfiguration("4.6.4.2");
    r.PeriodeFilmAvi(5);

    auto& cam1 = testsupport::AjouteCamera(c, 3, "Entrée"_cp);
    // Row 6, quarter 95 is the last cell of the grid, so an error in the row length or the grid
    // size would move it out of place.
    cam1.PlanningsCamera(GrilleMouvement).Fixe(6, 95, 1);
    // Index 35 of 64, found again below at byte 737 + 35.
    cam1.DureesRonde(2 * 16 + 3, 30);
    cam1.DossierSecours("/srv/secours");
    auto& cam2 = testsupport::AjouteCamera(c, 4, "Parking");
    // The first cell of the other grid, in the second record, to show that the two cameras do not
    // share storage.
    cam2.PlanningPtz().Fixe(0, 0, 17);
    cam2.PlaqueImpulsionPort(5555);

    auto& u = testsupport::AjouteUtilisateur(c, "admin", "secret");
    u.DroitsCameras(1).NumeroCamera(3);
    u.DroitsCameras(1).DroitVisu(1);
    u.HoraireRestreint(1);
    u.PlanningUtilisateur().Fixe(2, 40, 1);

    auto& p = testsupport::AjoutePeripherique(c, 12, "Module 1", TypeBoitierAxis, "10.0.0.5");
    // The last of the 136 points, with a negative value: its four bytes must all read as FF in the
    // file.
    p.PointsES(135).NiveauActif(-1);
    p.LibellesEntrees(2, "Porte"_cp);
    p.NbEntrees(8);
    p.SignaleDefaut(1);

    auto& t = c.Unique<ReglagesTransmission>();
    t.IdPeripheriqueTransmetteur(12);
    t.SortieTransmetteur(2);
    t.TransmetteurSansDefautCamera(1);
    t.CommandesModem(4, "AT+CMGF=1");

    auto& ca = c.Ajoute<FicheCaisse>();
    ca.NumeroCaisse(16);
    ca.CamerasCaisse(9, 3);
    ca.TypeCaisse(2);

    auto& ac = c.Ajoute<FicheAcces>();
    ac.NomSource("Badge");
    // The last of the 1,259 elements.
    ac.CamerasSource(1258, 4);
    // Same record type under another file name; it must not be appended to the default file.
    auto& mesure = c.Ajoute<FicheAcces>(NomFichierMesures);
    mesure.NbCamerasSource(1);

    auto& fe = c.Ajoute<JourFerie>();
    fe.ValeurJour(24);
    fe.Mois(12);
    // Has to follow every change above and precede every read below, since the checks look at the
    // files and not at the builder.
    inst.EcritFiches();

    // A missing file gives an empty string, which the size assertion after each read turns into a
    // clean failure before any offset is used.
    auto fichier = [&](const char* nom) { return plat::ReadWholeFile(CheminDonnees(nom)).value_or(""); };

    const std::string sr = fichier("enregistreurs_v1.dat");
    ASSERT_EQ(sr.size(), 7805u);
    // Twelve characters and the NUL. The length is passed because a string built from the literal
    // alone would stop before that NUL.
    EXPECT_EQ(sr.substr(8, 13), std::string("192.168.1.10\0", 13));
    EXPECT_EQ(Le32(sr, 79), 2u);
    EXPECT_EQ(Le32(sr, 83 + 4), 17u);
    EXPECT_EQ(Le32(sr, 2743), 8080u);
    EXPECT_EQ(Octet(sr, 2827), 1);
    EXPECT_EQ(sr.substr(3352, 8), std::string("4.6.4.2\0", 8));
    EXPECT_EQ(Le32(sr, 4168), 5u);
    ReglagesEnregistreur rl;
    EXPECT_EQ(LitFicheUnique(rl), 7805u);
    EXPECT_EQ(rl.FinFermeture(), 43697.0);
    EXPECT_EQ(rl.IpEnregistreur(), "192.168.1.10");

    const std::string sc = fichier("cameras_v1.dat");
    // Records are stored back to back with no header, so the second camera starts at 15928.
    ASSERT_EQ(sc.size(), 2u * 15928);
    EXPECT_EQ(Le32(sc, 4), 3u);
    // The literal is split after \xE9 because a hexadecimal escape takes all the hex digits that
    // follow, and the next letter, e, is one.
    EXPECT_EQ(sc.substr(8, 7), std::string("Entr\xE9" "e\0", 7));
    EXPECT_EQ(Octet(sc, 39), 1);
    // Grid 3, row 6, quarter 95: 1473 + 2016 + 576 + 95 = 4160.
    EXPECT_EQ(Octet(sc, 1473 + 3 * 672 + 6 * 96 + 95), 1);
    EXPECT_EQ(Octet(sc, 737 + 35), 30);
    EXPECT_EQ(sc.substr(11688, 13), std::string("/srv/secours\0", 13));
    EXPECT_EQ(Le32(sc, 15928 + 4), 4u);
    EXPECT_EQ(Octet(sc, 15928 + 801), 17);
    EXPECT_EQ(Le32(sc, 15928 + 11679), 5555u);
    // The same file through the readers: an accessor and a reader with the same wrong offset would
    // agree with each other, which is why the raw checks come first.
    auto cameras = LitFiches<FicheCamera>();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].NomCamera(), std::string_view("Entrée"_cp));
    EXPECT_EQ(cameras[0].PlanningsCamera(GrilleMouvement).Valeur(6, 95), 1);
    EXPECT_EQ(cameras[1].PlaqueImpulsionPort(), 5555);

    const std::string su = fichier("utilisateurs_v1.dat");
    ASSERT_EQ(su.size(), 7873u);
    EXPECT_EQ(su.substr(8, 6), std::string("admin\0", 6));
    // The test never set this byte: AjouteUtilisateur marks the password as masked.
    EXPECT_EQ(Octet(su, 2877), 1);
    // Entry 1 starts at 73 + 28 = 101, and its DroitVisu is 4 bytes further.
    EXPECT_EQ(Le32(su, 73 + 28), 3u);
    EXPECT_EQ(Octet(su, 73 + 28 + 4), 1);
    EXPECT_EQ(Octet(su, 2884), 1);
    EXPECT_EQ(Octet(su, 2885 + 2 * 96 + 40), 1);
    // The struct keyword is needed because the function stat has the same name.
    struct stat st {};
    ASSERT_EQ(stat(CheminDonnees("utilisateurs_v1.dat").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string sp = fichier("peripheriques_v2.dat");
    ASSERT_EQ(sp.size(), 27803u);
    EXPECT_EQ(Le32(sp, 4), 12u);
    // 10 is the stored code of TypeBoitierAxis.
    EXPECT_EQ(Le32(sp, 39), 10u);
    EXPECT_EQ(sp.substr(43, 9), std::string("10.0.0.5\0", 9));
    EXPECT_EQ(Le32(sp, 83 + 24 * 135), 0xFFFFFFFFu);
    EXPECT_EQ(sp.substr(3347 + 2 * 31, 6), std::string("Porte\0", 6));
    EXPECT_EQ(Le32(sp, 22795), 8u);
    EXPECT_EQ(Octet(sp, 22902), 1);
    auto peripheriques = LitFiches<FichePeripherique>();
    ASSERT_EQ(peripheriques.size(), 1u);
    EXPECT_EQ(peripheriques[0].PointsES(135).NiveauActif(), -1);

    const std::string st2 = fichier("transmetteurs_v1.dat");
    ASSERT_EQ(st2.size(), 5674u);
    EXPECT_EQ(Le32(st2, 1193), 12u);
    EXPECT_EQ(Le32(st2, 1197), 2u);
    EXPECT_EQ(Octet(st2, 1201), 1);
    // The fifth command of 21 bytes: 1055 + 84 = 1139.
    EXPECT_EQ(st2.substr(1055 + 4 * 21, 10), std::string("AT+CMGF=1\0", 10));

    const std::string sca = fichier("caisses_v1.dat");
    ASSERT_EQ(sca.size(), 5116u);
    EXPECT_EQ(Le32(sca, 29), 16u);
    // The tenth camera: 9 * 4 = 36 bytes into the array.
    EXPECT_EQ(Le32(sca, 77 + 36), 3u);
    EXPECT_EQ(Le32(sca, 117), 2u);

    const std::string sa = fichier("acces_v1.dat");
    ASSERT_EQ(sa.size(), 5072u);
    EXPECT_EQ(sa.substr(8, 6), std::string("Badge\0", 6));
    EXPECT_EQ(Le32(sa, 33 + 1258 * 4), 4u);
    // The access file held exactly one record of 5,072 bytes, so this one went only to the
    // measurement file.
    EXPECT_EQ(LitFiches<FicheAcces>(NomFichierMesures).size(), 1u);

    const std::string sf = fichier("feries_v1.dat");
    ASSERT_EQ(sf.size(), 22u);
    EXPECT_EQ(Le32(sf, 4), 24u);
    EXPECT_EQ(Le32(sf, 8), 12u);
}

// A short last record is not read; a missing file reads as empty.
TEST(Lecture, QueueCourteEtFichierManquant) {
    testsupport::InstallationTest inst;
    testsupport::AjouteCamera(inst.fiches, 1, "A");
    testsupport::AjouteCamera(inst.fiches, 2, "B");
    // One byte less than a record, filled with a non-zero value so that a record wrongly built
    // from it would be noticed.
    inst.fiches.AjouteQueue(FicheCamera::NomFichier, std::string(15927, '\x07'));
    inst.fiches.Ajoute<JourFerie>().Mois(1);
    // The same with the smallest record: 21 bytes of the 22 needed.
    inst.fiches.AjouteQueue(JourFerie::NomFichier, std::string(21, '\x01'));
    inst.EcritFiches();

    auto cameras = LitFiches<FicheCamera>();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[1].NomCamera(), "B");
    EXPECT_EQ(LitFiches<JourFerie>().size(), 1u);
    // No record of these two types was added, so they stand for the missing files.
    EXPECT_TRUE(LitFiches<FichePeripherique>().empty());
    EXPECT_TRUE(LitFiches<FicheUtilisateur>().empty());
    ReglagesEnregistreur r;
    // Given a value first, to show that reading a missing file clears the record and leaves
    // nothing of its former content.
    r.PortWeb(99);
    EXPECT_EQ(LitFicheUnique(r), 0u);
    EXPECT_EQ(r.PortWeb(), 0);
}

// A settings file shorter than its record is used as far as it goes; the
// bytes behind its end read as 0 and the journal limit falls back to 500,000.
TEST(Lecture, ReglagesCourts) {
    testsupport::InstallationTest inst;
    auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.PortWeb(8080);
    r.PortCommande(8000);
    r.TailleHistorique(2000);
    // The cut at 2800 keeps PortWeb, at 2743 to 2746, falls inside PortNetio, which starts at
    // 2799, and drops PortCommande at 2807 and TailleHistorique at 3094.
    inst.fiches.Coupe(ReglagesEnregistreur::NomFichier, 2800);
    inst.EcritFiches();

    ReglagesEnregistreur lu;
    // The result is the number of bytes really read, so a caller can tell a short file from a full
    // one and from a missing one, which gives 0.
    EXPECT_EQ(LitFicheUnique(lu), 2800u);
    EXPECT_EQ(lu.PortWeb(), 8080);
    EXPECT_EQ(lu.PortCommande(), 0);
    EXPECT_EQ(lu.TailleHistorique(), 0);
    EXPECT_EQ(TailleHistoriqueDepuisReglage(lu.TailleHistorique()), 500000);
}

TEST(Lecture, CompteBorne) {
    EXPECT_EQ(CompteBorne(-4, 120), 0);
    EXPECT_EQ(CompteBorne(45, 120), 45);
    EXPECT_EQ(CompteBorne(500, 136), 136);
}

TEST(Dates, JoursDepuis1899) {
    // Day 0 is 30 December 1899, which makes 1 January 1900 day 2.
    EXPECT_EQ(DateEnJours({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_EQ(DateEnJours({1900, 1, 1, 0, 0, 0, 0}), 2.0);
    EXPECT_EQ(DateEnJours({2019, 1, 1, 0, 0, 0, 0}), 43466.0);
    // 20 August is 231 days after 1 January 2019: 43466 + 231 = 43697.
    EXPECT_EQ(DateEnJours({2019, 8, 20, 0, 0, 0, 0}), 43697.0);
    EXPECT_EQ(DateEnJours({2019, 8, 20, 12, 0, 0, 0}), 43697.5);
    // The smallest component must still count; only the order is checked, as its fraction of a day
    // has no exact binary value.
    EXPECT_GT(DateEnJours({2019, 8, 20, 0, 0, 0, 1}), 43697.0);
}

namespace {

mode_t ModeDe(const std::string& chemin) {
    struct stat st {};
    // lstat reports on a link itself and not on its target. A missing file gives 0, which matches
    // none of the modes expected below.
    return lstat(chemin.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

// The files that hold a secret: the builder writes them for their owner
// alone, and at start those another writer left readable lose every right
// of group and others; the rest keep theirs, and a link planted under a
// secret file's name is never followed.
TEST(Secrets, FichiersAvecSecretLisiblesParLeSeulProprietaire) {
    testsupport::InstallationTest inst;
    testsupport::TempDir ailleurs;
    auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.MotDePasseFilms("film");
    testsupport::AjouteCamera(inst.fiches, 1, "A").MotDePasse("camera");
    testsupport::AjouteUtilisateur(inst.fiches, "admin", "x");
    inst.fiches.Unique<ReglagesTransmission>().MdpMail("courrier");
    // This file and the alarm rules hold no secret; they show that the restriction is not applied
    // to everything.
    inst.fiches.Ajoute<JourFerie>().Mois(5);
    inst.fiches.Ajoute<FicheAlarme>().NomAlarme("Regle");
    inst.EcritFiches();
    const std::vector<std::string> secrets = {"enregistreurs_v1.dat", "cameras_v1.dat", "utilisateurs_v1.dat",
                                              "transmetteurs_v1.dat"};
    for (const std::string& nom : secrets) EXPECT_EQ(ModeDe(CheminDonnees(nom.c_str())), 0600u) << nom;
    for (const char* nom : {"feries_v1.dat", "alarmes_v1.dat"}) EXPECT_EQ(ModeDe(CheminDonnees(nom)), 0644u) << nom;

    // As a station or an installer leaves them.
    for (const std::string& nom : secrets) ASSERT_EQ(chmod(CheminDonnees(nom.c_str()).c_str(), 0644), 0);
    // Starts at 0640, so the right of the group alone must be removed too.
    ASSERT_TRUE(plat::ReplaceFileAtomically(CheminDonnees("securite.ini"), "PassPhraseVelkast=sel\r\n", 0640));
    // The target lies outside the data folder, and its 0644 must come through the call unchanged.
    ASSERT_TRUE(plat::ReplaceFileAtomically(ailleurs / "autre", "x", 0644));
    // No device was added to the builder, so the name is still free for the link.
    ASSERT_EQ(symlink((ailleurs / "autre").c_str(), CheminDonnees("peripheriques_v2.dat").c_str()), 0);
    ProtegeFichiersSecrets();
    for (const std::string& nom : secrets) EXPECT_EQ(ModeDe(CheminDonnees(nom.c_str())), 0600u) << nom;
    EXPECT_EQ(ModeDe(CheminDonnees("securite.ini")), 0600u);
    for (const char* nom : {"feries_v1.dat", "alarmes_v1.dat"}) EXPECT_EQ(ModeDe(CheminDonnees(nom)), 0644u) << nom;
    EXPECT_EQ(ModeDe(ailleurs / "autre"), 0644u) << "the link was followed";
    // The name is on the list of secret files, so the target kept its mode because of the link and
    // not because the name was ignored.
    EXPECT_TRUE(FichierAvecSecret("peripheriques_v2.dat"));
    EXPECT_FALSE(FichierAvecSecret("destinataires_v1.dat"));
}
