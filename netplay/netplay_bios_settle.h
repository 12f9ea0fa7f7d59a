/* How the players of a match agree on what their consoles start from: which BIOS runs (OpenBIOS,
 * which every build carries, or one retail dump everyone has), the host's boot settings, and when a
 * boot difference ends the match. Pure functions, no state. Plain C. */
#ifndef NETPLAY_BIOS_SETTLE_H
#define NETPLAY_BIOS_SETTLE_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* One player's BIOS position, as its peer reports it. */
typedef struct NetplayBiosEntry {
    u32 present;        /* the entry is filled */
    u32 has_openbios;   /* the player can run OpenBIOS */
    u32 has_dump;       /* the player has a usable retail dump for this game */
    u32 wants_openbios; /* the player asks for OpenBIOS */
    u32 dump_crc;       /* CRC-32 of that dump */
    u32 wants_dump;     /* the player insists on the retail dump */
} NetplayBiosEntry;

enum { NETPLAY_BIOS_OPENBIOS = 0, NETPLAY_BIOS_DUMP = 1, NETPLAY_BIOS_REFUSE = 2 };

/* The outcome: crc is the agreed dump's for NETPLAY_BIOS_DUMP, else 0; first and second are the
 * players of the first disagreement for NETPLAY_BIOS_REFUSE (second -1 unless their dumps differ),
 * else -1. */
typedef struct NetplayBiosSettle {
    s32 status;
    u32 crc;
    s32 first;
    s32 second;
} NetplayBiosSettle;

/* Entries are walked in order and the first disagreement is kept. Everyone on one dump runs it
 * unless somebody asks for OpenBIOS, nobody insists on the dump and everyone has OpenBIOS; without
 * agreement everyone having OpenBIOS runs it, else the match is refused. Null entries or a count
 * of 0 or less: OpenBIOS. */
NetplayBiosSettle netplay_bios_settle(const NetplayBiosEntry *entries, int count);
/* Clears out; for a refusal writes why, naming both dumps when the two players lie within the
 * entries. A null out or size 0 is not written. */
void netplay_bios_describe_refusal(const NetplayBiosSettle *settle, const NetplayBiosEntry *entries, int count,
                                   char *out, size_t size);
/* The model name of a known dump's CRC (psx_known_bios_images), else "BIOS %08x". */
void netplay_bios_describe_crc(u32 crc, char *out, size_t size);
/* 0 "openbios", 1 "scph1001", anything else "". */
const char *netplay_bios_token(int kind);
/* "" for 0, else eight lower-case hexadecimal digits. */
void netplay_bios_format_crc(u32 crc, char *out, size_t size);
/* Eight hexadecimal digits of either case after optional blanks and tabs, followed by nothing but
 * blanks, tabs, CR and LF; anything else (and null) gives 0. */
u32 netplay_bios_parse_crc(const char *text);

/* Non-zero when a boot-digest mismatch seen since since_ms (0: none) has lasted hold_ms at now_ms,
 * the tick counting as unsigned 32-bit so that its wrap is no gap. */
int netplay_boot_mismatch_final(u32 since_ms, u32 now_ms, u32 hold_ms);
/* The three boot-mode flags (BIOS call HLE, keep the BIOS intro, fast boot) the host announces:
 * copies host's into local, each as 0 or 1, and answers non-zero when any differed from local's as
 * a boolean. Either null: 0, nothing written. */
int netplay_boot_mode_settle(const u32 *host, u32 *local);

PSX_EXTERN_C_END

#endif
