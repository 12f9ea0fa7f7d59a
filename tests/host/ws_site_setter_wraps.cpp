// The link wraps the cull-site, angle-site and aspect-cone setters of the widescreen layer
// (tests/host/CMakeLists.txt): each
// call is recorded with its arguments, as the other start-up calls are, and then handed to the
// real setter, so that the start-up tests see both the order of the calls and what was stored.
#include <string>

#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_cull_sites.h"
#include "platform/standin_calls.h"

namespace {

// Writes plain settings in decimal; addresses go through standin_hex instead. The wide parameter
// takes an int, negative ones included, without loss.
std::string num(long long value) { return std::to_string(value); }

// For setters whose arguments are a single list. Those with several lists or extra numbers join
// the pieces themselves, so that the record shows where one argument ends and the next begins.
void record_sites(const char *name, const u32 *pcs, int count) { standin_record(name, standin_words(pcs, count)); }

} // namespace

extern "C" {

// With the linker's wrap option, a call to a setter from another object file lands in the __wrap_
// function, and the __real_ name leads to the original. A call inside the object file that defines
// the setter is not redirected. C linkage keeps the names unmangled, as the option needs, but it
// also means the linker cannot compare parameter types: when a setter's signature changes, its
// declaration here and its wrapper must change with it.
void __real_gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, int count);
int __real_gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count,
                                          const u32 *range, int range_count);
int __real_gpu_ws_set_slti_lower_cull_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_bias_lower_cull_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_negsub_cull_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_vxrange_cull_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_depth_cull_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_plane_nx_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_xclip_load_sites(const u32 *pcs, int count);
int __real_gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count,
                                        const u32 *keep, int keep_count);
int __real_gpu_ws_set_clip_edge_x_load_sites(const u32 *pcs, int count, int width);
int __real_gpu_ws_set_cull_keep_sites(const u32 *pcs, const u32 *words, const u32 *keep, int count);
int __real_gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_pcs, const u32 *fold_words,
                                     const u32 *vertex_regs, const u32 *test_pcs, const u32 *test_words, int count);
int __real_gpu_ws_set_packed_x_sites(const u32 *pcs, const u32 *words, int count);
void __real_gpu_ws_set_masked_reject_sites(const u32 *pcs, const u32 *words, const u32 *masks, int count);
int __real_gpu_ws_set_cull_scale_sites(const u32 *pcs, const u32 *words, const u32 *operands,
                                       const u32 *half_extents, int count);
int __real_gpu_ws_set_cull_screen_x_sites(const u32 *pcs, int count);
void __real_gpu_ws_set_cull_imms(const u32 *widths, int width_count, const u32 *heights, int height_count);
void __real_gpu_ws_set_angle_sites(const u32 *pcs, const u32 *words, int count);
// The arrays of 3 are plain pointers to the compiler, so the 3 documents the length but is not
// enforced.
int __real_gpu_ws_set_aspect_cone(const u32 *pcs, const u32 *words, const u32 *cosine_thresholds,
                                  const u32 *object_regs, const u32 *x_regs, const u32 *z_regs, const u32 *y_regs,
                                  const u32 *queue_guards, int count, u32 forward_addr, const u32 forward_offsets[3],
                                  int object_type_offset, int hysteresis_pixels, int queue_reserve,
                                  const u32 queue_count_addrs[3], const u32 queue_capacities[3],
                                  const u32 queue_type_masks[3]);

// The call is recorded under the setter's public name, without the prefix, which is the name a
// test looks for. Recording comes before the real call, so the entry stands ahead of anything the
// setter might record in its turn.
void __wrap_gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, int count)
{
    standin_record("gpu_ws_set_signed_x_bound_sites", standin_join({standin_words(pcs, count), standin_words(words, count)}));
    __real_gpu_ws_set_signed_x_bound_sites(pcs, words, count);
}

// The three lists have separate lengths. All three are passed on to the record even when one is
// empty, so a list keeps its position among the arguments.
int __wrap_gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count,
                                          const u32 *range, int range_count)
{
    standin_record("gpu_ws_set_explicit_cull_sites",
                   standin_join({standin_words(bias, bias_count), standin_words(slti, slti_count),
                                 standin_words(range, range_count)}));
    // The real result goes back unchanged, so start-up code that looks at it behaves as it would
    // without the wrapper.
    return __real_gpu_ws_set_explicit_cull_sites(bias, bias_count, slti, slti_count, range, range_count);
}

