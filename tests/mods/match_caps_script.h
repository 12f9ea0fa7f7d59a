// Test helper: the lobby's match record that the mod runtime's netplay commits read, as a test
// hands it over (psx_lobby_match_caps is wrapped in the test binary; the product's lobby gives a
// zero record).
#pragma once

#include "netplay/psx_lobby_client.h"

// The record the wrapped entry point answers, unless g_no_match_caps makes it answer none.
extern PsxLobbyMatchCaps g_match_caps;
extern bool g_no_match_caps;
