// The alarm datagram grammar and the Netio event frame, read on their own.
#include "U_TramesAlarmes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The three numbers default to 0, so a row for a frame without numbers gives just its text and its
// kind. Those zeros are filler: the loop compares them for the kinds that carry them.
struct CasAlarme {
    std::string datagramme;
    GenreTrame genre;
    int32_t type = 0, id = 0, valeur = 0;
};

} // namespace

TEST(TrameAlarme, LectureDansLOrdreDePriorite) {
    const CasAlarme cas[] = {
        {"ALARME;MVT;3;OUI;", GenreTrame::Camera, TypeMouvement, 3, 1},
        {"ALARME;DEF;12;NON;", GenreTrame::Camera, TypeDefaut, 12, 0},
        {"ALARME;ALEXT;7;OUI;", GenreTrame::Camera, TypeExterne, 7, 1},
        {"ALARME;SNS;2;OUI;", GenreTrame::Camera, TypeSens, 2, 1},
        // The MVT search comes first and runs over the whole text.
        {"ALARME;OBJ;4;OUI;MVT;9;NON;", GenreTrame::Camera, TypeMouvement, 9, 0},
        {"ALARME;OBJ;4;NON;", GenreTrame::Camera, TypeObjet, 4, 0},
        // The id is cut to 20 characters.
        {"ALARME;MVT;000000000000000000015;OUI;", GenreTrame::Camera, TypeMouvement, 1, 1},
        {"ALARME;MVT;5", GenreTrame::Ignoree},
        {"ALARME;MVT;5;PEUT-ETRE;", GenreTrame::Ignoree},
        {"ALARME;VOL;5;OUI;", GenreTrame::Ignoree},
        {"ALARME;SYSTEM;OUI;", GenreTrame::Systeme, 0, 0, 1},
        {"SYSTEM;OUI;ALARME;", GenreTrame::Systeme, 0, 0, 1},
        {"ALARME;SYSTEM;NON;", GenreTrame::Systeme, 0, 0, 0},
        {"ALARME;SYSTEM;", GenreTrame::Ignoree},
        // "STOP" wins only without "ALARME;".
        {"xxSTOPxx", GenreTrame::Arret},
        {"ALARME;STOP;MVT;1;OUI;", GenreTrame::Camera, TypeMouvement, 1, 1},
        {"STO", GenreTrame::Ignoree},
        {std::string(201, 'A') + "STOP", GenreTrame::Ignoree},
        {"IOAXIS;4;2;1;", GenreTrame::Dispositif},
        {"IOSICK;4;2;1", GenreTrame::Ignoree},
        {"rien du tout", GenreTrame::Ignoree},
    };
    for (const CasAlarme& c : cas) {
        const TrameAlarmeLue t = LitTrameAlarme(c.datagramme);
        EXPECT_EQ(t.Genre, c.genre) << c.datagramme;
        // The fields to compare are chosen by the kind that was read, not the one expected. A
        // wrong kind is reported by the check above and the loop goes on to the next row.
        if (t.Genre == GenreTrame::Camera) {
            EXPECT_EQ(t.Type, c.type) << c.datagramme;
            EXPECT_EQ(t.IdCamera, c.id) << c.datagramme;
        }
        if (t.Genre == GenreTrame::Camera || t.Genre == GenreTrame::Systeme) {
            EXPECT_EQ(t.Valeur, c.valeur) << c.datagramme;
        }
    }
    // A device frame carries three numbers of its own, for which the table has no columns, so they
    // are checked apart: 41, 136 and 0 in the order of the text.
    const TrameAlarmeLue io = LitTrameAlarme("IOQOR;41;136;0;");
    EXPECT_EQ(io.IdPeripherique, 41);
    EXPECT_EQ(io.Entree, 136);
    EXPECT_EQ(io.Etat, 0);
}

TEST(TrameNetio, LettresEtEntree) {
    auto trame = [](char lettre, char entree, size_t taille = 11) {
        // The dollar sign and eight digits fill indexes 0 to 8, which puts the letter at index 9
        // and the input at index 10, 11 bytes in all.
        std::string t = "$12345678";
        t += lettre;
        t += entree;
        t.resize(taille, 'x');
        return t;
    };
    // F and A read as state 1, O and D as 0; A and D also set the single-input flag. The input is
    // a raw signed byte, not a digit: 5 is the byte 5, and 0xFF reads as -1. Cutting the frame to
    // 10 bytes removes it, and no event is read.
    struct {
        std::string trame;
        bool evenement, uneEntree;
        int32_t etat, entree;
    } cas[] = {
        {trame('F', 5), true, false, 1, 5},
        {trame('O', 5), true, false, 0, 5},
        {trame('A', 1), true, true, 1, 1},
        {trame('D', 1), true, true, 0, 1},
        {trame('F', static_cast<char>(0xFF)), true, false, 1, -1},
        {trame('Z', 5), false, false, 0, 0},
        {trame('F', 5).substr(0, 10), false, false, 0, 0},
        {"#" + trame('F', 5).substr(1), false, false, 0, 0},
    };
    for (const auto& c : cas) {
        const TrameNetioLue t = LitTrameNetio(c.trame);
        EXPECT_EQ(t.Evenement, c.evenement) << c.trame;
        // Without an event the other fields mean nothing here, so the zeros in those rows are not
        // compared.
        if (!c.evenement) continue;
        EXPECT_EQ(t.UneEntree, c.uneEntree) << c.trame;
        EXPECT_EQ(t.Etat, c.etat) << c.trame;
        EXPECT_EQ(t.Entree, c.entree) << c.trame;
    }
}
