// The calls that stand-ins for subsystems not built yet have received, in order, with their
// arguments written out, so that tests can see what start-up handed to those subsystems.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct StandinCall {
    std::string name; // the entry point's own name
    std::string args; // its arguments as text, lists as "[a,b,...]/n"
};

void standin_record(const char *name, std::string args);
// The record holds as many calls as it keeps: stand-ins called for every vertex or sample check
// this before building the text of their arguments.
bool standin_record_full();

// Every call recorded since the last reset, oldest first (the first 4,096 of them).
std::vector<StandinCall> standin_calls();

// The recorded calls of one entry point, oldest first.
std::vector<StandinCall> standin_calls_named(const char *name);

// Clears the recorded calls and the answers set below.
void standin_calls_reset();

// A test's answer for a stand-in that can be told to fail or to report something (for example the
// error text of a refused commit); stand-ins without one give their neutral answer.
void standin_answer_set(const char *name, std::string answer);
std::optional<std::string> standin_answer(const char *name);

// What a test has a stand-in do when it is called, standing for the work of the subsystem it
// replaces (for example the settings that activated mod plug-ins change); run by the stand-ins
// that support it.
void standin_action_set(const char *name, std::function<void()> action);
void standin_run_action(const char *name);

// From now on every message the on-screen display takes is recorded as a call "host_osd_push" with
// the arguments "text, milliseconds" (its test hook), for tests that read what was shown.
void standin_record_osd_pushes();

// "[0x80010000,0x0000002A]/2" for a list of 32-bit words and its count; "null/n" for no list.
std::string standin_words(const u32 *words, int count);
std::string standin_ints(const s32 *values, int count);
// "0x0001F000" for one word.
std::string standin_hex(u32 word);

// The arguments joined with ", ", e.g. standin_join({"1", standin_hex(0x80)}) gives "1, 0x00000080".
std::string standin_join(std::initializer_list<std::string> parts);
