#pragma once
// Reading a data-folder description into the record-file builder.
//
//   # a comment
//   [ReglagesEnregistreur]              the one record of its file
//   PortWeb = 8080
//   [FicheCamera]                       a new record, appended to cameras_v1.dat
//   NumeroCamera = 1
//   NomCamera = Entrée                  texts: UTF-8 here, code page 1252 in the file
//   NomHote = "  blancs gardés  "       quotes keep blanks at the ends
//   CamerasEnregistreur = 1, 2, 5       array elements 0, 1, 2...
//   PointsMasque[3] = 40                one element
//   PlanningsCamera[0] = tout 25        every quarter-hour, value 25
//   PlanningsCamera[3] = lun-ven 08:00-18:00 1; sam 09:00-12:15 1
//   DebutFermeture = 10/08/2019 00:00   dates: dd/mm/yyyy [hh:mm[:ss]], or a day count
//   [FicheUtilisateur]
//   MotDePasse = secret                 stored masked, as the recorder keeps it
//   DroitsCameras[0].NumeroCamera = 1   entries of arrays of small records
//   [FicheAcces mesures_v1.dat]         a record of that layout in another file
//
// Record types: ReglagesEnregistreur, FicheCamera, FicheUtilisateur,
// FichePeripherique, ReglagesTransmission, FicheCaisse, FicheAcces, FichePlaque,
// FicheMesure, FicheRecoFace, JourFerie, FicheAlarme, FicheDestinataire,
// FicheTelecommande. Field names are those of
// common/U_Fiches.h. A byte field given in quotes takes the character
// ("#"); a byte array given a text takes its bytes.
#include "common/U_ConstructeurFiches.h"

#include <string>
#include <string_view>

// Fills the builder from a description; false with a message naming the
// line on the first error.
bool ChargeDescription(std::string_view texte, ConstructeurFiches& fiches, std::string& erreur);
