/*
 * Plays the menu owner through plain callback functions that find their state through the user
 * pointer. Each callback first appends a line to the owner's call record, then answers from the
 * tables the test filled in. A test builds items, passes them to the description builder, hands
 * the result to the model and afterwards checks the record. The description holds raw pointers to
 * the owner and the item array, so neither may move or go away while it is in use.
 */
#include "tests/ui/fake_owner.h"

#include <algorithm>
#include <cstdio>

namespace ui_test {

namespace {

FakeOwner &owner(void *user) { return *static_cast<FakeOwner *>(user); }
// A null item or id is recorded as "(null)" rather than dereferenced, so such a call still shows
// up in the record.
std::string id_of(const TalvikRuntimeUiItem *item) { return item && item->id ? item->id : "(null)"; }

int get(void *user, const TalvikRuntimeUiItem *item, int *out)
{
    FakeOwner &o = owner(user);
    o.calls.push_back("get " + id_of(item));
    const auto it = o.values.find(id_of(item));
    // On failure out keeps whatever the caller put there.
    if (it == o.values.end()) return 0;
    *out = it->second;
    return 1;
}

int set(void *user, const TalvikRuntimeUiItem *item, int value)
{
    FakeOwner &o = owner(user);
    o.calls.push_back("set " + id_of(item) + " " + std::to_string(value));
    // The refusal comes after recording but before the store, so the attempt is visible while the
    // old value stays.
    if (o.refused.count(id_of(item))) return 0;
    o.values[id_of(item)] = value;
    // This calls back into the model from inside its own callback, so ui must be set whenever
    // status_from_set is not empty.
    if (!o.status_from_set.empty()) talvik_runtime_ui_set_status(o.ui, o.status_from_set.c_str());
    return 1;
}

int action(void *user, const TalvikRuntimeUiItem *item)
{
    FakeOwner &o = owner(user);
    o.calls.push_back("action " + id_of(item));
    return o.failing_actions.count(id_of(item)) ? 0 : 1;
}

int enabled(void *user, const TalvikRuntimeUiItem *item)
{
    FakeOwner &o = owner(user);
    o.calls.push_back("enabled " + id_of(item));
    return o.disabled.count(id_of(item)) ? 0 : 1;
}

void changed(void *user) { owner(user).calls.push_back("changed"); }
void visibility(void *user, int open) { owner(user).calls.push_back("visibility " + std::to_string(open)); }

int get_text(void *user, const TalvikRuntimeUiItem *item, char *buf, size_t cap)
{
    FakeOwner &o = owner(user);
    o.calls.push_back("get_text " + id_of(item));
    // With cap 4, "abc" is copied with its terminator, while "abcd" fills the buffer and leaves
    // none.
    const auto it = o.texts.find(id_of(item));
    if (it == o.texts.end()) {
        // A failing owner may leave rubbish behind; the model must blank it.
        std::snprintf(buf, cap, "rubbish");
        return 0;
    }
    // Written without a terminator inside cap when the text is longer, as a careless owner might.
    std::copy_n(it->second.c_str(), std::min(cap, it->second.size() + 1), buf);
    return 1;
}

int set_text(void *user, const TalvikRuntimeUiItem *item, const char *text)
{
    FakeOwner &o = owner(user);
    o.calls.push_back("set_text " + id_of(item) + " " + text);
    if (o.refused.count(id_of(item))) return 0;
    o.texts[id_of(item)] = text;
    return 1;
}

} // namespace

TalvikRuntimeUiDesc FakeOwner::desc(const TalvikRuntimeUiItem *items, size_t count)
{
    TalvikRuntimeUiDesc d{};
    d.title = "Test menu";
    d.items = items;
    d.item_count = count;
    d.user = this;
    d.get = get;
    d.set = set;
    d.action = action;
    d.enabled = enabled;
    d.changed = changed;
    d.visibility = visibility;
    d.get_text = get_text;
    d.set_text = set_text;
    d.platform = "psx";
    return d;
}

// Matches whole entries: "set id 5" does not count "set id 50".
int FakeOwner::count(const std::string &call) const
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// The prefix must match at position 0. End it with a blank to tell callbacks apart: "get" also
// finds "get_text id", "get " does not.
std::vector<std::string> FakeOwner::calls_starting(const std::string &prefix) const
{
    std::vector<std::string> out;
    for (const std::string &call : calls)
        if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
}

// The id doubles as the label, and the strings are kept as pointers, so they must outlive the
// item.
TalvikRuntimeUiItem make_item(const char *id, const char *section, u32 kind, s32 min, s32 max, s32 step)
{
    TalvikRuntimeUiItem item{};
    item.id = id;
    item.section = section;
    item.label = id;
    item.kind = kind;
    item.min = min;
    item.max = max;
    item.step = step;
    return item;
}

} // namespace ui_test
