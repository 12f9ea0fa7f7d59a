// The VR layer's records and the render-pass counters as the debug server shows them, and the
// switch that makes every render pass refuse so that tools can watch the fallbacks. Everything is
// read on the emulation thread without locks: the VR layer publishes its records for this.
#include <cstdio>

#include "debug/debug_server.h"
#include "debug/debug_vr_commands.h"
#include "exec/dirty_ram_dispatch.h"
#include "gl/gpu_gl_renderer.h"
#include "input/mod_controller_source.h"
#include "mods/mod_api.h"
#include "passes/psx_openxr.h"
#include "passes/render_pass.h"

namespace {

using ull = unsigned long long;

// Each handler copies the records it needs into zeroed local structures and prints them as one
// JSON object, so the formatting works on the copies. Small helpers print the nested parts: two of
// them fill a caller's buffer with a finished object that the large statistics reply inserts as it
// is, and one sends an eye directly as a piece of a reply already begun. Only the refuse switch
// changes anything.
constexpr size_t kAbortDetailBytes = 1'153;
// The size that format_failure writes up to; a buffer passed to it must be at least this long.
constexpr size_t kFailureBytes = 2'048;
// The same agreement for format_admission.
constexpr size_t kAdmissionBytes = 768;

// For strings that may be null, because printing a null pointer with %s is undefined.
const char *text_or_empty(const char *text) { return text ? text : ""; }

// Sends one element of the "eyes" array and not a whole reply: handle_openxr_views must already
// have opened the array and closes it afterwards.
void send_eye(int eye, const PsxOpenxrEyeView &v)
{
    // A non-zero eye begins with the comma, so eye 0 has to be sent first. The fixed-point
    // integers go out unscaled.
    debug_server_send_fmt(
        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
        "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
        eye ? "," : "", eye, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
        v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0], v.fov_lrud[1],
        v.fov_lrud[2], v.fov_lrud[3], v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2], v.rotation_q12[3],
        v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8],
        v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0], v.projection_q16[1],
        v.projection_q16[2], v.projection_q16[3]);
}

// Writes a failed attempt as a complete JSON object. The caller makes sure that f.reason is not
// null; the two strings of the GL part are guarded here, since a failure may carry no GL details.
void format_failure(char *out, const RenderPassAttempt &f)
{
    const GlPassBeginDiag &g = f.gl;
    // The output is cut at kFailureBytes and the strings are not escaped, so the reasons have to
    // be plain text without quotes or backslashes.
    std::snprintf(
        out, kFailureBytes,
        "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,"
        "\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"%s\","
        "\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,"
        "\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,"
        "\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,"
        "\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
        f.reason, static_cast<ull>(f.attempt), static_cast<ull>(f.plan), static_cast<ull>(f.guest_cycle), f.status,
        f.alpha_q16, f.struct_size, f.x, f.y, f.w, f.h, text_or_empty(g.reason), text_or_empty(g.resource),
        static_cast<u32>(g.status), g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale,
        g.out_scale, g.source_path, g.wide, g.requested_w, g.requested_h, g.capture_w, g.capture_h,
        g.generation_rect[0], g.generation_rect[1], g.generation_rect[2], g.generation_rect[3],
        static_cast<u32>(g.fbo_status), static_cast<u32>(g.gl_error_before), static_cast<u32>(g.gl_error));
}

// Writes the figures of the pass planner as a complete JSON object. It holds numbers only, so
// nothing needs escaping.
void format_admission(char *out, const GlPassPlanDiag &p)
{
    std::snprintf(out, kAdmissionBytes,
                  "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                  "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                  "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                  static_cast<ull>(p.plans), static_cast<ull>(p.frame), static_cast<ull>(p.zero_credit_refusals),
                  p.idle_ms, p.present_ms, p.prior_pass_ms, p.present_reserve_ms, p.spare_ms, p.frame_ms,
                  p.cost_ms, p.budget_ms, p.wanted, p.planned);
}

} // namespace

