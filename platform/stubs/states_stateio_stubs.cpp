// Recording stand-in for the disc asset digest of tool-assisted runs, until the input-route
// session is built: no digest can be computed, so the answer is 0.
#include "platform/standin_calls.h"
#include "states/source_stateio.h"

int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32])
{
    standin_record("input_route_session_asset_digest", path ? path : "null");
    if (kind) *kind = 0;
    (void)digest;
    return 0;
}
