// Plug-ins acting on the console itself: guest calls, RAM writes, resident CD data, the SPU's mod
// facilities and image loads into VRAM. Guest code may leave a guest call by longjmp (a context
// switch, a state restore, an exception return), so the frames that run it hold plain data only.
#include "mods/mod_guest_services.h"

#include <cstddef>
#include <cstring>

#include "core/dma.h"
#include "core/interrupt_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"
#include "exec/psx_bios_backend.h"
#include "gpu/gpu.h"
#include "media/spu.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime.h"

namespace {

constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kHighestGuestAddress = 0xBFFFFFFFu;
constexpr u32 kSectorBytes = 2048;
// The most sectors whose byte count still fits in 32 bits: 0x1FFFFF x 2,048 is 0xFFFFF800, while
// one more would wrap to 0.
constexpr u32 kMostResidentSectors = 0x1FFFFF;
constexpr int kRegV0 = 2;
constexpr int kRegA0 = 4;
constexpr int kRegRa = 31;

constexpr u32 kSpuTransferAddress = 0x1F801DA6u;
constexpr u32 kSpuControl = 0x1F801DAAu;
constexpr u16 kSpuTransferModeMask = 0x0030u;
constexpr u16 kSpuTransferDmaWrite = 0x0020u;
constexpr u32 kSpuRamLast = 0x7FFFFu;
constexpr u32 kSpuUploadMost = 0x80000u;

constexpr u32 kGp1DmaOff = 0x04000000u;
constexpr u32 kGp1DmaCpuToGp0 = 0x04000002u;
constexpr u32 kGp0ClearTextureCache = 0x01000000u;
constexpr u32 kGp0CopyToVram = 0xA0000000u;
// The console's image-load call hands transfers of this many halfwords or more to DMA.
constexpr u32 kLoadImageDmaHalfwords = 32;

bool host_output_scope() { return psx_mod_host_output_scope() != 0; }

// The range lies inside guest RAM (its physical address, the low 29 bits, below the RAM size).
bool inside_guest_ram(u32 address, u32 length)
{
    if (address > kHighestGuestAddress)
        return false;
    const u32 phys = address & kLow29;
    // Compares the length with the room left instead of adding it to the address, which could
    // wrap. In 2 MiB of RAM, 0x801FFFFC leaves room for 4 bytes. A length of 0 passes at any
    // address inside RAM.
    return phys < g_psx_ram_size && length <= g_psx_ram_size - phys;
}

// What psx_mod_call_guest keeps across a call. It stays plain data because a longjmp out of the
// guest code would skip a destructor.
struct GuestRegisters {
    u32 gpr[32];
    u32 pc;
    u32 hi;
    u32 lo;
};

// The CPU's timing bookkeeping that an uncharged call must not leave behind: the tail of CPUState
// from muldiv_ready_cycle on, kept and put back whole, so that a timing field added there is saved
// too. The size is pinned: a field added to the tail must be timing (or go above it), and whoever
// adds it sees this copy.
constexpr std::size_t kTimingOffset = offsetof(CPUState, muldiv_ready_cycle);
struct GuestTiming {
    unsigned char bytes[sizeof(CPUState) - kTimingOffset];
};
// Two u64 ready cycles (16), load_absorb[33] and three u8 (36), four u32 (16), padded to 8.
static_assert(sizeof(GuestTiming) == 72, "CPUState's timing tail changed: check that the new field is timing");

void save_registers(const CPUState *cpu, GuestRegisters *out)
{
    std::memcpy(out->gpr, cpu->gpr, sizeof out->gpr);
    out->pc = cpu->pc;
    out->hi = cpu->hi;
    out->lo = cpu->lo;
}

void restore_registers(CPUState *cpu, const GuestRegisters *saved)
{
    std::memcpy(cpu->gpr, saved->gpr, sizeof saved->gpr);
    cpu->pc = saved->pc;
    cpu->hi = saved->hi;
    cpu->lo = saved->lo;
}

void save_timing(const CPUState *cpu, GuestTiming *out)
{
    std::memcpy(out->bytes, reinterpret_cast<const unsigned char *>(cpu) + kTimingOffset, sizeof out->bytes);
}

void restore_timing(CPUState *cpu, const GuestTiming *saved)
{
    std::memcpy(reinterpret_cast<unsigned char *>(cpu) + kTimingOffset, saved->bytes, sizeof saved->bytes);
}

// Lives on the stack of psx_mod_resident_cd_read and only borrows the plug-in's sectors, so the
// drive must be done with it when its call returns.
struct ResidentCopy {
    u32 destination;
    const u8 *sectors;
    u32 lba;
    u32 count;
};

// The drive's callback: all sectors into guest RAM, as its DMA would have brought them.
int resident_cd_copy(void *context)
{
    const ResidentCopy *copy = static_cast<const ResidentCopy *>(context);
    if (host_output_scope())
        return 0;
    return dma_host_cdrom_write(copy->destination, copy->sectors, copy->count * kSectorBytes,
                                static_cast<s32>(copy->lba));
}

void set_spu_transfer_mode(u16 mode)
{
    // Read, changed and written back so that only the two transfer-mode bits move: 0xC010 with
    // mode 0x0020 becomes 0xC020.
    const u16 control = spu_ctrl_read();
    spu_write(kSpuControl, static_cast<u16>((control & ~kSpuTransferModeMask) | mode));
}

} // namespace

