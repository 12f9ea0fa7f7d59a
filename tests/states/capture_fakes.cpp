// Linker-wrapped neighbours of the reference captures and the child runner (capture_fakes.h).
#include "tests/states/capture_fakes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/cpu_state.h"
#include "input/memcard.h"
#include "states/source_stateio_identity.h"

namespace capture_fakes {

// Stands in for the devices, save-state services and identities that the code under test reads:
// each wrapped function answers from the globals below, which a case sets beforehand. The two
// trace rings and their end counters have to move together, so entries go in through push_dma and
// push_cd and come out through the wraps as a ring pointer plus end counter. run_child runs a case
// in a forked process that starts with a copy of these globals. What the body changes there, such
// as the list of state saves, does not come back; the parent gets only the exit status, standard
// error and files.
DmaDebugState g_dma{};
std::vector<DmaTraceEntry> g_dma_ring(DMA_TRACE_ENTRIES);
// Counts the entries pushed so far and is not wrapped; push_dma masks it to find the slot.
u64 g_dma_end = 0;
std::vector<CdromTraceEntry> g_cd_ring(CDROM_TRACE_ENTRIES);
u64 g_cd_end = 0;
SpuGlobalState g_spu{};
std::vector<u8> g_mdec_part;
u32 g_read_penalty = 0;
u32 g_checkpoint_pc = 0x80010000;
bool g_state_save_ok = true;
std::vector<std::string> g_state_saves;
bool g_exe_ok = true, g_route_ok = true;
bool g_card_present[2] = {};
bool g_card_export_ok = true;
int g_disc_number = 0;
u32 g_route_consumed = 0;

void push_dma(DmaTraceEntry entry)
{
    entry.seq = g_dma_end;
    // The mask works as a remainder only while DMA_TRACE_ENTRIES is a power of two. Entry number
    // DMA_TRACE_ENTRIES then lands in slot 0 and replaces the oldest one.
    g_dma_ring[g_dma_end++ & (DMA_TRACE_ENTRIES - 1)] = entry;
}

void push_cd(CdromTraceEntry entry)
{
    entry.seq = g_cd_end;
    g_cd_ring[g_cd_end++ & (CDROM_TRACE_ENTRIES - 1)] = entry;
}

ChildRun run_child(const std::vector<std::string> &env, const std::string &err_path, const std::function<void()> &body)
{
    // Text still buffered at the fork would exist in both processes, and the child's own flush of
    // stdout would print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        // environ holds raw pointers into these strings, so they are copied in full before the
        // pointers are taken, and both containers stay alive until the child exits.
        static std::vector<std::string> kept;
        kept = env;
        static std::vector<char *> entries;
        for (std::string &entry : kept)
            entries.push_back(entry.data());
        // The environment array is read up to a null pointer.
        entries.push_back(nullptr);
        environ = entries.data();
        const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit status 97 tells a failed redirection apart from a body that ran to its end, which
        // gives 0.
        if (fd < 0 || ::dup2(fd, 2) < 0)
            ::_exit(97);
        body();
        // Capture files are not flushed here: a row must reach its file when it is written.
        std::fflush(stdout);
        ::_exit(0);
    }
    ChildRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by signal 6, for example, is reported as 134.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid, when the child has finished writing.
    std::ifstream in(err_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

} // namespace capture_fakes

using namespace capture_fakes;

extern "C" {

void __wrap_dma_debug_get_state(DmaDebugState *out) { *out = g_dma; }
u64 __wrap_dma_debug_get_trace(const DmaTraceEntry **ring)
{
    *ring = g_dma_ring.data();
    return g_dma_end;
}
u64 __wrap_cdrom_debug_get_trace(const CdromTraceEntry **ring)
{
    *ring = g_cd_ring.data();
    return g_cd_end;
}
void __wrap_spu_get_global_state(SpuGlobalState *out) { *out = g_spu; }
u64 __wrap_mdec_snapshot_bytes(void) { return g_mdec_part.size(); }
void __wrap_mdec_snapshot_write(u8 *out)
{
    // An empty vector may have a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (!g_mdec_part.empty())
        std::memcpy(out, g_mdec_part.data(), g_mdec_part.size());
}
u32 __wrap_dma_cpu_read_penalty(void) { return g_read_penalty; }
u32 __wrap_dirty_ram_checkpoint_pc(u32 pc) { return g_checkpoint_pc ? g_checkpoint_pc : pc; }

int __wrap_boot_state_save(CPUState *, u32 bios_id, u32 entry_pc, const char *path)
{
    // Recorded before the outcome is decided, so failed saves are listed too. Numbers are in
    // decimal: entry 0x80010000 appears as 2147549184.
    g_state_saves.push_back(std::to_string(bios_id) + ", " + std::to_string(entry_pc) + ", " + path);
    if (!g_state_save_ok)
        return 0;
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return 0;
    std::fputs(kStateBytes, f);
    // Buffered bytes may only meet a write error at the close, so its result decides success.
    return std::fclose(f) == 0;
}
void __wrap_savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc)
{
    *bios_checksum = 0x12345678;
    *entry_pc = 0x80010000;
}
int __wrap_savestate_disc_scope(void) { return g_disc_number; }
u32 __wrap_debug_server_input_route_consumed(void) { return g_route_consumed; }
int __wrap_memcard_is_present(int slot) { return slot >= 0 && slot < 2 && g_card_present[slot]; }
int __wrap_memcard_export_raw(int slot, u8 out[MEMCARD_IMAGE_BYTES])
{
    if (!g_card_export_ok || slot < 0 || slot > 1 || !g_card_present[slot])
        return -1;
    // Slot 0 is filled with 0x5A and slot 1 with 0x5B, so mixed-up cards show.
    std::memset(out, 0x5A + slot, MEMCARD_IMAGE_BYTES);
    return 0;
}

// Gives 64 copies of one digit, a different digit for each identity, or an empty string and 0 on
// failure.
static int fixed_hex(char out[SOURCE_STATEIO_HEX_SIZE], char digit, bool ok)
{
    if (!ok) {
        out[0] = '\0';
        return 0;
    }
    std::memset(out, digit, 64);
    out[64] = '\0';
    return 1;
}
int __wrap_source_stateio_exe_sha256(char out[SOURCE_STATEIO_HEX_SIZE]) { return fixed_hex(out, 'e', g_exe_ok); }
int __wrap_source_stateio_route_sha256(char out[SOURCE_STATEIO_HEX_SIZE]) { return fixed_hex(out, 'a', g_route_ok); }
int __wrap_source_stateio_config_digest_hex(char out[SOURCE_STATEIO_HEX_SIZE]) { return fixed_hex(out, 'c', true); }

} // extern "C"
