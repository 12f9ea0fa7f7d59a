// Netplay as the states tests see it: the netplay queries are wrapped at link time (see
// CMakeLists.txt) and answer these switches, which are off unless a case turns them on.
#pragma once

namespace netplay_wrap {
extern int active;
extern int host;
inline void reset() { active = host = 0; }
} // namespace netplay_wrap
