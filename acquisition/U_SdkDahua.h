#pragma once
// The camera SDK login of a Dahua PTZ head (PTZ on), run before each
// connection of its RTSP client: the SDK initialised once per process, then
// the login whose handle the PTZ requests use. A failure is only journalled:
// the video goes on without PTZ.
#include "U_TH_RecupVideo.h"

inline constexpr int32_t PtzDahua = 24;

void LoginSdkDahua(TH_RecupVideo& Flux);
