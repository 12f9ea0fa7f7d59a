// The texts are the player's only account of a failed or ended match, so each names the cause and,
// where the player can act, what to change. Addresses appear only in the player's own copy.
#include "netplay/netplay_exit_reason.h"

#include <cstdio>
#include <cstring>

namespace {

// Both members point to string literals, so a text handed out by netplay_exit_reason_text stays
// valid for the whole run and is not the caller's to free.
struct ExitReason {
    const char *id;
    const char *text;
};

const ExitReason kExitReasons[] = {
    {"netplay_boot_mismatch",
     "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
    {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
    {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
    {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
    {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
    {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
};

// The names are worded to follow "is set to a" in the refusal text, so a new one must read
// correctly after that article.
const char *seat_device_name(int type)
{
    switch (type) {
    case 1: return "PS1 Mouse";
    case 2: return "neGcon";
    case 3: return "GunCon";
    default: return "device that is not a pad";
    }
}

constexpr size_t kHostMax = 63;      // a longer host part is not shown
constexpr size_t kSystemTextMax = 80; // a longer system text is not shown
constexpr size_t kPortDigitsMax = 5;

// These codes and the kinds below are values that callers pass in as plain integers. They must
// keep matching the numbers that the header documents for netplay_start_failure_text.
constexpr int kCodeOpenFailed = -3;
constexpr int kCodeOnline = -4;
enum OpenKind { kKindUdpPort = 1, kKindListenAddress = 2, kKindSocket = 3, kKindPeerAddress = 4 };

const char *or_empty(const char *text) { return text ? text : ""; }

// The bind's host (before its last ":", "0.0.0.0" when empty) and port (after it).
struct BindParts {
    char host[kHostMax + 1];
    // Points into the bind string that was split, or to an empty literal. It is valid only as long
    // as that string.
    const char *port;
};

BindParts split_bind(const char *bind)
{
    BindParts parts{};
    parts.port = "";
    // The last colon is the separator, so a host that contains colons itself stays whole:
    // "[::1]:7000" splits into "[::1]" and "7000".
    const char *colon = bind ? std::strrchr(bind, ':') : nullptr;
    if (!colon)
        return parts;
    const size_t host_length = static_cast<size_t>(colon - bind);
    if (host_length == 0)
        std::snprintf(parts.host, sizeof parts.host, "0.0.0.0");
    else if (host_length <= kHostMax)
        std::snprintf(parts.host, sizeof parts.host, "%.*s", static_cast<int>(host_length), bind);
    parts.port = colon + 1;
    return parts;
}

// Decides whether the system's own error text may be quoted. Line breaks, control characters and
// every byte outside ASCII rule the whole text out, and the message then carries the error number
// alone.
bool printable_text(const char *text)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > kSystemTextMax)
        return false;
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned they fail the second.
    for (size_t i = 0; i < length; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E)
            return false;
    return true;
}

// What the player can do about a port the system refused, by the system's error; null for others.
const char *port_refusal_cause(int sys_error)
{
    // The same refusal has a different number on different systems, so several cases share one
    // text. The sets do not overlap, which lets one switch serve every platform.
    switch (sys_error) {
    case 13:
    case 10013: return "The operating system does not allow this port.";
    case 48:
    case 98:
    case 10048: return "Another program or the operating system holds that port.";
    default: return nullptr;
    }
}

bool is_foreign_address_error(int sys_error) { return sys_error == 49 || sys_error == 99 || sys_error == 10049; }

// Tries the most helpful wording first: a cause the player can act on, then a wrong listen
// address, and only then the bare system part. The precisions bound what is quoted: 15 characters
// hold any dotted IPv4 address and 5 any port number.
void write_udp_port_failure(const BindParts &bind, int sys_error, const char *system_part, char *out, size_t size)
{
    if (const char *cause = port_refusal_cause(sys_error))
        std::snprintf(out, size,
                      "Netplay could not open UDP port %.5s on %.15s (system error %d). %s Choose another port and "
                      "start again.",
                      bind.port, bind.host, sys_error, cause);
    else if (is_foreign_address_error(sys_error))
        std::snprintf(out, size,
                      "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                      "computer's addresses. Check the listen address and start again.",
                      bind.host, sys_error);
    else
        std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", bind.port, bind.host,
                      system_part);
}

void write_open_failure(const char *bind, const char *peer, int kind, int sys_error, const char *sys_text, char *out,
                        size_t size)
{
    // The 40 extra bytes cover the fixed words, the longest 32-bit number with its sign and the
    // NUL: 14 + 11 + 2 + 80 + 1 characters make 108.
    char system_part[kSystemTextMax + 40];
    if (printable_text(sys_text))
        std::snprintf(system_part, sizeof system_part, "(system error %d: %s)", sys_error, sys_text);
    else
        std::snprintf(system_part, sizeof system_part, "(system error %d)", sys_error);
    // Only the port and socket failures show the system part. The two address kinds quote the text
    // that was rejected, cut to 60 characters, because the fault lies in what was entered.
    switch (kind) {
    case kKindUdpPort: write_udp_port_failure(split_bind(bind), sys_error, system_part, out, size); return;
    case kKindListenAddress:
        std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                      or_empty(bind));
        return;
    case kKindSocket: std::snprintf(out, size, "Netplay could not open a network socket %s.", system_part); return;
    case kKindPeerAddress:
        std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                      or_empty(peer));
        return;
    default: std::snprintf(out, size, "Netplay could not start its connection on %.60s.", or_empty(bind));
    }
}

// 1 to 5 digits and nothing else.
bool is_port(const char *text)
{
    // The text must not be null. The only caller passes the character after a colon it has found,
    // which is at worst an empty string.
    const size_t length = std::strlen(text);
    if (length == 0 || length > kPortDigitsMax)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

const char *netplay_exit_reason_text(const char *id)
{
    if (!id)
        return nullptr;
    for (const ExitReason &reason : kExitReasons)
        if (std::strcmp(reason.id, id) == 0)
            return reason.text;
    return nullptr;
}

int netplay_seat_refusal(int type, int port, char *out, size_t size)
{
    // The answer does not depend on the buffer, so a caller may pass null to ask only whether the
    // type is refused.
    if (!out || size == 0)
        return type != 0;
    out[0] = '\0';
    if (type == 0)
        return 0;
    std::snprintf(out, size,
                  "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port "
                  "and start again.",
                  port, seat_device_name(type));
    return 1;
}

void netplay_start_failure_text(int code, int have_netplay, const char *bind, const char *peer, int kind,
                                int sys_error, const char *sys_text, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    // Checked before the code, since without a transport the code and the connection details say
    // nothing useful to the player.
    if (!have_netplay)
        std::snprintf(out, size, "This build has no netplay: it was built without the netplay library.");
    else if (code == kCodeOpenFailed)
        write_open_failure(bind, peer, kind, sys_error, sys_text, out, size);
    else if (code == kCodeOnline)
        std::snprintf(out, size, "Netplay could not start the online connection.");
    else
        std::snprintf(out, size, "Netplay could not start (code %d).", code);
}

// Hides the addresses before the text is composed, not afterwards. Both variants therefore go
// through netplay_start_failure_text and cannot drift apart in wording.
void netplay_start_failure_report_text(int code, int have_netplay, const char *bind, const char *peer, int kind,
                                       int sys_error, const char *sys_text, char *out, size_t size)
{
    // sizeof counts the NUL of "(address):", so the array has 10 + 5 + 1 = 16 bytes: exactly
    // enough for the longest port.
    char hidden_bind[sizeof "(address):" + kPortDigitsMax] = "(address)";
    const char *colon = bind ? std::strrchr(bind, ':') : nullptr;
    // Whatever follows the colon is shown only if it is a port. A bind ending in ":7777" becomes
    // "(address):7777", while one ending in ":abc" becomes plain "(address)", so no other part of
    // the entry reaches a report.
    if (colon && is_port(colon + 1))
        std::snprintf(hidden_bind, sizeof hidden_bind, "(address)%s", colon);
    // An empty peer stays empty, so a report still tells a missing address from one that was
    // refused.
    const char *hidden_peer = peer && peer[0] ? "(address)" : "";
    netplay_start_failure_text(code, have_netplay, hidden_bind, hidden_peer, kind, sys_error, sys_text, out, size);
}
