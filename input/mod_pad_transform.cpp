// Mod pad transforms. Registrations are checked whole before they replace anything, and every
// answer of a transform is checked field by field: an invalid one becomes a neutral pad of the
// frame's type, reported on the 1st, 601st, 1201st ... occurrence.
#include "input/mod_pad_transform.h"

#include <cstdio>

namespace {

constexpr u32 kRegistrationSize = sizeof(ZIDOviPadTransform);
constexpr u32 kOutputSize = sizeof(ZIDOviPadOutput);
// Three 4-byte words take 12 bytes, and an 8-byte callback pointer aligns to offset 16, giving 24.
// A build with 4-byte pointers would give 16 and stop here.
static_assert(kRegistrationSize == 24, "mods register 3 words and a callback");
constexpr u32 kMaxPadType = 3;

// A slot is active, waiting to release, or idle. active and release_pending are never both set:
// registering clears the second and removing clears the first.
struct TransformSlot {
    ZIDOviPadTransform registration;
    bool active;
    bool release_pending;
    u32 invalid_count;
};

TransformSlot s_transforms[2];

bool valid_index(long long index) { return index >= 0 && index <= 1; }

// The range test runs first, which also keeps the shift below the width of the mask. With
// allowed_types 5 (binary 0101), types 0 and 2 pass; type 1 shifts to 2, whose low bit is clear,
// and is refused.
bool type_allowed(u32 allowed_types, u32 type) { return type <= kMaxPadType && ((allowed_types >> type) & 1u); }

bool registration_valid(const ZIDOviPadTransform &r)
{
    // The size is compared before the other fields are given any meaning. The limit of 15 leaves
    // just bits 0 to 3, one for each type up to kMaxPadType.
    return r.struct_size == kRegistrationSize && r.transform && r.allowed_types >= 1 && r.allowed_types <= 15 &&
           type_allowed(r.allowed_types, r.initial_type);
}

void remove_transform(TransformSlot &slot)
{
    // Only an active slot starts a release, so removing twice or resetting an idle slot adds no
    // extra neutral pad. A release already pending is kept.
    if (slot.active) slot.release_pending = true;
    slot.active = false;
    slot.registration = ZIDOviPadTransform{};
    slot.invalid_count = 0;
}

// Buttons are active low, so 0xFFFF means nothing is pressed. The caller passes the type, so the
// port does not see a change of pad along with the release.
ZIDOviPadOutput neutral_output(u32 type)
{
    return ZIDOviPadOutput{kOutputSize, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
}

ZIDOviPadOutput output_from_frame(const ZIDOviPadFrame &f)
{
    return ZIDOviPadOutput{kOutputSize, f.buttons, f.pad_type, f.lx, f.ly, f.rx, f.ry, 0, 0, 0};
}

bool output_valid(const ZIDOviPadOutput &o, u32 allowed_types)
{
    return o.struct_size == kOutputSize && o.buttons <= 0xFFFF && type_allowed(allowed_types, o.pad_type) &&
           o.lx <= 255 && o.ly <= 255 && o.rx <= 255 && o.ry <= 255 && o.negcon_i <= 255 && o.negcon_ii <= 255 &&
           o.negcon_l <= 255;
}

void report_invalid(u32 player, TransformSlot &slot, const ZIDOviPadOutput &o)
{
    ++slot.invalid_count;
    if (slot.invalid_count % 600 != 1) return;
    std::fprintf(stderr,
                 "quillfern: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                 "buttons 0x%x); delivering neutral (%u so far)\n",
                 player, o.struct_size, o.pad_type, o.buttons, slot.invalid_count);
}

} // namespace

int psx_mod_set_pad_transform(u32 index, const ZIDOviPadTransform *registration)
{
    if (index > 1) return 0;
    TransformSlot &slot = s_transforms[index];
    if (!registration) {
        remove_transform(slot);
        return 1;
    }
    if (!registration_valid(*registration)) {
        std::fprintf(stderr,
                     "quillfern: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     index, registration->struct_size, kRegistrationSize, registration->transform ? "set" : "NULL",
                     registration->allowed_types, registration->initial_type);
        return 0;
    }
    slot.registration = *registration;
    slot.active = true;
    // A transform installed before the pending neutral pad was handed out cancels it, and the next
    // frame goes straight to the new callback.
    slot.release_pending = false;
    slot.invalid_count = 0;
    return 1;
}

void mod_pad_transform_reset(void)
{
    for (TransformSlot &slot : s_transforms) remove_transform(slot);
}

int mod_pad_transform_initial_type(int index)
{
    if (!valid_index(index) || !s_transforms[index].active) return -1;
    return (int)s_transforms[index].registration.initial_type;
}

int mod_pad_transform_run(int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *proposed,
                          ZIDOviPadOutput *output)
{
    if (!valid_index(index) || !frame || !output) return 0;
    TransformSlot &slot = s_transforms[index];
    if (!slot.active) {
        // The first run after a removal delivers one neutral pad and clears the flag; later runs
        // answer 0 until another transform is registered.
        if (!slot.release_pending) return 0;
        slot.release_pending = false;
        *output = neutral_output(frame->pad_type);
        return 1;
    }
    // The proposal is kept apart from the copy the callback writes to. If the callback changes
    // some fields and then answers 0, those partial writes are dropped with the copy.
    const ZIDOviPadOutput working = proposed ? *proposed : output_from_frame(*frame);
    ZIDOviPadOutput answer = working;
    if (!slot.registration.transform(frame, &answer)) {
        *output = working;
        return 1;
    }
    // A type outside the registered mask fails here even if every other field is in range. The
    // neutral replacement uses the frame's own type, which is not tested against the mask.
    if (!output_valid(answer, slot.registration.allowed_types)) {
        report_invalid((u32)index, slot, answer);
        *output = neutral_output(frame->pad_type);
        return 1;
    }
    *output = answer;
    return 1;
}
