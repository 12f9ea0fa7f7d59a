// Tests stand for a running netplay session: the transport is not part of this system, so without
// this no session ever runs.
#pragma once

// A session runs (active), and re-simulates frames (resimulating), until the next call.
void standin_netplay_set_session(int active, int resimulating);
