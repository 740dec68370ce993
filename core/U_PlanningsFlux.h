#pragma once
// One tick of the main window's schedule timer: the remote-client listener
// made again when it ended, every stream's schedule flags and frame rate
// from its weekly grids, and the planned PTZ presets and preset tours.
void TraitePlannings();
