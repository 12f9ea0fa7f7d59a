// The reference-timing GPU service's one state instance, shared by its clock, its command intake
// and its persistent forms. Emulation thread only.
#pragma once

#include "core/psx_types.h"
#include "states/source_gpu_runtime.h"

namespace source_gpu {

constexpr u32 kClocksPerCycle = 103896; // GPU clocks per CPU cycle, 16.16 fixed point
constexpr u64 kStepSpacing = 128;       // longest gap between two GPU or DMA service steps
constexpr s32 kBudgetCap = 256;
constexpr u32 kFifoWords = 16;
constexpr u32 kQueueRoom = 32;

enum Phase : u32 { kIdle = 0, kQuadHalf = 2, kUpload = 4, kDownload = 8 };
enum Error : u32 { kNoError = 0, kUnsupported = 1, kOverflow = 2, kTimeReversed = 3 };
enum StepKind { kGpuDue = 1, kDmaDue = 2, kDmaWrite = 3, kFrameReturn = 4 };

struct ClockState {
    SourceRasterClock raster;
    u64 service_cycle;
    u64 gpu_due;
    u64 dma_due;
    u64 frame_request;
    u32 line0_seen;
    u32 frame_request_pending;
    u32 frame_returns;
};

struct CommandState {
    s32 budget;
    u32 queue[kQueueRoom];
    u32 queued;
    u32 phase;
    u32 last_command;
    u64 command_clock;
    s32 clip_x0, clip_y0, clip_x1, clip_y1;
    s32 offset_x, offset_y;
    u32 texpage;
    u32 texture_window;
    u32 mask_bits;
    u32 display_mode;
    u32 dma_direction;
    u32 interlace_draw_allowed;
    u32 skip_parity;
    u32 polygon_count;
    u32 quad_count;
    u32 polyline_active;
    u32 polyline_command;
    u32 polyline_colour;
    u32 polyline_vertex;
    u32 vertices[12];
    u32 transfer_words;
    SourceGpuDispatch dispatch;
    u32 error;
};

struct Service {
    ClockState clock;
    CommandState command;
    SourceRasterClock draw_raster;
    ClockState return_clock;
    CommandState return_command;
    SourceGpuDispatchSink sink;
};

extern Service g_service;

// Stops the run: "[source-gpu-service] <message> at <cycle>", status 2.
[[noreturn]] void fatal(const char *message);
u64 now();
// Cycles until the raster's current line phase ends (at least 1).
u64 phase_end(const SourceRasterClock &raster);
void advance_raster(SourceRasterClock &raster, u64 cycle, bool draw);
void schedule_again();
void take_return_copies();

// Command intake (source_gpu_commands.cpp).
void process_one(CommandState &c);
// Words the command at the head takes when decoded from its first word (A0h data not included):
// a polygon's first triangle 4 + 3 (gouraud + textured) - gouraud, a line 3 + gouraud, a rectangle
// 2 + textured + 1 when variable-sized.
constexpr u32 decoded_command_words(u32 op)
{
    const u32 gouraud = (op >> 4) & 1, textured = (op >> 2) & 1;
    if (op >= 0x20 && op <= 0x3F) return 4 + 3 * (gouraud + textured) - gouraud;
    if (op >= 0x40 && op <= 0x5F) return 3 + gouraud;
    if (op >= 0x60 && op <= 0x7F) return 2 + textured + (((op >> 3) & 3) == 0 ? 1 : 0);
    if (op == 0x80) return 4;
    return op == 0x02 || op == 0xA0 || op == 0xC0 ? 3 : 1;
}
struct CommandWordsTable {
    u8 words[256];
};
constexpr CommandWordsTable command_words_table()
{
    CommandWordsTable t{};
    for (u32 op = 0; op < 256; ++op) t.words[op] = (u8)decoded_command_words(op);
    return t;
}
inline constexpr CommandWordsTable kCommandWords = command_words_table();
// A table: GP0 intake asks for every word.
inline u32 head_command_words(u32 op) { return kCommandWords.words[op & 0xFF]; }
// Word count of the command starting at queue[index] for the admission walk, 0 while unknown.
u32 queued_command_words(const CommandState &c, u32 index);
u32 head_threshold(const CommandState &c);
inline bool interlaced_480(u32 mode) { return (mode & 0x24) == 0x24; }
inline s32 sign11(u32 value) { return (s32)(value << 21) >> 21; }

// Persistent forms (source_gpu_wire.cpp).
void raster_put(u8 *out, const SourceRasterClock &r);
void service_put(u8 *out, const ClockState &clock, const CommandState &command);
void clock_put(u8 *out, const ClockState &clock);

} // namespace source_gpu
