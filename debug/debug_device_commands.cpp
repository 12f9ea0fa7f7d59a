// Read-only device queries of the interrupt controller, root counters, video timing, DMA, BIOS,
// CD-ROM and MDEC. They run on the emulation thread, which owns the devices, so they read the
// device state directly and take no locks.
#include "debug/debug_device_commands.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/debug_words.h"
#include "core/dma.h"
#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_text.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "host/runtime_perf.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/mdec_snapshot.h"

namespace {

// Bits of the COP0 status register: the current interrupt enable, the mask bit of the line the
// interrupt controller drives, and the switch for the boot exception vectors. A status of
// 0x00400401 has all three set.
constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSrIm2 = 1u << 10;
constexpr u32 kSrBev = 1u << 22;
// Sizes of the stack buffers the longer replies are composed in. A new field in one of these
// replies has to be counted against its size.
constexpr size_t kIrqExcReplyBytes = 2048;
constexpr size_t kDmaReplyBytes = 4096;
// Past this length the DMA reply starts no further list entry: with 3903 characters written one
// more is tried, with 3904 none. The 192 bytes up to the buffer's end hold that last entry and the
// closing brackets; a channel entry takes at most 143 characters and a cancellation at most 117.
constexpr size_t kDmaListStop = 3904;
constexpr size_t kBiosReplyBytes = 1024;
constexpr size_t kConfigPathBytes = 1024;
constexpr int kDmaChannels = 7;
constexpr u32 kCancelRing = DMA_OT_CANCEL_RING;
constexpr size_t kIrqExcClose = 2; // "}}"

// Indexed like the g_exc_src_deliveries and g_exc_src_cycles counters. The first eleven follow the
// bit order of the interrupt status register, from vblank at bit 0 to lightpen at bit 10; "sw" is
// an extra slot with no bit of its own there. Reordering the names would label the counts wrongly.
const char *const kIrqSources[12] = {"vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1",
                                     "tmr2",   "sio0", "sio1", "spu", "lightpen", "sw"};

// The recorded walk cancellations, oldest first: with more than the ring holds, the ring's slots
// from the next one to be overwritten.
void append_cancels(char *buffer, size_t room, size_t list_stop, size_t *at, const DmaGpuOtStats &ot)
{
    // cancel_count keeps growing past the ring's size, so it is clamped to get the number of
    // entries that still exist.
    const u32 count = ot.cancel_count <= kCancelRing ? ot.cancel_count : kCancelRing;
    // Once the ring has wrapped, the next slot to be overwritten holds the oldest entry. With a
    // ring of 8 and 11 cancellations, first is 11 % 8 = 3, and the loop reads slots 3 to 7 and
    // then 0 to 2. Before the wrap the oldest entry is in slot 0.
    const u32 first = ot.cancel_count <= kCancelRing ? 0 : ot.cancel_count % kCancelRing;
    for (u32 i = 0; i < count && *at < list_stop; ++i) {
        const DmaOtCancel &k = ot.cancel_ring[(first + i) % kCancelRing];
        // The comma goes in front of each entry but the first, so the list stays valid JSON
        // wherever it stops. A refused entry ends the list, and the caller adds the closing
        // brackets.
        if (!psx_append_whole(buffer, room, at, "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                    i ? "," : "", k.pc, k.chcr, k.nodes, k.words, k.cycles, k.polls))
            return;
    }
}

u32 cop0_status()
{
    // Register 12 of COP0 is the status register. Without a CPU pointer the result is 0, which a
    // client cannot tell from a real status with all bits clear.
    return debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
}

} // namespace

extern "C" {

// "pending" holds the sources that are both raised and enabled: i_stat 0x5 with i_mask 0x4 gives
// 0x4. The CPU takes such an interrupt only while IEc and IM2 are set too, so the reply shows both
// halves of the condition side by side.
void handle_irq_state(int id, const char *)
{
    // Read once, so that the raw value and the three flags taken from it agree.
    const u32 sr = cop0_status();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, (sr & kSrIec) ? 1 : 0, (sr & kSrIm2) ? 1 : 0,
                          (sr & kSrBev) ? 1 : 0, dma_get_dpcr(), dma_get_dicr());
}

// The four device figures are computed for the current i_mask, which is why the reply shows the
// mask beside them: with another mask the same device state can give other figures. The combined
// figure comes from its own function and is not derived here from the four.
void handle_cycles_to_next_event(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void handle_timers_state(int id, const char *)
{
    u32 counts[3], modes[3], targets[3], lines[3], fracs[3];
    // One call fills all five arrays, indexed by counter number, so the three counters are
    // reported as they stood together.
    timers_get_snapshot(counts, modes, targets, lines, fracs);
    // The results of the appends are not checked because the text has a fixed upper bound: three
    // entries of at most 111 characters plus the opening and closing pieces stay under 400.
    char reply[768];
    size_t at = 0;
    psx_append_whole(reply, sizeof reply, &at, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ++ch)
        psx_append_whole(reply, sizeof reply, &at, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
               ch ? "," : "", ch, counts[ch], modes[ch], targets[ch], static_cast<int>(lines[ch]), fracs[ch]);
    psx_append_whole(reply, sizeof reply, &at, "]}");
    debug_server_send_line(reply);
}

void handle_vblank_rate(int id, const char *)
{
    // The draw offset figures come back through pointers; the zeros give the reply defined numbers
    // whatever the call writes.
    s32 doff_min = 0, doff_max = 0;
    u32 doff_count = 0;
    gpu_get_draw_offset_stats(&doff_min, &doff_max, &doff_count);
    // The casts to unsigned long long make the arguments match %llu, since a variadic call does
    // not convert them. The standard's name and the cycle and line counts are read in the same
    // reply, so a client can check the timing against the standard in force.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                          "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                          id, static_cast<unsigned long long>(g_vblank_raise_count),
                          static_cast<unsigned long long>(g_vblank_deliver_count),
                          static_cast<unsigned long long>(g_pollhack_vblank_count), doff_min, doff_max, doff_count,
                          psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
                          g_psx_lines_per_frame, psx_video_timing_generation());
}

// Totals first, then one object per interrupt source with its deliveries and cycles. A client gets
// rates by asking twice and dividing the differences by the change in "cycle" or "frame".
void handle_irq_exc_stats(int id, const char *)
{
    char reply[kIrqExcReplyBytes];
    size_t at = 0;
    // Holds back the two characters of the closing braces: the opening piece and the sources are
    // limited to 2046 bytes, and only the last append may use all 2048.
    const size_t list_limit = sizeof reply - kIrqExcClose;
    psx_append_whole(reply, list_limit, &at,
           "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,\"src\":{",
           id, static_cast<unsigned long long>(psx_get_cycle_count()), static_cast<unsigned long long>(s_frame_count),
           static_cast<unsigned long long>(g_irqctx_seq), static_cast<unsigned long long>(g_exc_exits_total),
           static_cast<unsigned long long>(g_exc_cycles_total));
    // Leaves at the first source that does not fit, so the object ends after a complete entry and
    // the closing braces still make valid JSON.
    for (int i = 0; i < 12; ++i)
        if (!psx_append_whole(reply, list_limit, &at, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kIrqSources[i],
                    static_cast<unsigned long long>(g_exc_src_deliveries[i]),
                    static_cast<unsigned long long>(g_exc_src_cycles[i])))
            break;
    psx_append_whole(reply, sizeof reply, &at, "}}");
    debug_server_send_line(reply);
}

// Writes the DMA reply into the caller's buffer and returns its length without the terminating
// zero. Size and list_stop are parameters, so the limits are not tied to the handler's buffer. A
// size below 3 cannot hold "]}" and the zero: the result is then 0 and the buffer is left
// untouched.
size_t debug_dma_state_compose(int id, char *buffer, size_t size, size_t list_stop)
{
    static const char kCloseList[] = "]}";
    if (size < sizeof kCloseList) return 0;
    DmaDebugState state{};
    dma_debug_get_state(&state);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    // Every piece stays below `room`, which keeps the closing brackets' place; a list takes no
    // further entry once the text reached list_stop.
    const size_t room = size - (sizeof kCloseList - 1);
    // With a size of 4096, room is 4094: the text stays at 4093 characters or fewer, the two
    // brackets bring it to 4095 at most, and the terminating zero takes the last byte.
    size_t at = 0;
    buffer[0] = '\0';
    const char *close = "";
    // If even this opening piece is refused, there is nothing to close: the buffer stays an empty
    // string and the length is 0.
    if (!psx_append_whole(buffer, room, &at, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id,
                state.dpcr, state.dicr))
        return at;
    // From here on `close` names the brackets still open at the end of the text. It must change
    // together with each piece that opens or closes a list, or the last append would leave broken
    // JSON.
    close = kCloseList;
    // Stops for either of two reasons: the text has reached list_stop, or an entry is refused for
    // lack of room. In both cases the channels already written stay and the rest are left out.
    for (int ch = 0; ch < kDmaChannels && at < list_stop; ++ch) {
        const DmaChannelDebug &c = state.ch[ch];
        if (!psx_append_whole(buffer, room, &at,
                    "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                    "\"remaining_words\":%u,\"cycles_accum\":%u}",
                    ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.remaining_words, c.cycles_accum))
            break;
    }
    // If this bracket fits, only the outer brace is still owed. If it is refused, `close` still
    // holds "]}" and ends the list and the object together, without the gpu_ot part.
    if (psx_append_whole(buffer, room, &at, "]")) {
        close = "}";
        // Goes in as one piece, limited by room and not by list_stop. When it is refused the reply
        // ends after the channels, still complete JSON, so a client has to accept a reply without
        // the gpu_ot keys.
        if (psx_append_whole(buffer, room, &at,
                   ",\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                   "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                   "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                   "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                   static_cast<unsigned long long>(ot.starts), static_cast<unsigned long long>(ot.starts_dropped),
                   static_cast<unsigned long long>(ot.completes), static_cast<unsigned long long>(ot.cancels),
                   ot.nodes_last, ot.nodes_max, ot.words_last, ot.words_max,
                   static_cast<unsigned long long>(ot.cycles_last), static_cast<unsigned long long>(ot.cycles_max),
                   static_cast<unsigned>(ot.active), static_cast<unsigned long long>(ot.reads_total),
                   static_cast<unsigned long long>(ot.reads_in_walk), ot.cancel_count, ot.initiator_pc)) {
            // The piece just written ends inside the open gpu_ot_cancels list, so both brackets
            // are owed again, even when no cancellation follows.
            close = kCloseList;
            append_cancels(buffer, room, list_stop, &at, ot);
        }
    }
    // The one append after the opening piece that may use the whole size; the two bytes held back
    // from room are spent here.
    psx_append_whole(buffer, size, &at, "%s", close);
    return at;
}

void handle_dma_state(int id, const char *)
{
    // No initial value is needed: the buffer is far above the 3-byte minimum, so the composer at
    // least writes the terminating zero. The returned length is not needed because the text is
    // sent as a string.
    char reply[kDmaReplyBytes];
    debug_dma_state_compose(id, reply, sizeof reply, kDmaListStop);
    debug_server_send_line(reply);
}

void handle_dma_hold_stats(int id, const char *)
{
    DmaHoldStats hold{};
    // Only the first of the two outputs is wanted, so null is passed for the second.
    dma_debug_get_gpu_hold(&hold, nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                          "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
                          id, static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(hold.count),
                          static_cast<unsigned long long>(hold.held_cycles), static_cast<unsigned long long>(hold.host_us),
                          static_cast<unsigned long long>(hold.words), static_cast<unsigned long long>(hold.steps),
                          static_cast<unsigned long long>(hold.exc_count),
                          static_cast<unsigned long long>(hold.exc_held_cycles),
                          static_cast<unsigned long long>(hold.exc_host_us));
}

// Shows the BIOS image this program describes beside a checksum of the one in memory. "match"
// compares the two 32-bit word sums only; crc32 and sha256 are copied from the image record and
// are not recomputed from memory, so they say nothing about the loaded bytes.
void handle_bios_info(int id, const char *)
{
    const PsxBiosImageInfo &image = psx_bios_image;
    // Fetched once, so that the printed sum and the one compared for "match" are the same value.
    const u32 loaded = memory_get_bios_checksum();
    // snprintf cuts the text at this size without an error, so a longer reply would lose its
    // closing brace. A null image_id or sha256 is replaced by an empty string because %s must not
    // be given a null pointer.
    char reply[kBiosReplyBytes];
    std::snprintf(reply, sizeof reply,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
                  "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
                  "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                  id, image.image_id ? image.image_id : "", image.sha256 ? image.sha256 : "", image.crc32, image.size,
                  image.bundled ? 1 : 0, image.kbless_ram_lo, image.kbless_ram_hi, image.kbless_rom_off,
                  image.shell_entry_phys, image.deliver_event_ret, image.image_wordsum, loaded,
                  loaded == image.image_wordsum ? 1 : 0);
    debug_server_send_line(reply);
}

void handle_cdrom_state(int id, const char *)
{
    // All fields but the two constant zeros come from this one snapshot, so position, pending
    // command and last sector belong to the same moment. That includes i_stat, which is taken from
    // the snapshot and not from the global.
    CdromDebugState s{};
    cdrom_debug_snapshot(&s);
    // The drive keeps no read holds: both counters are always 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
        "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
        "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,"
        "\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, static_cast<unsigned long long>(s.trace_seq), s.has_disc, s.index, s.stat, s.request, s.irq_enable, s.irq_flag,
        s.mode, s.param_count, s.response_read, s.response_count, s.sector_available ? 1 : 0, s.sector_read_pos,
        s.sector_size, s.reading, s.read_msf[0], s.read_msf[1], s.read_msf[2], s.read_cmd, s.read_delay, 0ULL, 0ULL,
        static_cast<unsigned long long>(s.int1_pended), static_cast<unsigned long long>(s.int1_lost),
        static_cast<unsigned>(s.int1_pending_now), static_cast<unsigned long long>(s.accel_consumer_waits),
        static_cast<unsigned long long>(s.accel_consumer_wait_cycles), static_cast<unsigned long long>(s.ring_starved),
        static_cast<unsigned long long>(s.ring_dropped), s.filter_file, s.filter_channel, s.muted, s.seek_min,
        s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, s.pending_delay, s.pending_phase, s.last_sector_lba,
        s.last_sector_size, s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw, s.i_stat);
}

void handle_mdec_state(int id, const char *)
{
    // The decoder's fields come from one snapshot. trace_total is the exception: it is asked for
    // separately while the reply is built.
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,\"decode_blocks\":%u,"
        "\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,"
        "\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth, m.output_signed,
        m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status, m.decode_macroblocks,
        m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end, m.dma_in_words, m.dma_out_words,
        m.dma_read_underflows, static_cast<unsigned long long>(mdec_debug_get_event_total()));
}

