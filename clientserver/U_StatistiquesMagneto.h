#pragma once
// The statistics queries of the query mode: which hours of a day and which
// minutes of an hour hold recordings or events, a minute's motion density
// and count, the day's event, plate and face reports, from the markers and side files of
// a camera's recording tree.
#include "U_RequeteMagneto.h"

#include <string>

// The reply to a statistics query (codes 0 to 6, 19 to 22): the text the station is
// sent, "" when nothing is sent. The folder must be the recording folder of
// a configured stream and the date a day of the calendar; otherwise the
// answer is that of an empty day. Reports are built in memory, one per call.
std::string RepondStatistique(const RequeteMagneto& R);

// True for the codes RepondStatistique serves.
bool EstStatistique(int32_t Code);
