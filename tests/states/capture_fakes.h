// The devices, interpreter, save-state services and identities the reference captures read,
// answered by the cases through linker wraps (capture_fakes.cpp), and a runner of each case in a
// forked child with an environment of its own: the captures read their settings once per process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/dma.h"
#include "disc/cdrom.h"
#include "media/spu.h"

namespace capture_fakes {

extern DmaDebugState g_dma;
extern std::vector<DmaTraceEntry> g_dma_ring; // DMA_TRACE_ENTRIES entries
extern u64 g_dma_end;
extern std::vector<CdromTraceEntry> g_cd_ring; // CDROM_TRACE_ENTRIES entries
extern u64 g_cd_end;
extern SpuGlobalState g_spu;
extern std::vector<u8> g_mdec_part;
extern u32 g_read_penalty;
extern u32 g_checkpoint_pc; // 0: no resumable checkpoint
extern bool g_state_save_ok;
extern std::vector<std::string> g_state_saves; // "bios, entry, path" of every state save
extern bool g_exe_ok, g_route_ok;
extern bool g_card_present[2];
extern bool g_card_export_ok;
extern int g_disc_number;
// The route frames the debug server reports as consumed.
extern u32 g_route_consumed;

// What the state save writes to its path.
constexpr char kStateBytes[] = "tas state bytes\n";

// Appends entries to the fake DMA and CD trace rings, each with its own sequence number.
void push_dma(DmaTraceEntry entry);
void push_cd(CdromTraceEntry entry);

struct ChildRun {
    int status = -1;  // exit status, or 128 + signal
    std::string err;  // what the child wrote to standard error
};
// Runs body in a forked child whose environment is exactly env; stderr goes to err_path.
ChildRun run_child(const std::vector<std::string> &env, const std::string &err_path, const std::function<void()> &body);

} // namespace capture_fakes
