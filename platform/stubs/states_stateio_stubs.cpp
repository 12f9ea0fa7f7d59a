// Recording stand-ins for the state-file digests of tool-assisted runs, until the state I/O is
// built: no digest can be computed, so every answer is 0 with an empty text.
#include "platform/standin_calls.h"
#include "states/source_stateio.h"

int source_stateio_file_sha256(const char *path, char out[65])
{
    standin_record("source_stateio_file_sha256", path ? path : "null");
    if (out) out[0] = '\0';
    return 0;
}

int source_stateio_route_sha256(char out[65])
{
    standin_record("source_stateio_route_sha256", "");
    if (out) out[0] = '\0';
    return 0;
}

int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32])
{
    standin_record("input_route_session_asset_digest", path ? path : "null");
    if (kind) *kind = 0;
    (void)digest;
    return 0;
}