// Puts the movie skip settings beside live counters of the decoder, the XA stream, the CD
// interrupts and the pad, so that one request shows whether a movie is running and which settings
// apply to it.
void handle_fmv_state(int id, const char *)
{
    int auto_skip = 0, no_xa_hold = 0;
    u32 table = 0, movie_id = 0;
    // Points at text owned by the configuration side; it is only read here and not freed.
    const char *config_path = nullptr;
    debug_get_fmv_config(&auto_skip, &table, &movie_id, &no_xa_hold, &config_path);
    char path[kConfigPathBytes];
    // Backslashes and quotes in a path would break the JSON string, so C:\a has to go out as
    // C:\\a. A missing path is reported as the text "(null)", not as a JSON null.
    json_escape_string(path, sizeof path, config_path ? config_path : "(null)");
    MdecDebugState m{};
    // Supplies the macroblock and output word counts; the decode count comes from a call of its
    // own.
    mdec_debug_get_state(&m);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                          id, path, auto_skip, no_xa_hold, table, movie_id, mdec_get_decode_count(), m.decode_macroblocks,
                          m.dma_out_words, cdrom_xa_stream_active() ? 1 : 0,
                          static_cast<unsigned long long>(cdrom_get_dataready_fires()),
                          static_cast<unsigned long long>(g_cdrom_deliver_count), sio_get_pad_buttons());
}

} // extern "C"
