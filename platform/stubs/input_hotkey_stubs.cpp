// Recording stand-in for the JogCon force-feedback choice that start-up hands over, until wheel
// force feedback is built.
#include <string>

#include "input/host_hotkeys.h"
#include "platform/standin_calls.h"

void psx_jogcon_ffb_set_player_enabled(int on)
{
    standin_record("psx_jogcon_ffb_set_player_enabled", std::to_string(on));
}
