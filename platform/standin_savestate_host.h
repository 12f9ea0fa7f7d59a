// Seam of the stand-ins that save states call on the netplay side: the answer is set here.
#pragma once

struct StandinSavestateHost {
    int savestates_supported = 1;
};
StandinSavestateHost &standin_savestate_host();
void standin_savestate_host_reset();
