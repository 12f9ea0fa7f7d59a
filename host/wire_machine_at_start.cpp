// Every program that links the runtime starts with the machine wired, before any other start-up
// code can run guest work. Nothing calls this object by name: it is linked whole.
#include "host/host_wire_machine.h"

__attribute__((constructor(101))) static void wire_machine_at_start(void) { host_wire_machine(); }
