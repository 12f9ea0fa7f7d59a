// A scriptable netplay session for tests. Linked with psx_link_netplay_fake (tests/CMakeLists.txt),
// it takes the place of the session's and the lobby's entry points through link-time wraps: each
// answers what the test scripted through the stand-ins' answer table under its own name (a number,
// or "num:den" for the lobby's match aspect), and the no-session answer otherwise; the calls that
// hand the session something are recorded with the stand-ins' calls, in order. standin_calls_reset
// clears the script. A test's own wrap of an entry point takes precedence over the fake's.
#pragma once

// A session runs (active), and re-simulates frames (resimulating), until the script is reset.
void netplay_fake_set_session(int active, int resimulating);
