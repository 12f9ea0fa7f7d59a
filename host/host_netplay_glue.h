// The host shell's side of netplay.
#pragma once

// The pause-refusal probe installed at start-up: refuses every host pause while netplay runs.
extern "C" int host_pause_refuse_netplay(const char *reason);
