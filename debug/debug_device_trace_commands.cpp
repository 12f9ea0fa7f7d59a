// Dumps of the device trace rings. Each reply is one line built in a buffer sized from the count
// asked for; a list stops short of the buffer's end so that its closing text always fits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "debug/card_mgr_trace.h"
#include "debug/debug_device_trace_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"
#include "disc/cdrom.h"
#include "input/memcard.h"

namespace {

// Turns debug requests into JSON dumps of the rings kept for the CD-ROM drive, the DMA controller
// and the card manager, plus hex dumps of the last sector and of a card image. A ring handler
// limits the count, fetches the ring with its running total, works out the oldest sequence number
// still held, then walks sequence numbers and skips slots whose stored number differs. Text passes
// from reply_open through the put helpers to reply_send, which also frees it, so a path that
// leaves between those two has to free the buffer itself. No state is kept here between requests.
constexpr int kSectorDumpMax = 2'340;
// Upper limit on the count that "card_trace_dump" echoes; nothing is allocated from it.
constexpr int kCardTraceCountMax = 65'536;

// One reply line in a buffer of its own; text past the end is cut, never written beyond it.
using ReplyText = PsxDebugText;

// On success the caller owns text.data until reply_send. The first byte is set to NUL so the
// buffer is a valid string before anything is put in it. On failure data stays null and the caller
// must answer with send_error instead of putting text.
bool reply_open(ReplyText &text, size_t size)
{
    text.data = static_cast<char *>(std::malloc(size));
    text.size = size;
    text.length = 0;
    if (text.data) text.data[0] = '\0';
    return text.data != nullptr;
}

void reply_hex(ReplyText &text, const u8 *bytes, u32 count)
{
    static const char kDigits[] = "0123456789abcdef";
    // A byte needs two digits and the terminator needs one more place, hence the 3. With size 10
    // and length 7 the digits go to 7 and 8 and the NUL to 9; at length 8 the loop stops, so half
    // a byte is not written.
    for (u32 i = 0; i < count && text.length + 3 <= text.size; ++i) {
        text.data[text.length++] = kDigits[bytes[i] >> 4];
        text.data[text.length++] = kDigits[bytes[i] & 15];
    }
    // The fallback to size - 1 covers a length that had already reached the size on entry. It
    // relies on a size of at least 1.
    text.data[text.length < text.size ? text.length : text.size - 1] = '\0';
}

// The buffer is gone once this returns, so nothing may keep a pointer into it. Clearing data makes
// a later free of the same reply harmless, but more text needs a new reply_open.
void reply_send(ReplyText &text)
{
    debug_server_send_line(text.data);
    std::free(text.data);
    text.data = nullptr;
}

// The error text goes into the JSON unescaped, so pass plain words without quotes or backslashes.
void send_error(int id, const char *error) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error); }

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Sequence numbers start at 0 and total is the next one to be given, so a ring of 256 slots with
// 300 entries recorded still holds 44 to 299. Comparing before subtracting keeps a ring that is
// not yet full from wrapping below zero.
u64 oldest_of(u64 total, u64 ring_size) { return total > ring_size ? total - ring_size : 0; }

// Both bounds are inclusive and a negative bound leaves its side open. The sign is tested before
// the cast because -1 as u32 would be 4294967295, which as a lower bound would reject nearly every
// frame.
bool frame_within(u32 frame, int frame_lo, int frame_hi)
{
    return !(frame_lo >= 0 && frame < static_cast<u32>(frame_lo)) && !(frame_hi >= 0 && frame > static_cast<u32>(frame_hi));
}

// Gives the %llu conversions the exact type they require, whatever type u64 stands for on the
// platform.
unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

// Leaves the "entries" array open, so each caller must write the closing bracket and brace itself.
// From "oldest" a client that polls can tell whether entries after its last seen number have
// already been overwritten.
void put_head(ReplyText &text, int id, u64 total, u64 oldest)
{
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
}

