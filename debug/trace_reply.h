// The reply buffer and request readers the trace-dump commands share: each dump composes its whole
// reply in a buffer of its own, sized from the request. C++ only (debug command modules).
#ifndef PSX_DEBUG_TRACE_REPLY_H
#define PSX_DEBUG_TRACE_REPLY_H

#include <cstdlib>
#include <initializer_list>

#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"

namespace trace_reply {

inline unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

inline int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

inline u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }

inline u64 oldest_held(u64 total, u64 entries) { return total > entries ? total - entries : 0; }

inline void send_error(int id, const char *error) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error); }

// A reply buffer of its own, sized by the command; the text stays terminated however much is put
// into it. False when the buffer cannot be had.
inline bool reply_open(PsxDebugText &text, size_t size)
{
    text.data = static_cast<char *>(std::malloc(size));
    text.size = size;
    text.length = 0;
    if (text.data) text.data[0] = '\0';
    return text.data != nullptr;
}

// Sends the composed reply as one line and gives its buffer back.
inline void reply_send(PsxDebugText &text)
{
    debug_server_send_line(text.data);
    std::free(text.data);
    text.data = nullptr;
}

// Whether a record's frame lies inside the request's bounds (a negative bound is no bound).
inline bool frame_within(u32 frame, int frame_lo, int frame_hi)
{
    return !(frame_lo >= 0 && frame < static_cast<u32>(frame_lo)) && !(frame_hi >= 0 && frame > static_cast<u32>(frame_hi));
}

struct Reply {
    PsxDebugText text{};
    bool open(size_t size) { return reply_open(text, size); }
    void send() { reply_send(text); }
    const char *separator(int emitted) const { return emitted ? "," : ""; }
};

// Sequence numbers and frames given as texts: decimal, or hexadecimal after "0x".
inline bool request_number(const char *request, const char *key, u64 *out)
{
    char text[32];
    if (!json_get_str(request, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

inline u64 request_number_or(const char *request, const char *key, u64 fallback)
{
    u64 value = fallback;
    request_number(request, key, &value);
    return value;
}

// Addresses given as texts (json_get_u32): true with the address when the key holds one.
inline bool request_address(const char *request, const char *key, u32 *out) { return json_get_u32(request, key, out) > 0; }

inline u32 request_address_or(const char *request, const char *key, u32 fallback)
{
    u32 value = fallback;
    request_address(request, key, &value);
    return value;
}

// A required address: false after answering "missing <key>" or "bad <key>".
inline bool require_address(int id, const char *request, const char *key, u32 *out)
{
    const int read = json_get_u32(request, key, out);
    if (read > 0) return true;
    if (read < 0) debug_server_send_bad_number(id, key);
    else debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"missing %s\"}", id, key);
    return false;
}

// Optional addresses: false after answering "bad <key>" for the first one given but refused, so a
// handler changes nothing on a mistyped number.
inline bool addresses_valid(int id, const char *request, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        u32 ignored = 0;
        if (json_get_u32(request, key, &ignored) >= 0) continue;
        debug_server_send_bad_number(id, key);
        return false;
    }
    return true;
}

} // namespace trace_reply

#endif
