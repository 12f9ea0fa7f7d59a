/* The debug server's hooks into the guest machine. Plain C. */
#ifndef PSX_DEBUG_SERVER_H
#define PSX_DEBUG_SERVER_H

#include <stddef.h>
#include <stdio.h>

#include "core/debug_words.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#include "core/cpu_state.h"

/* debug_cpu_ptr, the read watch switch, the published PCs and debug_guest_ra are the machine's
 * (core/debug_words.h). */
void debug_server_set_cpu(CPUState *cpu);
void debug_server_trace_mmio_read(u32 address, u32 value, u32 width);
void debug_server_trace_mmio_write(u32 address, u32 value, u32 width);
void debug_server_trace_ram_read_watch(u32 ram_offset, u32 value);

/* Writes, as JSON lines, the recorded accesses of the recorded frame and the retained guest writes
 * that touch up to 32 watched addresses. Nothing for a null file or list, or more than 32
 * addresses; nonzero exactly for more than 32. */
long debug_server_dump_watched_writes(FILE *file, const u32 *addresses, u32 count);
/* Inputs of the running input route consumed so far. */
u32 debug_server_input_route_consumed(void);

/* The server on 127.0.0.1: init starts it once (a port <= 0 keeps 4370), shutdown stops it (safe
 * when it never started). get_status reports whether it listens, its port and the errno of its
 * last failed start step; each pointer may be null. */
void debug_server_init(int port);
void debug_server_shutdown(void);
void debug_server_get_status(int *listening, int *port, int *last_error);
/* Runs at most one pending command; cheap when none is pending. */
void debug_server_poll(void);

/* A command handler's reply: each piece is appended with one line feed, only while a command
 * runs. A reply keeps a reserve under its cap for its closing piece (send_tail), and once an entry
 * piece did not fit no further entry piece is appended, so a cut reply still closes. */
void debug_server_send_line(const char *text);
void debug_server_send_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_tail(const char *text);
/* The largest single piece a handler should compose. */
u64 debug_server_piece_limit(void);

/* Request fields found by text search (no JSON parser): the first occurrence of the quoted key
 * anywhere in the request. */
int json_get_int(const char *request, const char *key, int fallback);
/* Copies the value into out (at most capacity - 1 characters) and returns out; null when the key
 * is absent. A bare all-digit token becomes "0x%llX". */
char *json_get_str(const char *request, const char *key, char *out, size_t capacity);
/* The one reader of numbers given as addresses, values and bounds: hexadecimal digits after an
 * optional "0x" or "0X" (a bare decimal number arrives as such text, see json_get_str) whose value
 * fits 32 bits, and nothing else. 1 with the value in *out; 0 when the key is absent; -1 when its
 * value is anything else (empty, other characters, too large). *out changes only on 1. */
int json_get_u32(const char *request, const char *key, u32 *out);
/* The failure reply for a refused number: "bad " and the key. */
void debug_server_send_bad_number(int id, const char *key);
void json_escape_string(char *out, size_t capacity, const char *text);
/* Appends a JSON array of words as "0x%08X" strings at *position. */
void append_word_array(char *buffer, size_t size, u64 *position, const u32 *words, u32 count);

u64 debug_server_get_tcp_stall_ms(void);
u64 debug_server_get_tcp_drops(void);

/* The button word a pad poll sends: `buttons` unless the debug server overrides port 0. */
u16 debug_server_update_poll(int port, u16 buttons, u8 mode);
/* Every serial-port register write. */
void debug_server_log_sio_write(u32 address, u32 value, u32 width);
void debug_server_log_thread_event(u32 kind, CPUState *cpu, u32 current_tcb, u32 target_tcb, u32 extra);
void debug_server_log_restore_event(u32 kind, u32 pc, u32 status);
void psx_unknown_dispatch_record(u32 target, u32 physical, u32 ra, u32 a0, u32 a1);
/* (the starvation ring and watchdog: debug/starvation_ring.h) */


/* Handed to compiled BIOS modules: the dispatch trace and a probe log line (the segment-miss
 * recorder is debug/segment_miss.h). */
void debug_server_trace_dispatch(CPUState *cpu, u32 target);
void debug_server_log_probe(u32 kind, u32 pc, u32 value);

/* The pause point of the dispatch fallback. */
void debug_server_wait_if_paused(void);

PSX_EXTERN_C_END

#endif