// Upper and lower case are different kinds: 'D' is a DMA event but 'd' a CD audio sector, 'S' a
// sector but 's' a skipped one. Folding the case would merge them.
const char *cdrom_trace_kind(u8 kind)
{
    switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

const char *command_kind(u8 kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

const char *dma_trace_kind(u32 kind)
{
    return kind == 'S' ? "start" : kind == 'W' ? "write" : kind == 'C' ? "complete" : "unknown";
}

// Lists 16 bytes at most, even if the stored count is larger, so a reported "param_count" can
// exceed the length of its list. The last argument is a position in the whole reply, not a length
// for this list.
void put_byte_list(ReplyText &text, const u8 *bytes, u32 count, size_t below)
{
    for (u32 i = 0; i < count && i < 16 && text.length < below; ++i) psx_debug_text_put(&text, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
}

} // namespace

extern "C" {

void handle_cdrom_trace_dump(int id, const char *request)
{
    // The clamp also bounds the allocation below, which grows with count, and keeps zero or
    // negative counts out of the size arithmetic.
    const int count = clamp_int(json_get_int(request, "count", 256), 1, static_cast<int>(CDROM_TRACE_ENTRIES));
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const CdromTraceEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    const u64 oldest = oldest_of(total, CDROM_TRACE_ENTRIES);
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(count) * 640 + 256)) return send_error(id, "oom");
    // An entry may begin only below this mark, which leaves it at least 384 + 256 = 640 bytes for
    // itself and the closing text. With count 1 the buffer has 896 bytes and the mark is 256,
    // still beyond the end of the head.
    const size_t stop = static_cast<size_t>(count) * 640 - 384;
    put_head(text, id, total, oldest);
    int emitted = 0;
    // The window is the newest count entries, sent oldest first: with 1000 recorded and all still
    // held, count 256 starts at 744. The frame bounds are applied inside that window, so matching
    // entries older than it are not found; ask for a larger count to reach them.
    const u64 start = total - oldest > static_cast<u64>(count) ? total - static_cast<u64>(count) : oldest;
    for (u64 seq = start; ring && seq < total && text.length < stop; ++seq) {
        // The mask equals a remainder only while CDROM_TRACE_ENTRIES is a power of two. The other
        // masked rings in these handlers have the same need.
        const CdromTraceEntry &e = ring[seq & (CDROM_TRACE_ENTRIES - 1)];
        // A slot whose stored number is not the one sought holds some other entry and is left out,
        // so "emitted" can be lower than the count asked for.
        if (e.seq != seq || !frame_within(e.frame, frame_lo, frame_hi)) continue;
        psx_debug_text_put(&text,
                  "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                  "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                  "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                  "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                  "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                  "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                  emitted ? "," : "", ull(e.seq), cdrom_trace_kind(e.kind), e.addr, e.val, e.w, e.func, e.pc, e.frame,
                  e.i_stat, e.index, e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.param, e.resp_read,
                  e.resp_count, e.sector_avail, e.sector_pos, e.sector_size, e.pending_cmd, e.pending,
                  e.pending_delay, e.reading, e.read_cmd, e.read_delay);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

void handle_cdrom_command_history(int id, const char *request)
{
    const int count =
        clamp_int(json_get_int(request, "count", 128), 1, static_cast<int>(CDROM_COMMAND_HISTORY_ENTRIES));
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const CdromCommandHistoryEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    const u64 oldest = oldest_of(total, CDROM_COMMAND_HISTORY_ENTRIES);
    ReplyText text{};
    const size_t base = static_cast<size_t>(count) * 800;
    if (!reply_open(text, base + 256)) return send_error(id, "oom");
    put_head(text, id, total, oldest);
    int emitted = 0;
    // Walks from the newest entry back and counts only matches, so a frame filter can reach any
    // entry still held, unlike the plain trace dump. seq stays one above the entry it names: with
    // total 3 and oldest 0 it visits entries 2, 1 and 0 and stops without an unsigned value
    // passing below zero. The 544 bytes held back plus the 256 spare give an entry 800 bytes to
    // start in.
    for (u64 seq = total; ring && seq > oldest && emitted < count && text.length < base - 544; --seq) {
        const CdromCommandHistoryEntry &e = ring[(seq - 1) & (CDROM_COMMAND_HISTORY_ENTRIES - 1)];
        if (e.seq != seq - 1 || !frame_within(e.frame, frame_lo, frame_hi)) continue;
        psx_debug_text_put(&text, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[",
                  emitted ? "," : "", ull(e.seq), ull(e.cycle), e.frame, command_kind(e.kind), e.cmd, e.param_count);
        put_byte_list(text, e.params, e.param_count, base + 160);
        psx_debug_text_put(&text,
                  "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                  "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                  "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                  "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                  e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_msf[0], e.seek_msf[1], e.seek_msf[2],
                  e.read_msf[0], e.read_msf[1], e.read_msf[2], e.read_cmd, e.reading, e.pending_cmd, e.pending,
                  e.queued_cmd, e.queued, e.func, e.pc, e.i_stat);
        put_byte_list(text, e.response, e.response_count, base + 240);
        psx_debug_text_put(&text, "]}");
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

void handle_cdrom_sector_history(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 64), 1, static_cast<int>(CDROM_SECTOR_HISTORY_ENTRIES));
    char lba_text[32];
    // The sector filter arrives as a string and is read as hexadecimal, while the reply prints
    // "lba" in decimal: "150" selects sector 336. Text without hex digits reads as 0. A separate
    // flag marks the filter as present, so that sector 0 can be searched for too.
    const bool by_lba = json_get_str(request, "lba", lba_text, sizeof lba_text) != nullptr;
    // Kept in 64 bits so that a value too large for a sector number matches nothing instead of
    // being cut to one that does.
    const s64 lba = by_lba ? static_cast<s64>(std::strtoll(lba_text, nullptr, 16)) : 0;
    const CdromSectorHistoryEntry *ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    const u64 oldest = oldest_of(total, CDROM_SECTOR_HISTORY_ENTRIES);
    ReplyText text{};
    const size_t base = static_cast<size_t>(count) * 760;
    if (!reply_open(text, base + 256)) return send_error(id, "oom");
    put_head(text, id, total, oldest);
    int emitted = 0;
    // Newest first, and count limits the matches rather than the slots examined. A search for one
    // sector therefore goes back through the whole ring and can return several reads of it.
    for (u64 seq = total; ring && seq > oldest && emitted < count && text.length < base - 504; --seq) {
        const CdromSectorHistoryEntry &e = ring[(seq - 1) & (CDROM_SECTOR_HISTORY_ENTRIES - 1)];
        if (e.seq != seq - 1 || (by_lba && e.lba != lba)) continue;
        // "hex" covers only the captured start of the sector and "bytes_len" tells how much that
        // is; "size" is the recorded size of the sector itself and may be larger.
        const u32 bytes = e.copied < sizeof e.head ? e.copied : sizeof e.head;
        psx_debug_text_put(&text,
                  "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                  "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                  "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                  "\"bytes_len\":%u,\"hex\":\"",
                  emitted ? "," : "", ull(e.seq), e.lba, e.size, e.frame, e.mode, e.have_raw, e.info.mode, e.info.file,
                  e.info.channel, e.info.submode, e.info.coding, e.info.delivered, e.info.xa_consumed,
                  e.info.held_back, bytes);
        reply_hex(text, e.head, bytes);
        psx_debug_text_put(&text, "\"}");
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

void handle_cdrom_sector_dump(int id, const char *request)
{
    const int offset_arg = json_get_int(request, "offset", 0);
    // A negative offset is treated as 0 because the cast alone would turn it into a huge one.
    const u32 offset = offset_arg < 0 ? 0u : static_cast<u32>(offset_arg);
    const int len = clamp_int(json_get_int(request, "len", 128), 1, kSectorDumpMax);
    // Has the same limit as len, so the copy below cannot be asked for more than fits here.
    // Raising the limit enlarges this stack array and the reply together.
    u8 bytes[kSectorDumpMax];
    CdromLastSectorInfo info{};
    const u32 copied = cdrom_debug_copy_last_sector(offset, static_cast<u32>(len), bytes, &info);
    ReplyText text{};
    // Sized for the largest dump whatever len is: 2 x 2340 = 4680 hex digits and 512 bytes for the
    // fields around them.
    if (!reply_open(text, 2 * kSectorDumpMax + 512)) return send_error(id, "oom");
    // "len" reports the bytes actually copied, which can be fewer than were requested, so it
    // always agrees with the hex that follows. "current" describes the FIFO and "last" the sector
    // the dump was taken from.
    psx_debug_text_put(&text,
              "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
              "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
              id, info.fifo_has_data, info.fifo_read_pos, info.fifo_size, info.lba, info.size, info.frame, info.mode,
              info.have_raw, static_cast<int>(offset), copied);
    reply_hex(text, bytes, copied);
    psx_debug_text_put(&text, "\"}");
    reply_send(text);
}

void handle_dma_cdrom_history(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 256), 1, static_cast<int>(DMA_CD_HISTORY_ENTRIES));
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const CdDmaHistoryEntry *ring = nullptr;
    const u64 total = dma_debug_get_cdrom_history(&ring);
    const u64 oldest = oldest_of(total, DMA_CD_HISTORY_ENTRIES);
    ReplyText text{};
    const size_t base = static_cast<size_t>(count) * 1152;
    if (!reply_open(text, base + 256)) return send_error(id, "oom");
    put_head(text, id, total, oldest);
    int emitted = 0;
    // By default the walk begins at the oldest entry held and ends after count matches. With
    // "newest" it begins count entries before the end: for 1000 held entries and count 256, that
    // is 744 instead of 0, and a frame filter then sees just those 256. Either way the entries
    // come out in ascending order.
    const u64 start = newest && static_cast<u64>(count) < total - oldest ? total - static_cast<u64>(count) : oldest;
    for (u64 seq = start; ring && seq < total && emitted < count && text.length < base - 896; ++seq) {
        const CdDmaHistoryEntry &e = ring[seq & (DMA_CD_HISTORY_ENTRIES - 1)];
        // The filter looks at the starting frame alone, so a transfer that began before frame_lo
        // and ended inside the range is left out.
        if (e.seq != seq || !frame_within(e.frame_start, frame_lo, frame_hi)) continue;
        psx_debug_text_put(&text,
                  "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
                  "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                  "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
                  "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
                  "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
                  emitted ? "," : "", ull(e.seq), e.frame_start, e.frame_end, e.start_addr, e.final_addr,
                  e.requested_words, e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.i_stat_start,
                  e.i_stat_end, e.func, e.pc, e.lba, e.sector_size, e.sector_read_pos_start, e.sector_read_pos_end,
                  e.mode, e.sector_available_start, e.sector_available_end, e.completed);
        // The word helper advances a u64 position, not the reply's own length, so the length is
        // copied out and stored back after each array. Without storing it back the next put would
        // overwrite the words. The recorded counts are capped at the capture size so the helper
        // does not read past the arrays.
        u64 position = text.length;
        append_word_array(text.data, text.size, &position, e.first_words,
                          e.first_word_count < DMA_CD_CAPTURE_WORDS ? e.first_word_count : DMA_CD_CAPTURE_WORDS);
        text.length = static_cast<size_t>(position);
        psx_debug_text_put(&text, ",\"last_words\":");
        position = text.length;
        append_word_array(text.data, text.size, &position, e.last_words,
                          e.last_word_count < DMA_CD_CAPTURE_WORDS ? e.last_word_count : DMA_CD_CAPTURE_WORDS);
        text.length = static_cast<size_t>(position);
        psx_debug_text_put(&text, "}");
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

void handle_dma_trace_dump(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 256), 1, static_cast<int>(DMA_TRACE_ENTRIES));
    const DmaTraceEntry *ring = nullptr;
    const u64 total = dma_debug_get_trace(&ring);
    const u64 oldest = oldest_of(total, DMA_TRACE_ENTRIES);
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(count) * 512 + 256)) return send_error(id, "oom");
    // The same scheme as the CD-ROM trace with smaller entries: one that starts just below the
    // mark still has 256 + 256 = 512 bytes.
    const size_t stop = static_cast<size_t>(count) * 512 - 256;
    put_head(text, id, total, oldest);
    int emitted = 0;
    // Picks the newest count entries and sends them oldest first. There is no frame filter, so a
    // gap in the sequence numbers means a slot was skipped.
    const u64 start = total - oldest > static_cast<u64>(count) ? total - static_cast<u64>(count) : oldest;
    for (u64 seq = start; ring && seq < total && text.length < stop; ++seq) {
        const DmaTraceEntry &e = ring[seq & (DMA_TRACE_ENTRIES - 1)];
        if (e.seq != seq) continue;
        psx_debug_text_put(&text,
                  "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                  "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                  "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  emitted ? "," : "", ull(e.seq), e.frame, dma_trace_kind(e.kind), e.ch, e.words, e.madr, e.bcr,
                  e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

void handle_card_mgr_trace(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 256), 1, static_cast<int>(CARD_MGR_TRACE_ENTRIES));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const int before = json_get_int(request, "before", -1);
    const CardMgrTraceEntry *ring = nullptr;
    const u64 total = card_mgr_trace_get(&ring);
    const u64 oldest = oldest_of(total, CARD_MGR_TRACE_ENTRIES);
    // "before" is an exclusive upper bound for paging backwards: with 1000 entries held and count
    // 256, before 744 yields 488 to 743, and before 488 the page ahead of that. Negative or too
    // large values mean the end of the ring.
    u64 upper = before >= 0 && static_cast<u64>(before) < total ? static_cast<u64>(before) : total;
    // A bound older than the ring's contents is raised to the oldest entry, which makes the window
    // empty; otherwise the subtraction below would wrap.
    if (upper < oldest) upper = oldest;
    const u64 n = static_cast<u64>(count) < upper - oldest ? static_cast<u64>(count) : upper - oldest;
    ReplyText text{};
    // Sized from the entries in the window, not from the count asked for, so a nearly empty ring
    // needs little memory. An empty window leaves 256 bytes for the head and the closing text.
    const size_t size = static_cast<size_t>(n) * 688 + 256;
    if (!reply_open(text, size)) return send_error(id, "oom");
    put_head(text, id, total, oldest);
    int emitted = 0;
    for (u64 i = 0; i < n && text.length + 688 < size; ++i) {
        // "newest" changes just the order here, not which entries are chosen. For a window of 488
        // to 743 it sends 743 first, otherwise 488 first.
        const u64 seq = newest ? upper - 1 - i : upper - n + i;
        const CardMgrTraceEntry &e = ring[seq % CARD_MGR_TRACE_ENTRIES];
        if (e.seq != seq) continue;
        // The labels from "s9f20" on are matched to w[0] to w[23] purely by position, for example
        // w[6] to "s7258". A change to the order in which the words are recorded must be repeated
        // in the format below.
        const u32 *w = e.words;
        psx_debug_text_put(&text,
                  "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                  "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s9f20\":\"0x%08X\",\"s9f24\":\"0x%08X\","
                  "\"s9f28\":\"0x%08X\",\"s9f2c\":\"0x%08X\",\"s9f30\":\"0x%08X\",\"s9f34\":\"0x%08X\","
                  "\"s7258\":\"0x%08X\",\"s725c\":\"0x%08X\",\"s7264\":\"0x%08X\",\"s74bc\":\"0x%08X\","
                  "\"s7500\":\"0x%08X\",\"s7504\":\"0x%08X\",\"s7508\":\"0x%08X\",\"s750c\":\"0x%08X\","
                  "\"s7510\":\"0x%08X\",\"s7514\":\"0x%08X\",\"s7518\":\"0x%08X\",\"s751c\":\"0x%08X\","
                  "\"s7520\":\"0x%08X\",\"s7528\":\"0x%08X\",\"s752c\":\"0x%08X\",\"s7558\":\"0x%08X\","
                  "\"s7568\":\"0x%08X\",\"s756c\":\"0x%08X\"}",
                  emitted ? "," : "", ull(e.seq), e.src, e.rep, e.frame, e.func, e.pc, e.ra,
                  e.a0, e.a1, e.a2, e.a3, e.v0, e.t0, e.t1, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                  w[10], w[11], w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23]);
        ++emitted;
    }
    psx_debug_text_put(&text, "]}");
    reply_send(text);
}

// Reads no ring: the answer is a fixed empty list with total 0. It echoes the count, limited from
// above only, and tells whether either address bound was present, without using its value.
void handle_card_trace_dump(int id, const char *request)
{
    const int count_arg = json_get_int(request, "count", 200);
    const int count = count_arg > kCardTraceCountMax ? kCardTraceCountMax : count_arg;
    char bound[32];
    const bool filtered = json_get_str(request, "addr_lo", bound, sizeof bound) != nullptr ||
                          json_get_str(request, "addr_hi", bound, sizeof bound) != nullptr;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, count,
                          filtered ? 1 : 0);
}

void handle_card_buffer_dump(int id, const char *request)
{
    const int slot = json_get_int(request, "slot", 0);
    const int offset = json_get_int(request, "offset", 0);
    int len = json_get_int(request, "len", 256);
    if (slot < 0 || slot > 1) return send_error(id, "bad slot");
    if (offset < 0 || offset > static_cast<int>(MEMCARD_IMAGE_BYTES)) return send_error(id, "bad offset");
    if (len <= 0) return send_error(id, "bad len");
    // The length is cut against the remaining room instead of testing offset + len, which could
    // overflow for a very large len.
    const int room = static_cast<int>(MEMCARD_IMAGE_BYTES) - offset;
    if (len > room) len = room;
    u8 *bytes = static_cast<u8 *>(std::malloc(MEMCARD_IMAGE_BYTES));
    ReplyText text{};
    // If the first allocation fails the reply is not opened, and freeing the null pointer does
    // nothing; if the second fails, the first is released here. Twice the image size leaves two
    // digits for each byte of a whole card.
    if (!bytes || !reply_open(text, 2 * MEMCARD_IMAGE_BYTES + 256)) {
        std::free(bytes);
        return send_error(id, "alloc failed");
    }
    const u32 got = memcard_debug_read_buffer(slot, static_cast<u32>(offset), static_cast<u32>(len), bytes);
    // This way out bypasses reply_send, so both buffers have to be released by hand before the
    // error goes out.
    if (got == 0) {
        std::free(bytes);
        std::free(text.data);
        return send_error(id, "slot empty or read failed");
    }
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset,
              static_cast<int>(got));
    reply_hex(text, bytes, got);
    psx_debug_text_put(&text, "\"}");
    std::free(bytes);
    reply_send(text);
}

} // extern "C"
