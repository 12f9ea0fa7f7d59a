// Commands the tests add to the server's table (through a wrap of its lookup), and the names the
// server looked up. The exit origin a command records is printed on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace debug_test {

// "test_run" calls the action set here with the request id and text.
void set_test_action(std::function<void(int id, const char *request)> action);
// The command names looked up since the last call, which clears them.
std::vector<std::string> take_looked_up();

} // namespace debug_test
