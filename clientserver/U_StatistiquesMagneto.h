#pragma once
// The statistics queries of the query mode: which hours of a day and which
// minutes of an hour hold recordings or events, a minute's motion density
// and count, the day's event, plate and face reports, from the markers and side files of
// a camera's recording tree.
#include "U_RequeteMagneto.h"

#include <cstdint>
#include <string>

// The reply to a statistics query (codes 0 to 6, 19 to 22): the text the station is
// sent, "" when nothing is sent. The folder must be the recording folder of
// a configured stream and the date a day of the calendar; otherwise the
// answer is that of an empty day. Reports are built in memory, one per call.
std::string RepondStatistique(const RequeteMagneto& R);

// True for the codes RepondStatistique serves.
bool EstStatistique(int32_t Code);

// The till ("RECAP_CAISSE;", .cai or .str by the register's kind) and keypad
// ("RECAP_AXC;", .axc) reports of a camera named by its record, over a range
// of days: for each side file, "##!!##", its minute name, then its text (to
// its first zero, at most 5,000 characters), in day, hour and name order, up
// to about 5,000,000 characters. "" for an unknown register or camera, or
// when no side file is there.
std::string RepondRecapitulatif(const RequeteMagneto& R);

// The day number of a date, counted from 30 December 1899.
int32_t JourDepuis1899(int32_t Annee, int32_t Mois, int32_t Jour);
