/* What the running machine feeds the debug server once per frame and per dispatch: the frame
 * recorder with its frame history, display ring and fingerprint ring, the one-shot dispatch break
 * and the cycle watch, and the save-state-loaded notice. Commands read and arm the state kept here.
 * Plain C. */
#ifndef PSX_DEBUG_RUNTIME_H
#define PSX_DEBUG_RUNTIME_H

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "gpu/gpu.h"

PSX_EXTERN_C_BEGIN

/* GPR 29 of the registered CPU, or 0 when none is registered (GPR 31: debug_guest_ra). */
u32 debug_guest_sp(void);

/* ---- Frame recorder ---- */
#define PSX_SNAPSHOT_SLOTS 4
#define PSX_SNAPSHOT_BYTES 128

/* One frame of the frame history (a slot of g_debug_rings.frame_history, frame mod 36,000). */
typedef struct PsxFrameRecord {
    u32 frame;
    s32 verify; /* -1 when recorded */
    u32 reserved0;
    u32 gpr[32];
    u32 hi, lo;
    u32 sr, cause, epc;
    u32 i_stat, i_mask;
    u16 display_x, display_y, display_w, display_h;
    u8 display_off;
    u16 pad; /* port-1 buttons, active low */
    u16 sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total_dispatches;
    u8 reserved1[32];
    char last_function[32];
    u32 snapshot_address[PSX_SNAPSHOT_SLOTS];
    u8 snapshot[PSX_SNAPSHOT_SLOTS][PSX_SNAPSHOT_BYTES];
    u8 reserved2[128];
} PsxFrameRecord;

/* Records the frame s_frame_count is about to finish; the caller then advances s_frame_count.
 * Nothing without a frame history (server never started) or a registered CPU. */
void debug_server_record_frame(void);
/* 1 and the record of that frame while its slot still holds it. */
int debug_frame_record_get(u64 frame, PsxFrameRecord *out);

/* Memory-snapshot slots: 128 guest bytes from each active slot's address are kept per frame. */
void debug_snapshot_slot_set(int slot, int active, u32 address);
/* The slot's switch and address (0 and 0 for a slot outside 0..3). */
void debug_snapshot_slot_get(int slot, int *active, u32 *address);

/* ---- Display ring: the displayed picture's VRAM of each of the last 64 frames ---- */
#define PSX_DISPLAY_RING_SLOTS 64u
#define PSX_DISPLAY_RING_VRAM_BYTES 1048576u

typedef struct PsxDisplaySlot {
    u64 frame;
    int valid;
    GpuDisplayInfo info;
    const u16 *vram; /* 1024 x 512 words; null until the ring has started */
} PsxDisplaySlot;

/* Slot index & 63 (a copy; vram points into the ring). A frozen capture (debug/capture_mark.h) stops the ring. */
void debug_display_slot_get(u32 index, PsxDisplaySlot *out);
/* A client asks for display history: the ring starts now (unless PSX_DISPLAY_RING=0 or its 64 MiB
 * cannot be had) and records every frame from the next one on; before, no frame is copied. Answers
 * 1 when the ring had already started. */
int debug_display_ring_start(void);

/* ---- Frame fingerprints ---- */
#define PSX_FP_RING_ENTRIES 32768u
#define PSX_FP_WORDS 8

typedef struct PsxFrameFingerprint {
    u64 words[PSX_FP_WORDS];
    u64 count;
} PsxFrameFingerprint;

typedef struct PsxFingerprintEntry {
    u32 frame_plus_one;
    u64 words[PSX_FP_WORDS];
    u64 count;
    u64 cycle;
} PsxFingerprintEntry;

extern PsxFrameFingerprint s_fp;
extern PsxFingerprintEntry s_fp_ring[PSX_FP_RING_ENTRIES];
extern u32 s_fp_head;
extern u64 s_fp_total;
/* Arms a fingerprint reset at the next save-state load. */
extern int s_fp_reset_on_load;

/* ---- Dispatch break and cycle watch (g_cyc_watch, debug/debug_startup.h) ---- */
typedef struct PsxDirtyBreak {
    int active;
    u32 lo, hi; /* [lo, hi), full guest addresses */
    u64 hits;
    u32 target, ra, a0, a1, a2, a3, sp;
    u64 frame;
} PsxDirtyBreak;

extern PsxDirtyBreak g_dirty_break;

/* Arms the one-shot break over [lo, hi), clearing the last capture (the hit count stays). */
void debug_dirty_break_arm(u32 lo, u32 hi);
/* Runs the cycle watch, then tests the break: 1 when this dispatch hit it (the guest is not held). */
u32 debug_server_dirty_break_maybe_pause(u32 target, CPUState *cpu);

/* After a save state was loaded: a command route waiting for the load restarts; 1 when the
 * fingerprint state was reset. */
int debug_server_note_savestate_loaded(void);

/* No client connection outlives its request: no watchpoint can report and none is connected. */
int debug_server_check_watchpoints(void);
int debug_server_is_connected(void);

/* Back to the state of a fresh process (PSX_DISPLAY_RING is read again on the next frame). */
void debug_runtime_reset(void);

PSX_EXTERN_C_END

#endif