// Turns the forced refusal on or off and reports the render-pass status that results.
void handle_render_pass_refuse(int id, const char *request)
{
    // Refusing is the default: a request without "on" switches it on, and only "on":0 switches it
    // off.
    const int on = json_get_int(request, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    // The status is asked for after the switch, so the reply already reflects it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

// Shows the controller state as the VR layer last published it, together with whether a mod
// supplies the first controller.
void handle_openxr_input(int id, const char *)
{
    // Zeroed first, so fields that the snapshot does not fill read as 0.
    PsxOpenxrInput in{};
    // The structure carries its own size, which has to be set before the snapshot call.
    in.size = PSX_OPENXR_INPUT_SIZE;
    psx_openxr_input_snapshot(&in);
    // Pairs are indexed by hand, and the stick is two axes for each hand. The last value looks up
    // port index 0, which the reply calls p1.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        id, static_cast<ull>(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], in.stick[0][0],
        in.stick[0][1], in.stick[1][0], in.stick[1][1], in.trigger[0], in.trigger[1], in.squeeze[0], in.squeeze[1],
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

// Sends the reply in four pieces: the head with the open array, one piece for each eye, and the
// tail. Nothing else may be sent in between, or the JSON breaks.
void handle_openxr_views(int id, const char *)
{
    PsxOpenxrStats s{};
    // One call supplies the head and both eyes, so the two views come from the same copy of the
    // record.
    psx_openxr_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                          "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                          id, static_cast<ull>(s.predicted_time), static_cast<ull>(s.submitted_pair_id),
                          static_cast<ull>(s.submitted_guest_cycle), static_cast<ull>(s.submitted_predicted_time));
    send_eye(0, s.eye[0]);
    send_eye(1, s.eye[1]);
    // Closes the array and the object opened by the head; without it the reply stays incomplete.
    debug_server_send_tail("]}");
}

// Prints the whole session record in one reply. The eye views are left to handle_openxr_views.
void handle_openxr_stats(int id, const char *)
{
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    // Format and arguments run in parallel by position, so a new field must go into both at the
    // same place. The 64-bit values are cast because their underlying type may differ between
    // platforms while %llu expects exactly unsigned long long.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\","
        "\"last_failure\":\"%s\",\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,"
        "\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,\"session_generation\":%llu,"
        "\"submitted_session_generation\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,"
        "\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,\"units_per_meter\":%.6f,\"gl_version\":%llu,"
        "\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,"
        "\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,"
        "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,"
        "\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
        s.stage ? s.stage : "off", s.runtime, text_or_empty(s.last_failure), s.last_failure_result,
        static_cast<ull>(s.view_flags), static_cast<ull>(s.waits), static_cast<ull>(s.submitted),
        static_cast<ull>(s.empty), static_cast<ull>(s.failures), static_cast<ull>(s.session_generation),
        static_cast<ull>(s.submitted_session_generation), static_cast<ull>(s.predicted_time), s.ipd_m,
        s.origin_up_dot, s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter,
        static_cast<ull>(s.gl_version), static_cast<ull>(s.min_gl_version), static_cast<ull>(s.max_gl_version),
        static_cast<long long>(s.swapchain_format), s.submitted_layer, static_cast<ull>(s.quad_submitted),
        s.submitted_source, static_cast<ull>(s.native_submitted), static_cast<ull>(s.submitted_native_frame),
        s.quad_distance_m, s.quad_width_m, s.quad_height_m, static_cast<ull>(s.losses),
        static_cast<u32>(s.submitted_surfaces), static_cast<ull>(s.surface_uploads),
        static_cast<ull>(s.surface_failures));
}

// Gathers the pass counters, the last span failure, the renderer's presentation and planning
// figures and the image memory, prepares the nested parts, and sends everything as one object.
void handle_render_pass_stats(int id, const char *)
{
    // The records come from separate calls, and zeroing them gives defined values for whatever a
    // call leaves alone.
    RenderPassStats st{};
    render_pass_get_stats(&st);
    DirtyRamSpanFailure span{};
    dirty_ram_span_last_failure(&span);
    GlPassDiag diag{};
    gl_renderer_pass_diag(&diag);
    GlPassPlanDiag plan{};
    gl_renderer_pass_plan_diag(&plan);
    u64 image_bytes = 0;
    // Returns the number of textures and stores their total size through the pointer, so it has to
    // run before image_bytes is printed.
    const u32 image_textures = gl_renderer_pass_image_textures(&image_bytes);

    char detail[kAbortDetailBytes];
    // The abort detail is free text and is placed between quotes below, so it is escaped first.
    json_escape_string(detail, sizeof detail, st.last_abort_detail);
    // Stays the JSON word null until there is a failure to show; a client can test last_failure
    // for null.
    char failure[kFailureBytes] = "null";
    // The reason pointer marks whether a failure was recorded, and this test also keeps a null
    // reason out of format_failure.
    if (st.last_failure.reason) format_failure(failure, st.last_failure);
    char admission[kAdmissionBytes];
    format_admission(admission, plan);

    // admission and failure go in without quotes because they are already JSON values, while
    // detail stands between quotes. The six dropped counters are named by index, from 0 for spu to
    // 5 for other. In span_fail the labels differ from the fields: pc is stop_pc, start is entry,
    // stop is return_address and after is extra, so keep the argument order when editing.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
        "\"verify_checks\":%llu,\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,"
        "\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,"
        "\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,"
        "\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,\"pass_presents\":%llu,"
        "\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,\"unmatched_flips\":%llu,"
        "\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,"
        "\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,"
        "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
        "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
        "\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,"
        "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
        "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
        id, static_cast<ull>(st.plans), static_cast<ull>(st.planned), static_cast<ull>(st.wanted),
        static_cast<ull>(st.refused), static_cast<ull>(st.passes), static_cast<ull>(st.aborted),
        static_cast<ull>(st.discarded), static_cast<ull>(st.watchdog), static_cast<ull>(st.vram_leaks),
        static_cast<ull>(st.nesting_repairs), static_cast<ull>(st.device_reads), st.last_device_read,
        st.last_device_read_width, static_cast<ull>(st.verify_checks), static_cast<ull>(st.verify_mismatch),
        static_cast<ull>(st.dropped[0]), static_cast<ull>(st.dropped[1]), static_cast<ull>(st.dropped[2]),
        static_cast<ull>(st.dropped[3]), static_cast<ull>(st.dropped[4]), static_cast<ull>(st.dropped[5]),
        st.last_pass_ms, st.avg_pass_ms, st.avg_begin_ms, st.avg_guest_ms, st.avg_end_ms, st.avg_restore_ms,
        static_cast<ull>(st.guest_cycles_last), st.disabled, static_cast<ull>(diag.promotions),
        static_cast<ull>(diag.pass_presents), static_cast<ull>(diag.blended_presents),
        static_cast<ull>(diag.expired), static_cast<ull>(diag.late_presents),
        static_cast<ull>(diag.unmatched_flips), static_cast<ull>(diag.early_presents),
        static_cast<ull>(diag.cost_us), static_cast<ull>(diag.cost_rewarms), static_cast<ull>(diag.frame_images),
        static_cast<ull>(gl_renderer_pass_journaled()), image_textures, static_cast<ull>(image_bytes),
        psx_mod_render_pass_status(), static_cast<ull>(gl_renderer_pass_backups_reused()),
        static_cast<ull>(st.pass_attempts), static_cast<ull>(st.argument_refused),
        static_cast<ull>(st.status_refused), static_cast<ull>(st.begin_refused),
        static_cast<ull>(st.checkpoint_refused), static_cast<ull>(st.spans), static_cast<ull>(st.span_failures),
        static_cast<ull>(st.local_views), static_cast<ull>(st.local_attempts), psx_mod_render_local_view_status(),
        admission, failure, detail, span.reason, span.stop_pc, span.entry, span.return_address, span.ra,
        span.extra, static_cast<ull>(span.insns));
}
