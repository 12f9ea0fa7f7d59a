// A menu owner for the model's tests: values, texts and answers per item id, and a record of every
// callback the model made.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/talvik_runtime_ui.h"

namespace ui_test {

struct FakeOwner {
    // get answers these; an id without a value is unavailable.
    std::map<std::string, int> values;
    // get_text answers these; an id without a text fails.
    std::map<std::string, std::string> texts;
    std::set<std::string> disabled;
    std::set<std::string> refused; // set and set_text refuse these ids
    std::set<std::string> failing_actions;
    // When set, the set callback shows this status through the model before it answers.
    std::string status_from_set;
    TalvikRuntimeUi *ui = nullptr;

    // Every callback in order: "get id", "set id 5", "action id", "enabled id", "changed",
    // "visibility 1", "get_text id", "set_text id text".
    std::vector<std::string> calls;

    // A description of these items with every callback of this owner.
    TalvikRuntimeUiDesc desc(const TalvikRuntimeUiItem *items, size_t count);

    int count(const std::string &call) const;
    // The calls that begin with prefix, in order.
    std::vector<std::string> calls_starting(const std::string &prefix) const;
};

// An item of the given section and kind; ranges and choices are set by the caller.
TalvikRuntimeUiItem make_item(const char *id, const char *section, u32 kind, s32 min = 0, s32 max = 1, s32 step = 1);

} // namespace ui_test
