/* The state sections of devices and services whose owners keep them outside this folder and have
 * not published them in their own headers yet (the GPU's is gpu/gpu_snapshot.h, the MDEC's
 * media/mdec_snapshot.h): the SPU, CD-audio path, CD-ROM drive, serial port, the mod snapshot
 * registry and the reference-timing wires. Each group moves to its owner's header when the owner
 * builds it. Writers fill exactly the size they announce; validators and readers answer 1 when
 * they accept the payload. Plain C. */
#ifndef PSX_BOOT_STATE_SECTIONS_H
#define PSX_BOOT_STATE_SECTIONS_H

#include <stddef.h>

#include "core/psx_types.h"
#include "gpu/gpu_snapshot.h"
#include "input/sio.h"
#include "media/mdec_snapshot.h"
#include "mods/mod_snapshot.h"

PSX_EXTERN_C_BEGIN

u32 spu_snapshot_bytes(void);
void spu_snapshot_write(u8 *out);
int spu_snapshot_validate(const u8 *payload, u32 length);
int spu_snapshot_read(const u8 *payload, u32 length);

/* 4 + 4 x the buffered CD-audio frames. */
u32 spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(u8 *out);
int spu_cd_snapshot_validate(const u8 *payload, u32 length);
int spu_cd_snapshot_read(const u8 *payload, u32 length);

u32 cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(u8 *out);
int cdrom_snapshot_validate(const u8 *payload, u32 length);
int cdrom_snapshot_read(const u8 *payload, u32 length);



/* Reference timing: the raster records (80 bytes each), the GPU service (384 bytes), the root
 * counters (60 bytes) and the DMA model. */
#define PSX_RASTER_RECORD_BYTES 80u
#define PSX_SOURCE_GPU_RASTER_WIRE_BYTES 160u
#define PSX_SOURCE_GPU_SERVICE_WIRE_BYTES 384u
#define PSX_TIMERS_SOURCE_WIRE_BYTES 60u
void interrupts_raster_wire_write(u8 *out);
int interrupts_raster_wire_read(const u8 *payload, u32 length);
void interrupts_note_state_load(int raster_present);
void source_gpu_raster_wire_write(u8 *out);
int source_gpu_raster_wire_read(const u8 *payload, u32 length);
void source_gpu_service_wire_write(u8 *out);
int source_gpu_service_wire_read(const u8 *payload, u32 length);
void source_gpu_runtime_rederive_returns(void);
int timers_source_active(void);
void timers_source_wire_write(u8 *out);
int timers_source_wire_read(const u8 *payload, u32 length);
int dma_src_active(void);
u32 dma_src_wire_bytes(void);
void dma_src_wire_write(u8 *out);
int dma_src_wire_read(const u8 *payload, u32 length);

PSX_EXTERN_C_END

#endif