// This wrapper and the other single-list ones differ in name alone. The name is written twice,
// once as text and once in the call, and the compiler does not notice if the two disagree, so
// check both when copying one.
int __wrap_gpu_ws_set_slti_lower_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_slti_lower_cull_sites", pcs, count);
    return __real_gpu_ws_set_slti_lower_cull_sites(pcs, count);
}

int __wrap_gpu_ws_set_bias_lower_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_bias_lower_cull_sites", pcs, count);
    return __real_gpu_ws_set_bias_lower_cull_sites(pcs, count);
}

int __wrap_gpu_ws_set_negsub_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_negsub_cull_sites", pcs, count);
    return __real_gpu_ws_set_negsub_cull_sites(pcs, count);
}

int __wrap_gpu_ws_set_vxrange_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_vxrange_cull_sites", pcs, count);
    return __real_gpu_ws_set_vxrange_cull_sites(pcs, count);
}

// The count passed to the record must be the one given to the real setter, or the log would show a
// different list from the one stored.
int __wrap_gpu_ws_set_depth_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_depth_cull_sites", pcs, count);
    return __real_gpu_ws_set_depth_cull_sites(pcs, count);
}

int __wrap_gpu_ws_set_plane_nx_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_plane_nx_sites", pcs, count);
    return __real_gpu_ws_set_plane_nx_sites(pcs, count);
}

int __wrap_gpu_ws_set_xclip_load_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_xclip_load_sites", pcs, count);
    return __real_gpu_ws_set_xclip_load_sites(pcs, count);
}

// The lists are recorded in parameter order: bltz, bgez, keep. All have the same type, so two that
// were swapped would still compile, and the record is where the mistake would show.
int __wrap_gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count,
                                        const u32 *keep, int keep_count)
{
    standin_record("gpu_ws_set_branch_cull_sites",
                   standin_join({standin_words(bltz, bltz_count), standin_words(bgez, bgez_count),
                                 standin_words(keep, keep_count)}));
    return __real_gpu_ws_set_branch_cull_sites(bltz, bltz_count, bgez, bgez_count, keep, keep_count);
}

int __wrap_gpu_ws_set_clip_edge_x_load_sites(const u32 *pcs, int count, int width)
{
    // The width is one number for the whole list, so it follows the addresses as a separate
    // decimal piece.
    standin_record("gpu_ws_set_clip_edge_x_load_sites", standin_join({standin_words(pcs, count), num(width)}));
    return __real_gpu_ws_set_clip_edge_x_load_sites(pcs, count, width);
}

// The three arrays run in parallel: entry i of each belongs to the same site, which is why one
// count serves them all.
int __wrap_gpu_ws_set_cull_keep_sites(const u32 *pcs, const u32 *words, const u32 *keep, int count)
{
    standin_record("gpu_ws_set_cull_keep_sites", standin_join({standin_words(pcs, count), standin_words(words, count),
                                                               standin_words(keep, count)}));
    return __real_gpu_ws_set_cull_keep_sites(pcs, words, keep, count);
}

int __wrap_gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_pcs, const u32 *fold_words,
                                     const u32 *vertex_regs, const u32 *test_pcs, const u32 *test_words, int count)
{
    // The fold addresses, fold words and vertex registers have four entries per site, the other
    // lists one. With count 2, the record takes 8 words from each of those three and 2 from each
    // of the rest; using count alone would drop the later sites' entries.
    standin_record("gpu_ws_set_sxy_cull_sites",
                   standin_join({standin_words(kinds, count), standin_words(fold_pcs, count * 4),
                                 standin_words(fold_words, count * 4), standin_words(vertex_regs, count * 4),
                                 standin_words(test_pcs, count), standin_words(test_words, count)}));
    return __real_gpu_ws_set_sxy_cull_sites(kinds, fold_pcs, fold_words, vertex_regs, test_pcs, test_words, count);
}

// Addresses and words are parallel lists of count entries. They are recorded as two pieces, not as
// pairs, so entry i of the first has to be read with entry i of the second.
int __wrap_gpu_ws_set_packed_x_sites(const u32 *pcs, const u32 *words, int count)
{
    standin_record("gpu_ws_set_packed_x_sites", standin_join({standin_words(pcs, count), standin_words(words, count)}));
    return __real_gpu_ws_set_packed_x_sites(pcs, words, count);
}