extern "C" {

u32 psx_mod_call_guest(CPUState *cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3)
{
    if (!cpu || host_output_scope())
        return 0;
    GuestRegisters saved;
    // Taken before ra and the arguments are overwritten, so the restore also brings back the
    // caller's own values of those.
    save_registers(cpu, &saved);
    cpu->gpr[kRegRa] = return_address;
    cpu->gpr[kRegA0] = a0;
    cpu->gpr[kRegA0 + 1] = a1;
    cpu->gpr[kRegA0 + 2] = a2;
    cpu->gpr[kRegA0 + 3] = a3;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, return_address);
    // The result has to be read first, because the restore puts the caller's v0 back over it.
    const u32 v0 = cpu->gpr[kRegV0];
    restore_registers(cpu, &saved);
    psx_snapshot_host_call_end();
    return v0;
}

u32 psx_mod_call_guest_uncharged_counted(CPUState *cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2,
                                         u32 a3, u32 budget, int *charged, u64 *cycles)
{
    if (charged)
        *charged = 0;
    if (cycles)
        *cycles = 0;
    if (!cpu || host_output_scope())
        return 0;
    GuestTiming timing;
    // Saved before the freeze begins, so that it holds the timing the caller had.
    save_timing(cpu, &timing);
    PsxCycleFreezeState freeze;
    const int frozen = psx_cycle_uncharged_begin(&freeze, budget);
    const u32 v0 = psx_mod_call_guest(cpu, function, return_address, a0, a1, a2, a3);
    // No freeze of its own was started, so there is none to end: the enclosing call owns it, and
    // both outputs keep the zeros set above.
    if (!frozen)
        return v0;
    // Read before the freeze is ended below.
    const u64 used = psx_cycle_uncharged_counted();
    const int held = psx_cycle_uncharged_end(&freeze);
    // With the freeze still held, the call must cost nothing, so the timing fields go back. After
    // a thaw the time has really passed; the fields stay as the guest code left them and *charged
    // becomes 1.
    if (held)
        restore_timing(cpu, &timing);
    if (charged)
        *charged = held ? 0 : 1;
    if (cycles)
        *cycles = used;
    return v0;
}

u32 psx_mod_call_guest_uncharged(CPUState *cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *charged)
{
    return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, budget, charged,
                                                nullptr);
}

int psx_mod_host_write_ram(u32 address, const void *bytes, u32 length)
{
    // A null source is accepted only with length 0, which writes nothing and answers 1. The whole
    // range is checked first, so a refused call has stored nothing.
    if (host_output_scope() || (!bytes && length) || !inside_guest_ram(address, length))
        return 0;
    const u8 *data = static_cast<const u8 *>(bytes);
    // Six bytes to 0x80010003 go out as one byte at 0x80010003, one word at 0x80010004 and one
    // byte at 0x80010008.
    u32 done = 0;
    for (; done < length && ((address + done) & 3u); ++done)
        psx_host_write_byte(address + done, data[done]);
    for (; length - done >= 4; done += 4) {
        // Put together byte by byte in the guest's little-endian order, so the plug-in's buffer
        // needs no alignment.
        const u32 word = static_cast<u32>(data[done]) | static_cast<u32>(data[done + 1]) << 8 |
                         static_cast<u32>(data[done + 2]) << 16 | static_cast<u32>(data[done + 3]) << 24;
        psx_host_write_word(address + done, word);
    }
    for (; done < length; ++done)
        psx_host_write_byte(address + done, data[done]);
    return 1;
}

// Passes its arguments on as they are; whether the transfer happens is the answer of
// dma_host_cdrom_write.
int psx_mod_dma_write_ram(u32 address, const void *bytes, u32 length, int lba)
{
    if (host_output_scope())
        return 0;
    return dma_host_cdrom_write(address, static_cast<const u8 *>(bytes), length, lba);
}

