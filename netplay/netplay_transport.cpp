// Peers decide these independently from what they exchanged, so every rule here is total: any
// record a peer sends gives an answer, and two peers given the same inputs answer alike.
#include "netplay/netplay_transport.h"

#include <cstring>

namespace {

// Lines are counted from 1, so copy_join_line steps over six newlines to reach the version and
// seven to reach the game.
constexpr int kVersionLine = 7;
constexpr int kGameLine = 8;
constexpr int kHubConnectionsMax = 8;
constexpr int kHubSlotsMin = 2;
constexpr int kHubSlotsMax = 32;

enum class LineBytes { Version, Game };

// Replaces one byte by one byte, so a line keeps its length. Byte 0xC3 passes in a game line but
// becomes "?" in a version line; a tab or 0x7F becomes "?" in both.
char cleaned(unsigned char byte, LineBytes kind)
{
    if (byte >= 0x20 && byte <= 0x7E)
        return static_cast<char>(byte);
    if (kind == LineBytes::Game && byte >= 0x80)
        return static_cast<char>(byte);
    return '?';
}

void copy_join_line(const char *text, int line, LineBytes kind, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    // Cleared before the text is looked at, so a null text or one with too few lines leaves an
    // empty string and not the buffer's old contents.
    out[0] = '\0';
    if (!text)
        return;
    for (int breaks = 1; breaks < line; ++breaks) {
        text = std::strchr(text, '\n');
        if (!text)
            return;
        ++text;
    }
    size_t length = 0;
    // The test on length + 1 keeps one byte for the terminator; with size 1 nothing is copied.
    for (; length + 1 < size && text[length] && text[length] != '\r' && text[length] != '\n'; ++length)
        out[length] = cleaned(static_cast<unsigned char>(text[length]), kind);
    out[length] = '\0';
}

// A view into text owned elsewhere. The trimmed tail still follows it in memory, so length, not a
// NUL, marks its end.
struct Span {
    const char *begin;
    size_t length;
};

Span trimmed(const char *text)
{
    if (!text)
        return {"", 0};
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\r\n", text[length - 1]))
        --length;
    return {text, length};
}

bool same(Span a, Span b) { return a.length == b.length && std::memcmp(a.begin, b.begin, a.length) == 0; }

Span version_of(const char *text)
{
    const Span span = trimmed(text);
    // An unset version equals another unset one, and also a peer that literally sends "dev".
    return span.length ? span : Span{"dev", 3};
}

bool bad_hub_arguments(const s32 *slot_seat, int use_table, int slots, const s32 *conn_seat, int conn_count,
                       const s32 *conn_slot)
{
    // The cap on slots also bounds the index into hub_map's slot_taken array. A null slot_seat is
    // accepted as long as use_table is 0.
    return !conn_seat || !conn_slot || conn_count < 1 || conn_count > kHubConnectionsMax || slots < kHubSlotsMin ||
           slots > kHubSlotsMax || (use_table && !slot_seat);
}

// The slot of a seat, or -1 when it has none.
int slot_of_seat(s32 seat, const s32 *slot_seat, int use_table, int slots, int offset)
{
    if (use_table) {
        for (int k = 1; k < slots; ++k)
            if (slot_seat[k] == seat)
                return k;
        return -1;
    }
    // Widened to 64 bits so that adding one to the largest seat cannot overflow. Seat 0 maps to
    // slot 1 with offset set; without it, it would land on the hub's slot 0 and gets -1.
    const s64 slot = static_cast<s64>(seat) + (offset ? 1 : 0);
    return slot >= 1 && slot < slots ? static_cast<int>(slot) : -1;
}

int hub_map(const s32 *slot_seat, int use_table, int slots, int offset, const s32 *conn_seat, int conn_count,
            s32 *conn_slot)
{
    if (bad_hub_arguments(slot_seat, use_table, slots, conn_seat, conn_count, conn_slot))
        return PSX_ICE_HUB_MAP_BAD_ARGS;
    bool slot_taken[kHubSlotsMax] = {};
    for (int i = 0; i < conn_count; ++i) {
        const s32 seat = conn_seat[i];
        // Tested before the table lookup, so a negative entry in slot_seat can never match a
        // connection.
        if (seat < 0)
            return PSX_ICE_HUB_MAP_NO_SLOT;
        for (int j = 0; j < i; ++j)
            if (conn_seat[j] == seat)
                return PSX_ICE_HUB_MAP_DUPLICATE;
        const int slot = slot_of_seat(seat, slot_seat, use_table, slots, offset);
        if (slot < 0)
            return PSX_ICE_HUB_MAP_NO_SLOT;
        if (slot_taken[slot])
            return PSX_ICE_HUB_MAP_DUPLICATE;
        slot_taken[slot] = true;
        // Written as the loop runs, so a later failure leaves earlier entries filled in; conn_slot
        // is complete only when the result is OK.
        conn_slot[i] = slot;
    }
    // Success therefore needs exactly slots - 1 connections. With slots 3 and offset set, seats
    // {1, 0} give slots {2, 1}, while seat {0} alone leaves slot 2 uncovered.
    for (int k = 1; k < slots; ++k)
        if (!slot_taken[k])
            return PSX_ICE_HUB_MAP_UNCOVERED;
    return PSX_ICE_HUB_MAP_OK;
}

} // namespace

void netplay_lan_join_version(const char *text, char *out, size_t size)
{
    copy_join_line(text, kVersionLine, LineBytes::Version, out, size);
}

void netplay_lan_join_game(const char *text, char *out, size_t size)
{
    copy_join_line(text, kGameLine, LineBytes::Game, out, size);
}

int netplay_lan_version_ok(const char *mine, const char *theirs) { return same(version_of(mine), version_of(theirs)); }

int netplay_lan_game_ok(const char *mine, const char *theirs)
{
    const Span a = trimmed(mine), b = trimmed(theirs);
    // Unlike versions, two empty names do not match: an unknown game is never taken as equal.
    return a.length && b.length && same(a, b);
}

int psx_transport_decide(int transport, int force, int p3, int p4, int p5, int fallback, int ice)
{
    constexpr int kIce = 1, kLan = 2;
    // Forcing comes first and ignores fallback: it yields forced ICE or a refusal, never the plain
    // connection.
    if (force)
        return ice && transport != kLan ? 2 : -1;
    if (p3 || transport == kLan)
        return 0;
    // Reached only when p3 is 0 and the transport is not LAN, since either of those has already
    // chosen the plain connection.
    if (p4 || p5)
        return fallback ? 0 : -1;
    return ice && transport == kIce ? 1 : 0;
}

int psx_ice_hub_map_seats(const s32 *slot_seat, int use_table, int slots, int offset, const s32 *conn_seat,
                          int conn_count, s32 *conn_slot, s32 *error)
{
    const int code = hub_map(slot_seat, use_table, slots, offset, conn_seat, conn_count, conn_slot);
    if (error)
        *error = code;
    return code == PSX_ICE_HUB_MAP_OK ? 0 : -1;
}

const char *psx_ice_hub_map_error_text(int code)
{
    switch (code) {
    case PSX_ICE_HUB_MAP_OK: return "ok";
    case PSX_ICE_HUB_MAP_BAD_ARGS: return "bad arguments";
    case PSX_ICE_HUB_MAP_NO_SLOT: return "a connected seat holds no session slot";
    case PSX_ICE_HUB_MAP_DUPLICATE: return "two connections for one seat";
    case PSX_ICE_HUB_MAP_UNCOVERED: return "a session slot has no connection";
    default: return "unknown";
    }
}
