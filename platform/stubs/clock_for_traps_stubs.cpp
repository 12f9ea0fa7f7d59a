// Stand-in for the data-shard recorder's thread-switch note until data shards land.
#include "core/data_shards.h"

void ds_note_thread_switch(void) {}
