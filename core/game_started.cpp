// The game-start mark's flag (see core/game_started.h). Its reader has a file of its own: tests
// steer it with --wrap, which reaches only calls from other files.
#include "core/game_started.h"

int s_game_started = 0;

int fntrace_is_game_started(void) { return s_game_started; }

void fntrace_restore_game_started(int flag) { s_game_started = flag ? 1 : 0; }
