// The last stage of a resolution: the rules that make a plan installable (one derived disc, one
// owner per plug-in id, well-formed writes, no two contributions that disagree on a byte), the
// emptying of a failed plan, and the plan text whose SHA-256 names a successful plan.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"
#include "mods/mod_selection.h"

namespace QuillfernV4 {

// Two lowercase hexadecimal digits per byte, no separators.
std::string hex_bytes(const std::vector<u8> &bytes);

// The one-byte range text "<target>:0x<position>-0x<position + 1>".
std::string overlap_resource(ModPatchTarget target, u64 position);

// "main_exe", "disc_raw" or "disc_user".
const char *mod_patch_target_name(ModPatchTarget target);

using ModOwnedSpanVisitor = std::function<void(u64 start, const std::vector<u8> &bytes)>;

// A plain write owns its replacement at its offset; a sparse write owns each field at the write's
// offset plus the field's offset. Visits them in that order with their absolute start.
void for_each_owned_span(const ModResolution::Write &write, const ModOwnedSpanVisitor &visit);

// Whether an owned span of one write meets an owned span of the other (the targets are not compared).
bool writes_overlap(const ModResolution::Write &a, const ModResolution::Write &b);

// The first shared owned byte on which the two writes disagree: a's spans in order, within each
// b's spans in order, within each intersection ascending.
bool write_overlap_mismatch(const ModResolution::Write &a, const ModResolution::Write &b, u64 &position);

// Runs the final checks over a plan whose content lists are complete, then either empties its
// content (any error) or gives it its fingerprint, its selections and `ok`.
void finish_resolution(ModResolution &plan, const std::string &disc_sha256,
                       const std::map<std::string, ModSelection> &effective);

// The canonical text that the fingerprint hashes, for a plan whose checks passed.
std::string plan_text(const ModResolution &plan, const std::string &disc_sha256,
                      const std::map<std::string, ModSelection> &effective);

} // namespace QuillfernV4