int psx_mod_resident_cd_read(u32 destination, const void *sectors, u32 lba, u32 count)
{
    if (count == 0 || count > kMostResidentSectors || !sectors || (destination & 3u) || host_output_scope())
        return 0;
    ResidentCopy copy = {destination, static_cast<const u8 *>(sectors), lba, count};
    // The start of the final sector, which the drive gets apart from the copy callback: with count
    // 3 it lies 4,096 bytes in. The product is formed in 64 bits.
    const u8 *last = copy.sectors + static_cast<u64>(count - 1) * kSectorBytes;
    // The copy into guest RAM happens only if the drive calls resident_cd_copy, so the checks
    // above alone move no data.
    return cdrom_resident_complete_read(lba, count, last, resident_cd_copy, &copy) ? 1 : 0;
}

int psx_mod_resident_cd_sector(u32 lba, const void *sector)
{
    if (!sector || host_output_scope())
        return 0;
    return cdrom_resident_feed_sector(lba, static_cast<const u8 *>(sector)) ? 1 : 0;
}

int psx_mod_spu_sample_bank(u32 bank, const void *bytes, u32 length)
{
    if (host_output_scope())
        return 0;
    return spu_register_sample_bank(bank, bytes, length) ? 1 : 0;
}

// Only reads a counter, so unlike the calls that change the SPU it also answers inside a
// host-output hook.
u32 psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }

int psx_mod_spu_bind_voice_bank(u32 voice, u32 bank)
{
    if (host_output_scope())
        return 0;
    return spu_bind_next_voice_bank(voice, bank) ? 1 : 0;
}

int psx_mod_spu_private_voice_play(u32 voice, u32 bank, const u16 *registers, u32 mode)
{
    if (!registers || host_output_scope())
        return 0;
    return spu_private_voice_play(voice, bank, registers, mode) ? 1 : 0;
}

void psx_mod_spu_private_voice_stop(u32 mask)
{
    if (!host_output_scope())
        spu_private_voice_stop(mask);
}

int psx_mod_spu_private_voice_volume(u32 voice, u16 left, u16 right)
{
    if (host_output_scope())
        return 0;
    return spu_private_voice_volume(voice, left, right) ? 1 : 0;
}

u32 psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(u32 spu_address, u32 guest_address, u32 count, int stop)
{
    if (host_output_scope() || (spu_address & 7u) || spu_address > kSpuRamLast || (guest_address & 3u) ||
        (count & 3u) || count > kSpuUploadMost || !inside_guest_ram(guest_address, count))
        return 0;
    // The register counts in units of 8 bytes, which is why the address must be a multiple of 8:
    // 0x1000 is written as 0x200. It is set before the transfer mode, and both come before the
    // data.
    spu_write(kSpuTransferAddress, spu_address / 8);
    set_spu_transfer_mode(kSpuTransferDmaWrite);
    for (u32 offset = 0; offset < count; offset += 4)
        spu_dma_write(psx_mod_read_word(guest_address + offset));
    // Without stop the SPU is left in DMA-write mode after the last word.
    if (stop)
        set_spu_transfer_mode(0);
    return 1;
}

int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 address)
{
    // These bounds also keep the sizes below small: 1,024 x 512 is 524,288 halfwords or 1 MiB, so
    // neither product can overflow.
    if (host_output_scope() || width < 1 || width > 1024 || height < 1 || height > 512 || x >= 1024 || y >= 512 ||
        (address & 3u))
        return 0;
    const u32 halfwords = width * height;
    // Two pixels travel in one word and an odd count is rounded up: 3 x 3 is 9 halfwords, so 5
    // words. All 20 bytes must lie in guest RAM, the unused last halfword included.
    const u32 words = (halfwords + 1) / 2;
    if (!inside_guest_ram(address, words * 4))
        return 0;
    // The GPU is told where the data comes from ahead of the command words, and again in the loop
    // for each data word.
    gpu_set_gp0_source(address);
    gpu_write_gp1(kGp1DmaOff);
    gpu_write_gp0(kGp0ClearTextureCache);
    gpu_write_gp0(kGp0CopyToVram);
    // The corner and then the size follow the copy command, each with the vertical part in the
    // upper half: x 320, y 256 gives 0x01000140.
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(width | height << 16);
    // The GPU now expects exactly this many words. With fewer it would take the next command for
    // pixels, and with more it would take pixels for commands.
    for (u32 i = 0; i < words; ++i) {
        const u32 source = address + i * 4;
        gpu_set_gp0_source(source);
        gpu_write_gp0(psx_mod_read_word(source));
    }
    // All words went through GP0 above; only the DMA direction left behind depends on the size.
    // The + 1 allows for the rounding to whole words: 31 halfwords fill 16 words and pass, 30 fill
    // 15 and do not.
    if (halfwords + 1 >= kLoadImageDmaHalfwords)
        gpu_write_gp1(kGp1DmaCpuToGp0);
    return 1;
}

} // extern "C"
