// The BIOS backend registry and the dispatch entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "exec/psx_bios_backend.h"

namespace {

// Shared by the whole file: record_dispatch writes it and the activation test reads it back to see
// which pc reached the callback.
u32 s_dispatched_pc = 0;
// Leaves a mark in gpr[2] as well as the global, so a test can tell that the callback got the
// caller's own CPUState.
void record_dispatch(CPUState *cpu, u32 pc)
{
    s_dispatched_pc = pc;
    cpu->gpr[2] = 0x1234;
}
void record_call(CPUState *cpu, u32 target, u32 ra)
{
    cpu->gpr[31] = ra;
    cpu->pc = target;
}
int entry_at_100(u32 address) { return address == 0x100; }

// The address of these bytes, not their content, is what counts: a backend whose image pointer is
// set is found by psx_bios_bundled and is not selectable, while s_dump with its null pointer is
// selectable.
const u8 kBundledImage[4] = {1, 2, 3, 4};
PsxBiosImageInfo s_dump = {0, 0, 0, 0, 0, 524288, 0x11111111, 0, "", "dump-a", nullptr};
PsxBiosImageInfo s_bundled = {0, 0, 0, 0, 0, 524288, 0x22222222, 0, "", "bundled", kBundledImage};
PsxBiosBackend s_backend_dump = {&s_dump, record_dispatch, record_call, nullptr, 0, nullptr, 0, entry_at_100};
PsxBiosBackend s_backend_bundled = {&s_bundled, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

TEST(BiosRegistry, SeedingSkipsNullEntries)
{
    const PsxBiosBackend *table[] = {nullptr, &s_backend_bundled};
    psx_bios_registry_reseed(table, 2);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    EXPECT_EQ(psx_bios_bundled(), &s_backend_bundled);
    EXPECT_EQ(psx_bios_has_selectable(), 0) << "every image is built in";
}

TEST(BiosRegistry, EmptyRegistryHasNothingSelectable)
{
    psx_bios_registry_reseed(nullptr, 0);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(psx_bios_bundled(), nullptr);
    EXPECT_EQ(psx_bios_find("dump-a"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
}

TEST(BiosRegistry, RegistrationIsIdempotentAndCapped)
{
    // Starts from an empty registry, so the counts below don't depend on which tests ran before.
    psx_bios_registry_reseed(nullptr, 0);
    EXPECT_EQ(psx_bios_register(&s_backend_dump), 1);
    // A pointer that is already registered is accepted again without taking a second slot, so the
    // count stays at 1.
    EXPECT_EQ(psx_bios_register(&s_backend_dump), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    EXPECT_EQ(psx_bios_find("dump-a"), &s_backend_dump);
    EXPECT_EQ(psx_bios_has_selectable(), 1);

    // Static because the registry keeps the addresses it is given. The copies share one image but
    // have addresses of their own, so each takes a slot: 1 + 7 reaches the limit of 8 and the
    // eighth copy is refused.
    static PsxBiosBackend extra[8];
    for (auto &b : extra)
        b = s_backend_bundled;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(psx_bios_register(&extra[i]), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_register(&extra[7]), 0);
    PsxBiosBackend no_image = s_backend_dump;
    no_image.image = nullptr;
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_register(nullptr), 0);
}

TEST(BiosRegistry, DispatchWithoutBackendChangesNothing)
{
    psx_bios_registry_reseed(nullptr, 0);
    CPUState cpu, before;
    // A fill pattern makes a write to any register show up. The copy is made with memcpy because
    // memcmp also compares padding bytes, which a plain assignment need not preserve.
    std::memset(&cpu, 0x5A, sizeof cpu);
    std::memcpy(&before, &cpu, sizeof cpu);
    psx_dispatch(&cpu, 0x80010000);
    psx_dispatch_call(&cpu, 0x80010000, 0x80010008);
    EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0);
    EXPECT_EQ(psx_bios_is_entry(0x100), 0);
}

TEST(BiosRegistry, ActivationPublishesTheImageAndRoutesDispatch)
{
    psx_bios_registry_reseed(nullptr, 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    // Activation does not need registration: the registry is empty here. The assertion is fatal
    // because the dispatches below rely on the callbacks of this backend.
    ASSERT_EQ(psx_bios_activate(&s_backend_dump), 1);
    EXPECT_EQ(psx_bios_image.crc32, 0x11111111u);
    EXPECT_STREQ(psx_bios_image.image_id, "dump-a");
    CPUState cpu = {};
    psx_dispatch(&cpu, 0x80010000);
    EXPECT_EQ(s_dispatched_pc, 0x80010000u);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    psx_dispatch_call(&cpu, 0x80020000, 0x80010008);
    EXPECT_EQ(cpu.gpr[31], 0x80010008u);
    // The answer comes from entry_at_100 of the active backend, which accepts 0x100 alone.
    EXPECT_EQ(psx_bios_is_entry(0x100), 1);
    EXPECT_EQ(psx_bios_is_entry(0x104), 0);
    ASSERT_EQ(psx_bios_activate(&s_backend_bundled), 1);
    EXPECT_EQ(psx_bios_image.crc32, 0x22222222u) << "the last activation wins";
}

} // namespace
