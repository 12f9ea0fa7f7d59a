/* The whole-machine state blob: a 36-byte header and numbered sections holding the CPU, RAM and
 * every device. Save-state slots, in-memory save states, the rewind ring and the one-shot
 * boot-state capture all go through it. All numbers in a blob are little-endian. Plain C. */
#ifndef PSX_BOOT_STATE_H
#define PSX_BOOT_STATE_H

#include <stddef.h>

#include "core/cpu_state.h"
#include "exec/overlay_abi.h"

PSX_EXTERN_C_BEGIN

#define BOOT_STATE_MAGIC 0x50535842u /* "BXSP" */
#define BOOT_STATE_VERSION 17u
#define BOOT_STATE_VERSION_MOD_SNAPSHOT 18u
#define BOOT_STATE_ABI_TAG 37u
#define BOOT_STATE_CODEGEN_VERSION 19u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEADER_BYTES 16u
/* Largest blob read, and largest total of inflated sections in one blob. */
#define BOOT_STATE_MAX_BYTES 67108864u
/* Build constants: the translated code a blob was made with, and two terms of the layout cookie.
 * The code hash is the one compiled overlays carry and overlay_codegen_hash.h names beside the
 * program, so the launcher's "made by this build" check and the loader agree. Earlier builds wrote a
 * constant of their own; their states stay loadable and count as this build's. */
#define BOOT_STATE_CODEGEN_HASH PSX_OVERLAY_CODEGEN_HASH
#define BOOT_STATE_LEGACY_CODEGEN_HASH 0x5146C0DEu
#define BOOT_STATE_RAM_TAG 0x08A4B1E5u
#define BOOT_STATE_BASE_TAG 0x51F30017u

/* Whether a blob's code hash is this build's, or the one earlier builds wrote. */
static inline int boot_state_codegen_hash_is_ours(u32 hash)
{
    return hash == BOOT_STATE_CODEGEN_HASH || hash == BOOT_STATE_LEGACY_CODEGEN_HASH;
}

/* Section ids. 20 and 25 are never used (a blob carrying them is refused). */
enum {
    BS_SEC_CPU = 1,
    BS_SEC_RAM = 2,
    BS_SEC_SCRATCHPAD = 3,
    BS_SEC_IRQ = 4,
    BS_SEC_TIMERS = 5,
    BS_SEC_CYCLES = 6,
    BS_SEC_GPU = 7,
    BS_SEC_VRAM = 8,
    BS_SEC_SPU = 9,
    BS_SEC_SPU_RAM = 10,
    BS_SEC_CDROM = 11,
    BS_SEC_DMA = 12,
    BS_SEC_SIO = 13,
    BS_SEC_DIRTY_BITMAP = 14,
    BS_SEC_MDEC = 15,
    BS_SEC_ICACHE = 16,
    BS_SEC_MOD_MEMORY = 17,
    BS_SEC_GAME_STARTED = 18,
    BS_SEC_CYCLE_SCALE = 19,
    BS_SEC_SPU_CD = 21,
    BS_SEC_MOD_SNAPSHOT = 22,
    BS_SEC_CHECKPOINT = 23,
    BS_SEC_SCHEDULER = 24,
    BS_SEC_MEMCTL = 26,
    BS_SEC_RASTER = 27,
    BS_SEC_SOURCE_GPU = 28,
    BS_SEC_TIMERS_SOURCE = 29,
    BS_SEC_DMA_SOURCE = 30,
    BS_SEC_IRQ_TIMING = 31,
    BS_SEC_DISC = 32,
};

#define BS_SEC_CPU_BYTES 592u

typedef struct BootStateHeader {
    u32 magic;
    u32 version;
    u32 bios_id;
    u32 entry_pc;
    u32 codegen_hash;
    u32 abi_tag;
    u32 codegen_version;
    u32 section_count;
    u32 layout_cookie;
} BootStateHeader;

/* Decides whether a loaded state may resume at its restored pc (nonzero accepts). */
typedef int (*BootStateAcceptFn)(u32 resume_pc);

/* Writers: 1 on success, 0 on failure. A failed save may leave a partial buffer for the caller to
 * discard (heap buffers are freed here and the out pointer left null). */
int boot_state_save(CPUState *cpu, u32 bios_id, u32 entry_pc, const char *path);
/* Why the last boot_state_save that failed did (the file system's error text when the file could
 * not be written); "" after one that worked. */
const char *boot_state_save_error(void);
int boot_state_save_buffer(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **out, size_t *out_len);
int boot_state_save_buffer_raw(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **out, size_t *out_len);
/* Raw blob into a buffer kept from one capture to the next (both null/0 or both set). */
int boot_state_capture_raw(CPUState *cpu, u32 bios_id, u32 entry_pc, u8 **buffer, size_t *capacity,
                           size_t *out_len);

/* Header acceptance; reasons joined by "," into reason (when given). 1 when acceptable. */
int boot_state_check_buffer(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, char *reason,
                            size_t reason_size);

int boot_state_load_buffer(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu);
int boot_state_load_buffer_checked(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu,
                                   BootStateAcceptFn accept);
/* As boot_state_load_buffer, without telling the mod observers. */
int boot_state_load_buffer_quiet(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu);
/* Puts back the machine a caller captured before a load that was then refused: as
 * boot_state_load_buffer_quiet, but its line says that the machine was rolled back, not loaded. */
int boot_state_roll_back(const u8 *blob, size_t len, u32 bios_id, u32 entry_pc, CPUState *cpu);
int boot_state_load(const char *path, u32 bios_id, u32 entry_pc, CPUState *cpu);
int boot_state_load_checked(const char *path, u32 bios_id, u32 entry_pc, CPUState *cpu, BootStateAcceptFn accept);

/* The CPU section's pc without applying anything. */
int boot_state_peek_cpu_pc_buffer(const u8 *blob, size_t len, u32 *out_pc);
int boot_state_peek_cpu_pc(const char *path, u32 *out_pc);

/* The one-shot capture at the game-start mark. */
void boot_state_set_capture(const char *path, u32 bios_id, u32 entry_pc);
void boot_state_trigger_capture(CPUState *cpu);

/* Raw-capture VRAM mirror diagnostics. */
int boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

/* The running layout cookie (what a blob written now carries). */
u32 boot_state_layout_cookie(void);

/* The disc in the drive as the session identified it: its boot serial (at most 15 printable
 * characters) and its identification digest (64 lower-case hexadecimal digits). Blobs written from
 * now on carry both in section 32, and a blob whose section names another serial or another digest
 * is refused before anything is applied; a text empty on either side is not compared, and a blob
 * without the section (written before it existed) is not checked. A text of any other form counts
 * as empty; null or empty for both: no disc is known and the section is not written. */
#define BOOT_STATE_DISC_SERIAL_BYTES 16u
#define BOOT_STATE_DISC_DIGEST_CHARS 64u
void boot_state_set_disc(const char *serial, const char *digest);
const char *boot_state_disc_serial(void);
const char *boot_state_disc_digest(void);

/* Why the last load was refused, in words for the player (plain ASCII): "saved with another
 * BIOS", "saved on another disc (SLUS-12345)", "the file is damaged (...)". Empty after a load
 * that went through. */
const char *boot_state_refusal_reason(void);

PSX_EXTERN_C_END

#endif