// This setter returns nothing, so the record and the state it leaves are all a test can look at.
void __wrap_gpu_ws_set_masked_reject_sites(const u32 *pcs, const u32 *words, const u32 *masks, int count)
{
    standin_record("gpu_ws_set_masked_reject_sites", standin_join({standin_words(pcs, count),
                                                                   standin_words(words, count),
                                                                   standin_words(masks, count)}));
    __real_gpu_ws_set_masked_reject_sites(pcs, words, masks, count);
}

// One count covers four parallel lists, and the record keeps them in parameter order, ending with
// the half extents.
int __wrap_gpu_ws_set_cull_scale_sites(const u32 *pcs, const u32 *words, const u32 *operands, const u32 *half_extents,
                                       int count)
{
    standin_record("gpu_ws_set_cull_scale_sites",
                   standin_join({standin_words(pcs, count), standin_words(words, count), standin_words(operands, count),
                                 standin_words(half_extents, count)}));
    return __real_gpu_ws_set_cull_scale_sites(pcs, words, operands, half_extents, count);
}

int __wrap_gpu_ws_set_cull_screen_x_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_cull_screen_x_sites", pcs, count);
    return __real_gpu_ws_set_cull_screen_x_sites(pcs, count);
}

// Widths and heights are independent lists with their own counts, so their entries do not pair up:
// three widths and one height is a valid call here.
void __wrap_gpu_ws_set_cull_imms(const u32 *widths, int width_count, const u32 *heights, int height_count)
{
    standin_record("gpu_ws_set_cull_imms",
                   standin_join({standin_words(widths, width_count), standin_words(heights, height_count)}));
    __real_gpu_ws_set_cull_imms(widths, width_count, heights, height_count);
}

// Follows the same pattern as the cull-site setters, so calls that set angle sites can be checked
// for order against them in one log.
void __wrap_gpu_ws_set_angle_sites(const u32 *pcs, const u32 *words, int count)
{
    standin_record("gpu_ws_set_angle_sites", standin_join({standin_words(pcs, count), standin_words(words, count)}));
    __real_gpu_ws_set_angle_sites(pcs, words, count);
}

int __wrap_gpu_ws_set_aspect_cone(const u32 *pcs, const u32 *words, const u32 *cosine_thresholds,
                                  const u32 *object_regs, const u32 *x_regs, const u32 *z_regs, const u32 *y_regs,
                                  const u32 *queue_guards, int count, u32 forward_addr, const u32 forward_offsets[3],
                                  int object_type_offset, int hysteresis_pixels, int queue_reserve,
                                  const u32 queue_count_addrs[3], const u32 queue_capacities[3],
                                  const u32 queue_type_masks[3])
{
    // Sixteen pieces in parameter order: eight lists of count entries, the forward address in hex,
    // its three offsets, three decimal settings, and three lists of 3. With count 2 the eight site
    // lists give 16 words and the four fixed lists 12. The count is not a piece of its own; it
    // shows in the length of the site lists.
    standin_record("gpu_ws_set_aspect_cone",
                   standin_join({standin_words(pcs, count), standin_words(words, count),
                                 standin_words(cosine_thresholds, count), standin_words(object_regs, count),
                                 standin_words(x_regs, count), standin_words(z_regs, count),
                                 standin_words(y_regs, count), standin_words(queue_guards, count),
                                 standin_hex(forward_addr), standin_words(forward_offsets, 3), num(object_type_offset),
                                 num(hysteresis_pixels), num(queue_reserve), standin_words(queue_count_addrs, 3),
                                 standin_words(queue_capacities, 3), standin_words(queue_type_masks, 3)}));
    // The z registers come before the y registers, both here and in the record. The register lists
    // share one type, so putting them in the usual x, y, z order would compile and silently
    // exchange two of them.
    return __real_gpu_ws_set_aspect_cone(pcs, words, cosine_thresholds, object_regs, x_regs, z_regs, y_regs,
                                         queue_guards, count, forward_addr, forward_offsets, object_type_offset,
                                         hysteresis_pixels, queue_reserve, queue_count_addrs, queue_capacities,
                                         queue_type_masks);
}

} // extern "C"
