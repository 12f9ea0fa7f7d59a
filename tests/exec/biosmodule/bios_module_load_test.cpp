// Loading a BIOS module: the table handed to its init, each check of its ABI (with modules built
// to break one rule each), the library closed after every refusal, and the trust check that keeps
// a module in a tree others can write from ever being opened.
#include "bios_module_fixture.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "core/bios_hle.h"
#include "core/interrupt_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "host/host_frame.h"
#include "mods/mod_runtime.h"

namespace biosmodule_test {
namespace {

// Loads prebuilt fake modules through psx_bios_module_load and compares the resulting text in full
// or in part, where an empty text means that a backend came back. Modules are copied into the
// scratch folder first, so that the dynamic loader sees a separate file for each test and
// library_loaded can ask about that one alone. The callback table is checked apart from this, byte
// by byte at fixed offsets. The folder trust tests rely on the marker file that the fake module's
// constructor writes, because a constructor runs as soon as a library is opened, before any of its
// functions is called.
template <typename T> const void *address_of(T *p) { return reinterpret_cast<const void *>(p); }

// One pointer entry of the callback table. For a function the expected value is its address; for a
// host variable it is the variable's address too, not its current value.
struct Slot {
    size_t offset;
    const void *expected;
};

// Offsets written out by hand from the module ABI, not taken from the struct.
std::vector<Slot> expected_slots()
{
    // The 23 pointers are eight bytes each and follow the two 4-byte header fields without a gap:
    // the last starts at 184 and ends at 192, the size checked below. An entry inserted in the
    // middle shifts those after it and fails here.
    return {
        {8, address_of(psx_arith_overflow)},
        {16, address_of(psx_break)},
        {24, address_of(psx_unaligned_access)},
        {32, address_of(psx_rfe_escape_check)},
        {40, address_of(dirty_ram_dispatch)},
        {48, address_of(dirty_ram_is_dirty)},
        {56, address_of(dirty_ram_text_native_ok)},
        {64, address_of(psx_kernel_bless_dispatchable)},
        {72, address_of(psx_game_address_in_text)},
        {80, address_of(fntrace_is_game_started)},
        {88, address_of(fntrace_record)},
        {96, address_of(debug_server_trace_dispatch)},
        {104, address_of(debug_server_log_probe)},
        {112, address_of(psx_segment_miss_record_kind)},
        {120, &g_psx_bios_hle_hook},
        {128, &g_psx_dispatch_depth},
        {136, &g_dispatch_static_hits},
        {144, &g_debug_current_func_addr},
        {152, &g_psx_bail_flattened},
        {160, &g_psx_ram_mask},
        {168, &s_frame_count},
        {176, &g_psx_mod_guest_functions},
        {184, address_of(psx_mod_dispatch_guest_function)},
    };
}

TEST(BiosModuleCallbacks, EveryOffsetHoldsItsEntry)
{
    unsigned char raw[PSX_BIOS_MODULE_CALLBACKS_SIZE];
    // The pattern makes a skipped field visible: an unwritten pointer reads as A5 bytes, and an
    // unwritten reserved field is not zero.
    std::memset(raw, 0xA5, sizeof raw);
    psx_bios_module_fill_callbacks(reinterpret_cast<PsxBiosModuleCallbacks *>(raw));
    u32 size = 0, reserved = 1;
    std::memcpy(&size, raw, 4);
    std::memcpy(&reserved, raw + 4, 4);
    EXPECT_EQ(size, 192u);
    EXPECT_EQ(reserved, 0u);
    for (const Slot &slot : expected_slots()) {
        const void *value = nullptr;
        std::memcpy(&value, raw + slot.offset, sizeof value);
        EXPECT_EQ(value, slot.expected) << "offset " << slot.offset;
        // Equality alone would also pass if both sides were null, so null is ruled out separately.
        EXPECT_NE(value, nullptr) << "offset " << slot.offset;
    }
}

// RTLD_NOLOAD returns a handle only for a library that is already loaded, so asking does not load
// it. A successful call adds a reference, which has to be given back or the probe itself would
// keep the library open.
bool library_loaded(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

// The base fixture leaves one built-in backend in the registry before each test, so a seeded count
// of one after a load means that nothing was added.
class BiosModuleLoad : public BiosModuleTest {
protected:
    // A copy of a built module in the test's folder, under a name of its own.
    std::string copy_module(const char *built, const std::string &name)
    {
        const fs::path to = scratch.path / "modules" / name;
        fs::create_directories(to.parent_path());
        // Without an overwrite option copy_file throws when the target exists, so a name can be
        // used once per test.
        fs::copy_file(built, to);
        return to.string();
    }
    std::string load(const std::string &path, const PsxBiosBackend **out = nullptr)
    {
        // The preset text exposes a refusal that writes no message, since "untouched" matches none
        // of the expected ones.
        char message[300] = "untouched";
        const PsxBiosBackend *backend = psx_bios_module_load(path.c_str(), message, sizeof message);
        if (out)
            *out = backend;
        return backend ? std::string() : std::string(message);
    }
};

// The name serves as the copied file's name and as the test's suffix, so it must be unique and
// made of letters, digits and underscores, as GoogleTest demands.
struct Refusal {
    const char *name;
    const char *module;
    const char *message;
};

// GoogleTest finds this by the argument's namespace and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class BiosModuleRefusal : public BiosModuleLoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BiosModuleRefusal, IsReportedAndTheLibraryClosed)
{
    const std::string path = copy_module(GetParam().module, std::string(GetParam().name) + ".so");
    EXPECT_EQ(load(path), GetParam().message);
    EXPECT_STREQ(psx_bios_module_last_message(), GetParam().message);
    EXPECT_FALSE(library_loaded(path)) << "closed again";
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u) << "nothing registered";
}

// Messages are compared whole, host values included, so a new ABI tag or codegen hash means
// changing these rows as well.
INSTANTIATE_TEST_SUITE_P(
    Modules, BiosModuleRefusal,
    ::testing::Values(Refusal{"abi1", FAKE_MODULE_ABI1, "ABI tag 00000001 != host 00000002"},
                      Refusal{"hash", FAKE_MODULE_HASH, "codegen hash 12345678 != host 976cef21"},
                      Refusal{"no_backend", FAKE_MODULE_NO_BACKEND, "not a BIOS module (exports missing)"},
                      Refusal{"refuses", FAKE_MODULE_REFUSES, "module init refused the callback tables"},
                      Refusal{"incomplete", FAKE_MODULE_INCOMPLETE, "module descriptor incomplete"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST_F(BiosModuleLoad, AMissingFileIsNoModule)
{
    // An empty path, an absent file and an existing folder share one message.
    for (const std::string &path : {std::string(), (scratch.path / "none.so").string(), scratch.path.string()})
        EXPECT_EQ(load(path), "module file missing") << path;
    char message[64];
    // Null is passed directly because the helper takes a std::string, which cannot carry it.
    EXPECT_EQ(psx_bios_module_load(nullptr, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "module file missing");
}

TEST_F(BiosModuleLoad, ALoaderErrorIsPassedOn)
{
    const fs::path text = scratch.path / "modules" / "text.so";
    write_file(text, "not an ELF file, but long enough to be read as one by the dynamic loader....\n");
    const std::string message = load(text.string());
    EXPECT_FALSE(message.empty());
    // The wording belongs to the dynamic loader, so just the file name is looked for. The helper's
    // buffer has room for 299 characters, so the limit of 255 does not come from it.
    EXPECT_NE(message.find("text.so"), std::string::npos) << message;
    EXPECT_LE(message.size(), 255u);
}

TEST_F(BiosModuleLoad, AFullRegistryRefusesAndCloses)
{
    // Static storage keeps the pointers placed in the registry valid after this function returns.
    static PsxBiosBackend others[PSX_BIOS_REGISTRY_MAX];
    const PsxBiosBackend *table[PSX_BIOS_REGISTRY_MAX];
    for (u32 i = 0; i < PSX_BIOS_REGISTRY_MAX; ++i) {
        others[i] = *bundled_backend();
        table[i] = &others[i];
    }
    psx_bios_registry_reseed(table, PSX_BIOS_REGISTRY_MAX);
    const std::string path = copy_module(FAKE_MODULE_GOOD, "full.so");
    // This module loads in the next test, so the refusal here comes from the full registry alone.
    EXPECT_EQ(load(path), "backend registry full");
    EXPECT_FALSE(library_loaded(path));
}

TEST_F(BiosModuleLoad, AGoodModuleIsRegisteredWithTheHostTables)
{
    const std::string path = copy_module(FAKE_MODULE_GOOD, "good.so");
    const PsxBiosBackend *backend = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(load(path, &backend), "");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(out, "psx_bios_module: loaded " + path + " (fake-module, CRC 0BADF00D)\n");
    EXPECT_EQ(psx_bios_find("fake-module"), backend);
    ASSERT_TRUE(library_loaded(path)) << "a registered module stays loaded";

    // A second handle to the loaded library, needed for dlsym; closing it at the end leaves the
    // loader's own reference in place.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    using KeptFn = const PsxBiosModuleCallbacks *(*)(void);
    using OverlayFn = const OverlayCallbacks *(*)(void);
    const auto kept = reinterpret_cast<KeptFn>(dlsym(handle, "fake_module_kept"));
    const auto overlay = reinterpret_cast<OverlayFn>(dlsym(handle, "fake_module_overlay"));
    PsxBiosModuleCallbacks host;
    psx_bios_module_fill_callbacks(&host);
    // The module's init stored a copy of the table, so the contents are compared. It stored the
    // overlay table as a pointer, so there the address must match.
    EXPECT_EQ(std::memcmp(kept(), &host, sizeof host), 0) << "init was handed the host's table";
    EXPECT_EQ(overlay(), overlay_loader_callbacks());
    dlclose(handle);
}

// ---- Trust: what others can write is never opened ----

struct TreeMode {
    const char *name;
    fs::perms folder;
};

void PrintTo(const TreeMode &m, std::ostream *os) { *os << m.name; }

class BiosModuleTrust : public BiosModuleLoad, public ::testing::WithParamInterface<TreeMode> {
protected:
    void TearDown() override
    {
        // The environment belongs to the whole process; left set, later tests that open a fake
        // module would write marker files too.
        unsetenv("FAKE_MODULE_MARKER");
        BiosModuleLoad::TearDown();
    }
};

TEST_P(BiosModuleTrust, AModuleInAFolderOthersCanWriteIsNeverOpened)
{
    const std::string path = copy_module(FAKE_MODULE_GOOD, std::string(GetParam().name) + ".so");
    const fs::path marker = scratch.path / (std::string(GetParam().name) + ".opened");
    // This must be set before the load, because the constructor reads it while the library is
    // being opened.
    setenv("FAKE_MODULE_MARKER", marker.c_str(), 1);
    const fs::path folder = fs::path(path).parent_path();
    fs::permissions(folder, GetParam().folder);

    const std::string message = load(path);
    EXPECT_EQ(message, "module " + path + " refused: cache tree not owned by this user or writable by others");
    EXPECT_FALSE(fs::exists(marker)) << "its constructors never ran";

    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(load(path), "") << "the same module in a private folder loads";
    // The marker's presence now proves that the constructor does write it, which gives its absence
    // above a meaning.
    EXPECT_TRUE(fs::exists(marker));
}

// The two modes are tried apart, so write access for the group or for others must each be enough
// for a refusal.
INSTANTIATE_TEST_SUITE_P(Modes, BiosModuleTrust,
                         ::testing::Values(TreeMode{"world", fs::perms::owner_all | fs::perms::others_all},
                                           TreeMode{"group", fs::perms::owner_all | fs::perms::group_all}),
                         [](const ::testing::TestParamInfo<TreeMode> &info) { return std::string(info.param.name); });

TEST_F(BiosModuleLoad, AModuleFileOthersCanWriteIsNeverOpened)
{
    const std::string path = copy_module(FAKE_MODULE_GOOD, "writable.so");
    // Here the file's own mode is loosened and its folder is left as created.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    EXPECT_EQ(load(path), "module " + path + " refused: cache tree not owned by this user or writable by others");
}

} // namespace
} // namespace biosmodule_test
