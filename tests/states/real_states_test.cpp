// States saved from machines that ran guest programs (the ones the state fuzz targets start from)
// are what the checks must never refuse: each loads whole, as saved and repacked, and each device's
// section passes its own check in the configuration it was saved in.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "blob_machine.h"
#include "core/interrupt_delivery.h"
#include "core/state_check.h"
#include "states/boot_state_sections.h"
#include "tests/states/real_states.h"

namespace {

using namespace blobtest;

const std::vector<real_states::State> &states()
{
    // The guest programs run once, at the first call, and the tests of this process share the
    // result. A failed capture is reported in the test that made that first call.
    static const std::vector<real_states::State> saved = [] {
        std::string error;
        // The environment overrides the folder built into the test; a variable that is set but
        // empty counts as unset.
        const char *dir = std::getenv("PSX_GUEST_DIR");
        testing::internal::CaptureStderr();
        std::vector<real_states::State> s = real_states::capture(
            dir && dir[0] ? dir : PSX_STATES_GUEST_DIR, (std::filesystem::current_path() / "real_states").string(), error);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(s.empty()) << error;
        return s;
    }();
    return saved;
}

int load_into_fresh_machine(const real_states::State &s, const std::vector<u8> &blob)
{
    // The layout of some sections depends on the model, so the machine is powered on in the
    // state's own model before the blob is loaded. Doing it for each load also keeps the previous
    // state from helping the next.
    real_states::bring_up(*s.model, [] { boot_machine(); });
    CPUState cpu{};
    memory_wire_cpu(&cpu);
    testing::internal::CaptureStderr();
    const int ok = boot_state_load_buffer(blob.data(), blob.size(), kBios, kEntry, &cpu);
    testing::internal::GetCapturedStderr();
    return ok;
}

TEST(RealStates, EveryProgramAndModelGaveStates)
{
    std::set<std::string> seen;
    // Cuts the frame off the name: "disc_demo_f6" in the default model becomes
    // "disc_demo/default". No program name here contains "_f" itself, so the first match is the
    // right one.
    for (const real_states::State &s : states())
        seen.insert(s.name.substr(0, s.name.find("_f")) + "/" + s.model->name);
    for (const char *want : {"disc_demo/default", "demo/default", "cdrom/default", "memcard/default",
                             "state_seeds/default", "state_seeds/key_timing", "state_seeds/mdec_reference"})
        EXPECT_TRUE(seen.count(want)) << want;
}

TEST(RealStates, EachLoadsIntoAFreshMachineAsSavedAndRepacked)
{
    for (const real_states::State &s : states()) {
        // The refusal text is fetched only when the expectation fails, directly after the load
        // that set it.
        EXPECT_EQ(1, load_into_fresh_machine(s, s.blob)) << s.name << " " << s.model->name << ": " << psx_state_refusal();
        EXPECT_EQ(1, load_into_fresh_machine(s, real_states::repack(s.blob)))
            << s.name << " " << s.model->name << ": " << psx_state_refusal();
    }
}

TEST(RealStates, EachDeviceSectionPassesItsOwnCheck)
{
    for (const real_states::State &s : states()) {
        // The checks run against a machine in the state's model, though the state itself is not
        // loaded into it.
        real_states::bring_up(*s.model, [] { boot_machine(); });
        const auto sec = real_states::sections(s.blob);
        const auto ok = [&](u32 id, int (*validate)(const u8 *, u32)) {
            // at() throws when the blob lacks the section, so a missing section fails the test
            // instead of being passed over.
            const std::vector<u8> &b = sec.at(id);
            EXPECT_EQ(1, validate(b.data(), static_cast<u32>(b.size())))
                << s.name << " " << s.model->name << " section " << id << ": " << psx_state_refusal();
        };
        ok(BS_SEC_GPU, gpu_snapshot_validate);
        ok(BS_SEC_SPU, spu_snapshot_validate);
        ok(BS_SEC_SPU_CD, spu_cd_snapshot_validate);
        ok(BS_SEC_CDROM, cdrom_snapshot_validate);
        ok(BS_SEC_DMA, dma_snapshot_validate);
        ok(BS_SEC_SIO, sio_snapshot_validate);
        ok(BS_SEC_MDEC, mdec_snapshot_validate);
        ok(BS_SEC_ICACHE, psx_icache_snapshot_validate);
        ok(BS_SEC_IRQ, interrupts_section_validate);
        ok(BS_SEC_TIMERS, timers_section_validate);
        ok(BS_SEC_IRQ_TIMING, interrupts_timing_wire_validate);
    }
}

} // namespace
