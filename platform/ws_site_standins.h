// Programmable stand-ins for the site tests and substitutes of backdrops,
// until those land: a test says at which PCs a site test matches and what
// a substitute answers, and reads back the arguments of the last call. Nothing programmed: no site
// matches and every substitute gives the plain, margin-free result.
#pragma once

#include <string>

#include "core/psx_types.h"

// Forgets every site, answer and call.
void ws_standin_reset();
// The site test fn (its own name, e.g. "psx_ws_is_backdrop_site") matches at pc (compared as a
// physical address).
void ws_standin_site(const char *fn, u32 pc);
// What the substitute fn answers.
void ws_standin_answer(const char *fn, u32 value);
// How often fn was called, and its last call's arguments as "a, b, ..." in hexadecimal.
int ws_standin_calls(const char *fn);
std::string ws_standin_last_args(const char *fn);
