#include "platform/standin_calls.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "ui/host_osd.h"

namespace {

// A stand-in called over and over in a long session must not grow the record without end.
constexpr size_t kMaxCalls = 4096;

std::mutex s_mutex;
std::vector<StandinCall> s_calls;
// Only a hint, so relaxed order is enough: standin_record checks the size again under the lock.
std::atomic<bool> s_full{false};
std::map<std::string, std::string> s_answers;
std::map<std::string, std::function<void()>> s_actions;

template <typename T, typename Format>
std::string list_text(const T *items, int count, Format format)
{
    // A null list keeps its count, so "null/3" stays distinct from an empty list's "[]/0".
    if (!items) return "null/" + std::to_string(count);
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        text += format(items[i]);
    }
    return text + "]/" + std::to_string(count);
}

} // namespace

void standin_record(const char *name, std::string args)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_calls.size() < kMaxCalls) s_calls.push_back({name, std::move(args)});
    s_full.store(s_calls.size() >= kMaxCalls, std::memory_order_relaxed);
}

bool standin_record_full() { return s_full.load(std::memory_order_relaxed); }

std::vector<StandinCall> standin_calls()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls;
}

std::vector<StandinCall> standin_calls_named(const char *name)
{
    std::vector<StandinCall> named;
    // Works on the copy standin_calls returns, so moving entries out leaves the log intact.
    for (StandinCall &call : standin_calls())
        if (call.name == name) named.push_back(std::move(call));
    return named;
}

void standin_calls_reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.clear();
    s_full.store(false, std::memory_order_relaxed);
    s_answers.clear();
    // Actions are dropped too, but an installed display hook stays.
    s_actions.clear();
}

void standin_answer_set(const char *name, std::string answer)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_answers[name] = std::move(answer);
}

std::optional<std::string> standin_answer(const char *name)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto found = s_answers.find(name);
    // No answer set differs from an empty answer, which is returned as a string.
    if (found == s_answers.end()) return std::nullopt;
    return found->second;
}

std::string standin_words(const u32 *words, int count)
{
    return list_text(words, count, standin_hex);
}

std::string standin_ints(const s32 *values, int count)
{
    return list_text(values, count, [](s32 v) { return std::to_string(v); });
}

std::string standin_hex(u32 word)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

std::string standin_join(std::initializer_list<std::string> parts)
{
    std::string text;
    // A flag rather than a test for empty text, so {"", "5"} still gives ", 5".
    bool first = true;
    for (const std::string &part : parts) {
        if (!first) text += ", ";
        text += part;
        first = false;
    }
    return text;
}

void standin_action_set(const char *name, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_actions[name] = std::move(action);
}

void standin_run_action(const char *name)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        const auto found = s_actions.find(name);
        if (found == s_actions.end()) return;
        // Copied so that it runs after the lock is released: an action may itself record calls or
        // set answers, which would deadlock on this non-recursive mutex.
        action = found->second;
    }
    action();
}

namespace {

void record_osd_push(const char *text, int milliseconds)
{
    standin_record("host_osd_push", standin_join({text, std::to_string(milliseconds)}));
}

} // namespace

void standin_record_osd_pushes() { host_osd_set_push_hook(record_osd_push); }
