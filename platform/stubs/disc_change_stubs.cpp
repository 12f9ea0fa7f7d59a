// Recording stand-in for the input-route receipts of a disc change until the route session is
// built. A receipt is "written" unless a test answers "0" for it, as the route session does with
// its full audit off.
#include <string>

#include "platform/standin_calls.h"
#include "states/input_route_session.h"

namespace {

std::string text_or_null(const char *text) { return text ? text : "null"; }

std::string observation_text(const CdromRouteObservation *observation)
{
    if (!observation) return "null";
    return "{" +
           standin_join({std::to_string(observation->lid_open), std::to_string(observation->disc_present),
                         std::to_string(observation->sector_count), std::to_string(observation->track_count)}) +
           "}";
}

} // namespace

int input_route_session_event_receipt(u8 type, u8 disc, int result, u64 host_frame, u64 guest_cycle,
                                      const CdromRouteObservation *before, const CdromRouteObservation *after,
                                      const char *source_path, size_t source_path_length, const char *error)
{
    standin_record("input_route_session_event_receipt",
                   standin_join({std::to_string(type), std::to_string(disc), std::to_string(result),
                                 std::to_string(host_frame), std::to_string(guest_cycle), observation_text(before),
                                 observation_text(after), text_or_null(source_path),
                                 std::to_string(source_path_length), text_or_null(error)}));
    return standin_answer("input_route_session_event_receipt").value_or("1") != "0";
}
