/* What plug-ins call to act on the console itself: guest function calls with their time charged or
 * not, RAM writes as host stores or as the drive's DMA, resident CD data, the SPU's mod facilities,
 * image loads into VRAM, and mod texture banks with the GP0 packet arenas that name them.
 * Emulation thread only. Every function answers 1 (or a guest address, v0) on success and 0 on
 * refusal, zeroes its outputs first, never prints and never throws; those that change
 * guest-visible state refuse inside a host-output hook of a netplay own-view plan. Plain C. */
#ifndef PSX_MOD_GUEST_SERVICES_H
#define PSX_MOD_GUEST_SERVICES_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* ---- Guest calls ----
 * The function runs with ra = return_address and a0..a3; afterwards every general register, PC,
 * HI and LO are as before (v0 included) and the result is the v0 it left. Guest code may leave
 * these calls by longjmp. */
u32 psx_mod_call_guest(CPUState *cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3);
/* Guest time frozen for the call (budget 0: no limit): the cycle counter and the CPU's timing
 * fields go back to their values before, unless the call ran past the budget (*charged 1, time
 * thawed there). Inside another uncharged call it runs in that freeze: *charged 0, *cycles 0. */
u32 psx_mod_call_guest_uncharged(CPUState *cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *charged);
u32 psx_mod_call_guest_uncharged_counted(CPUState *cpu, u32 function, u32 return_address, u32 a0, u32 a1, u32 a2,
                                         u32 a3, u32 budget, int *charged, u64 *cycles);

/* ---- Guest RAM ---- */
/* Byte stores up to a word boundary, word stores, then the remaining bytes, each seen like a guest
 * store; the range must lie in guest RAM (address at most 0xBFFFFFFF). */
int psx_mod_host_write_ram(u32 address, const void *bytes, u32 length);
/* As the CD-ROM DMA delivers: word-aligned address and length; lba >= 0 enters the CD DMA log. */
int psx_mod_dma_write_ram(u32 address, const void *bytes, u32 length, int lba);
/* Completes the drive's running double-speed read from lba at once: sectors holds count x 2,048
 * bytes, copied to destination (word-aligned); 1 only when the drive took them. */
int psx_mod_resident_cd_read(u32 destination, const void *sectors, u32 lba, u32 count);
/* Hands the drive the sector it is waiting for (2,048 bytes); 1 when it took it. */
int psx_mod_resident_cd_sector(u32 lba, const void *sector);

/* ---- SPU ---- */
int psx_mod_spu_sample_bank(u32 bank, const void *bytes, u32 length);
u32 psx_mod_spu_sample_bank_epoch(void);
int psx_mod_spu_bind_voice_bank(u32 voice, u32 bank);
/* registers: eight halfwords laid out like a hardware voice's. */
int psx_mod_spu_private_voice_play(u32 voice, u32 bank, const u16 *registers, u32 mode);
void psx_mod_spu_private_voice_stop(u32 mask);
int psx_mod_spu_private_voice_volume(u32 voice, u16 left, u16 right);
u32 psx_mod_spu_private_voice_active(void);
/* Copies count bytes (a multiple of 4, at most 0x80000) of guest RAM to SPU RAM at spu_address (a
 * multiple of 8, at most 0x7FFFF) through the SPU's DMA port; stop ends the transfer mode after. */
int psx_mod_spu_upload(u32 spu_address, u32 guest_address, u32 count, int stop);

/* ---- VRAM ---- */
/* Loads width x height 16-bit pixels from guest RAM into VRAM at (x, y) as the console's image-load
 * call does: width 1..1,024, height 1..512, a word-aligned source. */
int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 address);

/* ---- Texture banks ----
 * A bank is an image of up to 1,024 x 512 16-bit pixels defined by number (the low 16 bits; 0 is
 * no bank) that tagged GP0 packets name instead of VRAM; 256 MiB of pixels in all. A defined bank
 * never changes: defining it again succeeds only with the same size and pixels. */
int psx_mod_define_texture_bank(u32 bank, u32 width, u32 height, const u16 *pixels);
/* Banks first..first+count-1 (ending at 65,535 at most); refused while the resolver runs. */
int psx_mod_forget_texture_bank_range(u32 first, u32 count);
/* Asked, at most once at a time, to define a bank that a draw needs (null: none). */
typedef void (*PsxModTextureBankResolver)(u32 bank);
void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver resolver);
/* Non-zero lets the renderer batch bank-textured primitives. */
void psx_mod_set_texture_bank_batching(int on);
/* A block of at least 40 bytes in the GPU-DMA arena for tagged packets (16 blocks at most). A
 * tagged packet is a shaded textured triangle (9 words, command 0x34..0x37) whose bytes 15 and 27
 * hold the bank's low and high 8 bits; the "1PTH" precision block may follow it: the tag
 * 0x48545031, three w in (0, 1], six x/y in [-2,048, 2,048]. */
u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment);

PSX_EXTERN_C_END

#endif
