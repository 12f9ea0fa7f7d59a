/* Preloaded into the program by the line-buffering test: when the program ends through exit (or
 * a return from main), the process leaves before the C library flushes its streams, so only what
 * was already written reaches the files. The handler is registered before the program's own, so
 * it runs after them. */
#include <stdlib.h>
#include <unistd.h>

static void leave_without_flush(void) { _exit(0); }

__attribute__((constructor)) static void register_early_leave(void) { atexit(leave_without_flush); }
