/* Code validity of RAM: the dirty-page bitmap, tracking of the game executable's text against
 * the image it was compiled from, and the overlay watch. Plain C. */
#ifndef PSX_TEXT_SOURCE_GUARD_H
#define PSX_TEXT_SOURCE_GUARD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_PAGE_BITMAP_WORDS 64u
#define PSX_RAM_PAGES 2048u

/* Incremented whenever the dirty state may have changed. */
extern u32 g_dirty_ram_code_gen;
/* Start of the game text and the floor of the overlay region (RAM offsets, set by the host). */
extern u32 g_text_image_lo;
extern u32 g_overlay_region_floor;

/* ---- Dirty pages ---- */
int dirty_ram_is_dirty(u32 address);
void dirty_ram_mark_executable_range(u32 address, u32 length);
void dirty_ram_clear_image_baseline(void);
u32 dirty_ram_get_bitmap(void);
u32 dirty_ram_get_bitmap_word(u32 index);
u32 dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const u32 *words, u32 count);
void dirty_ram_reset_for_boot(void);

/* ---- Text tracking ---- */
typedef struct PsxCodeRange {
    u32 start;
    u32 length;
} PsxCodeRange;

typedef struct PsxTextMismatch {
    u32 range_start;
    u32 range_length;
    u32 address;
    u8 live_byte;
    u8 image_byte;
} PsxTextMismatch;

void dirty_ram_register_text_image(u32 lo, u8 *bytes, u32 length);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_image_range(u32 *out_lo, u32 *out_hi);
u32 dirty_ram_text_note_source_image(const u8 *bytes, u32 address, u32 length, const u32 *page_crcs,
                                     u32 crc_count, u32 source_address, u32 source_length,
                                     u32 *out_first_foreign_page);
u32 psx_text_source_mismatch(const u8 *bytes, u32 address, u32 length, const u32 *page_crcs,
                             u32 crc_count, u32 source_address, u32 source_length, u32 *bitmap,
                             u32 bitmap_words, u32 *out_first_page);
void dirty_ram_text_bless(u32 address, const u8 *bytes, u32 length);
int dirty_ram_text_native_ok(u32 physical);
int dirty_ram_text_native_ok_ranges(const PsxCodeRange *ranges, u32 count);
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange *ranges, u32 count, const void *unused);
u32 dirty_ram_text_foreign_pages(void);
u64 dirty_ram_text_native_blocked(void);
u32 dirty_ram_text_diverged_pages(void);
u32 dirty_ram_text_modified_bitmap_word(u32 index);
u32 dirty_ram_text_diverged_bitmap_word(u32 index);
void dirty_ram_text_exact_mismatch_stats(u64 *out_count, PsxTextMismatch *out_last);
void dirty_ram_text_guard_resync_after_restore(void);

/* Answers of the generated game code; a build without it answers 0. */
int psx_game_address_in_text(u32 address);
int psx_game_text_native_ok(void);
int psx_game_text_native_ok_full(void);
int psx_game_source_page_crc32(const u32 **out_crcs, u32 *out_count, u32 *out_source_address);

/* ---- Overlay watch ---- */
void overlay_watch_set_range(u32 address, u32 length);
void overlay_watch_clear_range(u32 address, u32 length);
u32 overlay_watch_pagegen_sum(u32 address, u32 length);
void overlay_watch_invalidate_after_ram_restore(void);

/* ---- Used by the bus's RAM store path ---- */
/* Store side effects on the page structures for a store of `width` bytes at RAM offset p. */
void dirty_ram_note_store(u32 p, u32 value, u32 width);

PSX_EXTERN_C_END

#endif
