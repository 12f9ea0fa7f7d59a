// A debug-server client for the tests: one request per connection, read to the server's close.
// Every socket wait is bounded, so a fault fails a test in seconds.
#pragma once

#include <string>

namespace debug_test {

// A port that was free a moment ago on 127.0.0.1.
int free_port();
// Sends bytes (closing the sending side afterwards when asked) and returns everything received
// until the server closed or the wait for more passed.
std::string ask(int port, const std::string &bytes, bool close_sending = false, int wait_seconds = 10);
// ask() on another thread while this one, the emulation thread, calls debug_server_poll.
std::string ask_polling(int port, const std::string &bytes, bool close_sending = false);

} // namespace debug_test
