/* State digests: CRC-32s over parts of the whole machine, which peers compare to see that their
 * emulations still run in step, the rollback self-check compares between re-simulations, and the
 * replay recorder logs. Each hashes a device's save-state section as the device writes it, or a raw
 * memory, and leaves the machine as it was.
 *
 * Every CRC is the standard CRC-32 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
 * complement), and "the CRC of A then B" is one running CRC over the bytes of A followed by those of
 * B. Integers are hashed as their little-endian bytes. The digests marked "complement" answer the
 * complement of that standard CRC, that is the running register without its final complement:
 * ~crc32_compute(bytes) == crc32_update(0xFFFFFFFF, bytes) == ~crc32(0, bytes) of zlib. Peers and
 * replays compare these values across builds, so this reading is fixed.
 *
 * The device sections are written into scratch buffers that only grow (CD-ROM, GPU, one shared by
 * the SPU, MDEC, DMA and the whole-section SIO fallback, SIO digest, SIO parts); a buffer that
 * cannot grow makes every digest that needed it 0 for that call. Once the buffers have reached the
 * sections' sizes no digest allocates. Emulation thread only: the buffers are shared statics.
 * Plain C. */
#ifndef NETPLAY_STATE_DIGEST_H
#define NETPLAY_STATE_DIGEST_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct NetplayCoreDigestParts {
    /* The 32 general registers, PC, HI, LO, SR, CAUSE, EPC, the 32 GTE data and 32 GTE control
     * registers, as stored (callers that must not depend on the PC hash a copy with PC 0). */
    u32 cpu;
    /* The 64-bit cycle count, I_STAT, I_MASK, the cycles since VBlank, the 4,096-byte cache tags. */
    u32 irq;
    /* The root counters in the snapshot's argument order: counts and targets as 2 bytes each, modes,
     * phases and remainders as 4 (48 bytes). */
    u32 timers;
    /* RAM's first 16 bytes as the low-RAM view shows them, then RAM from byte 16; 0 without RAM. */
    u32 ram;
    /* The dirty-page bitmap word by word; 0 without words. */
    u32 dirty;
    /* The title's own state digest when the active netplay profile has one, else 0. */
    u32 title;
    /* The CRC of the five words above (cpu to dirty), then title when the profile has one. */
    u32 core;
} NetplayCoreDigestParts;

/* The CRCs of the five consecutive parts of the serial port's section, cut where
 * sio_snapshot_section_ends says; the self-check calls the first four "sioR", "sioP", "sioM" and
 * "sioT" and leaves the fifth out. */
typedef struct NetplaySioDigestParts {
    u32 parts[5];
} NetplaySioDigestParts;

/* Fills the record, all zero first; stays zero for a null CPU state. */
void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out);
/* The core word of the record; 0 for a null CPU state. */
u32 netplay_core_digest(const CPUState *cpu);

/* Complement: the GPU section with its deferred-present helpers zeroed, then the 1 MiB VRAM; a
 * missing section or VRAM is skipped. */
u32 netplay_av_digest(void);
/* The CRC of the SPU section (0 when empty). */
u32 netplay_spu_regs_digest(void);
/* Complement: the SPU section's CRC, then SPU RAM (skipped when absent, or when
 * PSX_RB_SPU_DIG_REGS_ONLY is exactly "1"). */
u32 netplay_spu_digest(void);
/* The CRC of the MDEC section (0 when empty). */
u32 netplay_mdec_digest(void);
/* Complement: the SPU digest, then the MDEC section's CRC. */
u32 netplay_aux_digest(void);
/* The CRC of the CD-ROM section (0 when empty). */
u32 netplay_cdrom_digest(void);
/* The CRC of the 1 KiB scratchpad (0 without one). */
u32 netplay_spad_digest(void);
/* The CRC of the DMA section (0 when empty). */
u32 netplay_dma_digest(void);
/* The CRC of the SIO section up to the end of its fourth part; the whole section when the reported
 * ends do not fit it (the fifth is not the size, or the fourth lies beyond it). */
u32 netplay_sio_digest(void);
/* Zeroes the record, then, when the section exists, its fifth end is its size and the ends never
 * decrease, fills the five part CRCs. */
void netplay_sio_digest_parts(NetplaySioDigestParts *out);
/* Complement: the aux, CD-ROM, scratchpad, DMA and SIO digests, in that order. */
u32 netplay_baseline_ext_digest(void);
/* Complement: the core digest, then the CD-ROM digest; 0 for a null CPU state. */
u32 netplay_master_digest(const CPUState *cpu);

/* Forgets the cached PSX_RB_SPU_DIG_REGS_ONLY switch (so its notice may be printed again) and
 * releases the scratch buffers. */
void netplay_state_digest_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
