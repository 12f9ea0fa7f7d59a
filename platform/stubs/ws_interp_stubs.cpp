// Programmable stand-ins for the parts of the widescreen machinery the interpreter's hooks consult
// that are not built yet: backdrops (see platform/ws_site_standins.h). Each
// goes when its part lands.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "exec/ws_interp_hooks.h"
#include "exec/ws_interp_services.h"
#include "platform/ws_site_standins.h"

namespace {

struct Programmed {
    std::set<std::pair<std::string, u32>> sites;
    std::map<std::string, u32> answers;
    std::map<std::string, int> calls;
    std::map<std::string, std::string> last_args;
};

Programmed *s_programmed = nullptr; // null until a test programs something: the plain answers
Programmed &programmed()
{
    static Programmed p;
    s_programmed = &p;
    return p;
}

std::string hex_args(std::initializer_list<u32> args)
{
    std::string text;
    for (u32 a : args) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s0x%X", text.empty() ? "" : ", ", a);
        text += buf;
    }
    return text;
}

void note(const char *fn, std::initializer_list<u32> args)
{
    if (!s_programmed)
        return;
    ++s_programmed->calls[fn];
    s_programmed->last_args[fn] = hex_args(args);
}

bool at_site(const char *fn, u32 pc)
{
    return s_programmed && s_programmed->sites.count({fn, pc & 0x1FFFFFFFu}) != 0;
}

// The programmed answer of fn, else plain.
u32 answer(const char *fn, u32 plain)
{
    if (!s_programmed)
        return plain;
    const auto it = s_programmed->answers.find(fn);
    return it == s_programmed->answers.end() ? plain : it->second;
}

u32 membership(const char *fn, u32 pc)
{
    note(fn, {pc});
    return at_site(fn, pc) ? 1u : 0u;
}

u32 substitute(const char *fn, std::initializer_list<u32> args, u32 plain)
{
    note(fn, args);
    return answer(fn, plain);
}

} // namespace

void ws_standin_reset()
{
    Programmed &p = programmed();
    p = Programmed{};
    s_programmed = nullptr;
}

void ws_standin_site(const char *fn, u32 pc) { programmed().sites.insert({fn, pc & 0x1FFFFFFFu}); }
void ws_standin_answer(const char *fn, u32 value) { programmed().answers[fn] = value; }
int ws_standin_calls(const char *fn) { return programmed().calls[fn]; }
std::string ws_standin_last_args(const char *fn) { return programmed().last_args[fn]; }

extern "C" {

int psx_ws_is_backdrop_site(u32 pc) { return static_cast<int>(membership("psx_ws_is_backdrop_site", pc)); }

u32 psx_ws_backdrop_x(s32 x) { return substitute("psx_ws_backdrop_x", {static_cast<u32>(x)}, static_cast<u32>(x)); }

int psx_ws_backdrop_preload(void) { return static_cast<int>(answer("psx_ws_backdrop_preload", 0)); }

// Consumes the interpreter's mark as the widescreen module does; the mark it saw is the last
// argument recorded.
u32 psx_ws_backdrop_value(u32 value, int upper, int span)
{
    const u32 from_interp = static_cast<u32>(g_ws_bd_from_interp);
    g_ws_bd_from_interp = 0;
    return substitute("psx_ws_backdrop_value", {value, static_cast<u32>(upper), static_cast<u32>(span), from_interp},
                      value);
}

void psx_ws_backdrop_ring_note(int pc, int kind, int span, int old_value, int new_value, int r23_low, int camera_half,
                               int r16_byte, int r20, int r16)
{
    note("psx_ws_backdrop_ring_note",
         {static_cast<u32>(pc), static_cast<u32>(kind), static_cast<u32>(span), static_cast<u32>(old_value),
          static_cast<u32>(new_value), static_cast<u32>(r23_low), static_cast<u32>(camera_half),
          static_cast<u32>(r16_byte), static_cast<u32>(r20), static_cast<u32>(r16)});
}

} // extern "C"
