// A debug-server client for the tests: one request per connection, read to the server's close.
// Every socket wait is bounded, so a fault fails a test within a minute.
#pragma once

#include <string>

namespace debug_test {

// A port that was free a moment ago on 127.0.0.1.
int free_port();
// How long a client waits for more of a reply: beyond the 30 s within which the server answers
// every request (a command the emulation thread does not take in time is answered busy), so that a
// slow answer on a busy machine is still read whole.
constexpr int kReplyPatienceSeconds = 60;

// Sends bytes (closing the sending side afterwards when asked) and returns everything received
// until the server closed or the wait for more passed.
std::string ask(int port, const std::string &bytes, bool close_sending = false,
                int wait_seconds = kReplyPatienceSeconds);
// ask() on another thread while this one, the emulation thread, calls debug_server_poll.
std::string ask_polling(int port, const std::string &bytes, bool close_sending = false);

} // namespace debug_test
