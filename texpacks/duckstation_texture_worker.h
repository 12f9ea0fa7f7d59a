// The background worker of a DuckStation-style pack: decodes replacement images into the pack's
// decode cache and writes queued texture dumps, dumps first. C++, for the pack's own modules and
// tests.
#pragma once

#include <string>

#include "texpacks/duckstation_texture_pack_record.h"

namespace duck_pack {

// The worker thread's body: runs until stop is set and every queued dump is written.
void worker_main(Worker &worker);

// Queues one dump, starting the thread when it is not running; false (nothing queued) when the
// thread cannot be started.
bool queue_dump(Worker &worker, Dump dump);
// Waits until no dump is queued or being written, then answers the worker's error text (empty when
// no dump has failed since the last reset).
std::string wait_for_dumps(Worker &worker);

// Called on the worker thread, with no lock held, before each replacement file is read; tests use it
// to hold the worker at a known point. Null removes it.
using DecodeReadHook = void (*)(const std::string &path);
void set_decode_read_hook_for_tests(DecodeReadHook hook);

} // namespace duck_pack
