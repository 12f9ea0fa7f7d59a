// The plug-in registry: registration rules, queries that never create entries, invokers, the
// other two registries, and the audit of registered ids against manifest trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mods/mod_plugin_registry.h"
#include "tests/mods/mods_folder.h"

namespace {

using namespace QuillfernV4;

// What the three registries hold outlives a single test, so they are emptied before the body, in
// case something was registered earlier in the process, and again after it, so that nothing
// reaches the next test.
class PluginRegistry : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Static and separate from SetUp because the table-driven tests also call it between rows that
    // reuse one id. A further registry with state of its own would have to be emptied here too.
    static void clear()
    {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        mod_clear_media_preparers_for_tests();
    }
};

// The callbacks are plain functions without a context argument, so they leave their trace in this
// global. The fixture does not empty it: a test that compares the list clears it first.
std::vector<std::string> g_calls;
void first_callback() { g_calls.push_back("first"); }
void second_callback() { g_calls.push_back("second"); }
void reset_a() { g_calls.push_back("reset a"); }
void reset_b() { g_calls.push_back("reset b"); }
// These bodies do no work that matters. The tests need a non-null function of the right signature
// for each kind of hook, and compare the addresses of pcm and memory to see what was stored.
void pcm(s16 *, u32) {}
void entry(CPUState *, u32) {}
s32 filter(CPUState *, u32) { return 0; }
void instruction(CPUState *, u32) {}
u32 memory(const CPUState *, u32, u32, u32 address) { return address; }

// The top six bits of a MIPS instruction word are its opcode: 0x8C820000 >> 26 is 0x23, LW, and
// 0x24420001 >> 26 is 0x09, ADDIU. One accesses memory and the other does not, which decides
// whether a memory hook accepts the word.
constexpr u32 kLw = 0x8C820000u;    // lw v0, 0(a0)
constexpr u32 kAddiu = 0x24420001u; // addiu v0, v0, 1

// A slot is one kind of callback under one id. The first callback keeps it, and later ones are
// turned down through the C++ function (false) as well as through the C function (0).
TEST_F(PluginRegistry, ASecondCallbackInTheSameSlotIsRefusedAndTheFirstStays)
{
    g_calls.clear();
    EXPECT_TRUE(mod_register_activation_plugin("demo", first_callback));
    EXPECT_FALSE(mod_register_activation_plugin("demo", second_callback));
    EXPECT_EQ(psx_mod_register_activation_plugin("demo", second_callback), 0);
    // Calling through the id shows which callback the slot holds; the return values alone would
    // not reveal an overwrite.
    mod_invoke_activation_plugin("demo");
    EXPECT_EQ(g_calls, std::vector<std::string>{"first"});
    // A refused registration of a valid id and a set callback still made the entry.
    EXPECT_EQ(psx_mod_register_vblank_plugin("other", first_callback), 1);
    // The C functions take a pointer, so a null id is a possible input there and has to come back
    // as 0.
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, first_callback), 0);
    EXPECT_FALSE(mod_register_savestate_plugin("absent", nullptr));
    // A null callback is refused before an entry for its id is made, so the id does not show up as
    // registered.
    EXPECT_EQ(registered_plugins().count("absent"), 0u);
}

// Each registration, called with one id; true when stored.
struct Registration {
    // Printed when an expectation fails, since the table rows share one assertion.
    const char *name;
    // Hides the differing signatures and return types: the C functions return an int, which the
    // rows turn into a bool by comparing with 1.
    std::function<bool(const std::string &id)> call;
};

// The arguments other than the id are chosen to be acceptable, so a refusal can be put down to the
// id alone. That is why the guest function sits at 0x8F000000 and not in main RAM, and why the
// memory hook gets the LW word: HookRegistrationRules shows the alternatives being refused.
std::vector<Registration> every_registration()
{
    return {
        {"savestate", [](const std::string &id) { return mod_register_savestate_plugin(id, first_callback); }},
        {"activation", [](const std::string &id) { return mod_register_activation_plugin(id, first_callback); }},
        {"session reset", [](const std::string &id) { return mod_register_session_reset_plugin(id, first_callback); }},
        {"vblank", [](const std::string &id) { return mod_register_vblank_plugin(id, first_callback); }},
        {"pcm", [](const std::string &id) { return mod_register_pcm_plugin(id, pcm); }},
        {"C savestate", [](const std::string &id) { return psx_mod_register_savestate_plugin(id.c_str(), first_callback) == 1; }},
        {"C activation", [](const std::string &id) { return psx_mod_register_activation_plugin(id.c_str(), first_callback) == 1; }},
        {"C session reset", [](const std::string &id) { return psx_mod_register_session_reset_plugin(id.c_str(), first_callback) == 1; }},
        {"C vblank", [](const std::string &id) { return psx_mod_register_vblank_plugin(id.c_str(), first_callback) == 1; }},
        {"C pcm", [](const std::string &id) { return psx_mod_register_pcm_plugin(id.c_str(), pcm) == 1; }},
        {"function entry", [](const std::string &id) { return mod_register_function_entry_plugin(id, 0x80010000u, entry); }},
        {"function filter", [](const std::string &id) { return mod_register_function_filter_plugin(id, 0x80010000u, filter); }},
        {"guest function", [](const std::string &id) { return mod_register_guest_function_plugin(id, 0x8F000000u, entry); }},
        {"instruction", [](const std::string &id) { return mod_register_instruction_plugin(id, 0x80010000u, 0, instruction); }},
        {"memory address", [](const std::string &id) { return mod_register_memory_address_plugin(id, 0x80010000u, kLw, memory); }},
        {"override marker", [](const std::string &id) { return mod_register_function_override_marker(id); }},
        {"builtin resolver", [](const std::string &id) {
             // The generic parameters take their types from the resolver signature, which keeps
             // this row short; the body is not run in this test.
             return mod_register_builtin_resolver(id, [](auto &, auto &, auto &, auto &, auto &) { return true; });
         }},
        {"media preparer", [](const std::string &id) {
             // The last argument, the verify callback, may be null; the prepare callback before it
             // may not.
             return mod_register_media_preparer(id, [](auto &, auto &, auto &) { return true; }, nullptr);
         }},
    };
}

TEST_F(PluginRegistry, EveryRegistrationRefusesInvalidIdsAndAcceptsAValidOne)
{
    // One id for each rule: an upper-case letter, a leading dot, one character too many, and no
    // characters. With the 96-character id accepted below, 97 pins the length limit from both
    // sides.
    const std::string invalid_ids[] = {"Demo", ".demo", std::string(97, 'a'), ""};
    for (const Registration &registration : every_registration()) {
        for (const std::string &id : invalid_ids)
            EXPECT_FALSE(registration.call(id)) << registration.name << " accepted \"" << id << "\"";
        EXPECT_TRUE(registration.call(std::string(96, 'a'))) << registration.name;
        // The C rows fill the same slots as their C++ counterparts. Without this, "C savestate"
        // would be refused because "savestate" had already taken the slot of the same 96-character
        // id, not because of the id.
        clear();
    }
    EXPECT_TRUE(registered_plugins().empty());
}

// Covers the address and opcode rules that apply to a single hook, with the registry empty before
// each attempt; rules between two hooks are in CollisionsBetweenHooks.
TEST_F(PluginRegistry, HookRegistrationRules)
{
    struct Case {
        const char *what;
        std::function<bool()> call;
        bool stored;
    };
    // KUSEG, KSEG0 and KSEG1 addresses name the same memory once the top three bits are dropped:
    // 0x8F000000 and 0xAF000000 both give 0x0F000000. 0xCF000000 would give that too, so KSEG2 has
    // to be ruled out before masking. The guest range ends below 0x10000000: 0x8FFFFFFC gives
    // 0x0FFFFFFC and is stored, 0x90000000 gives 0x10000000 and is not. For instruction and memory
    // hooks the limit is 8 MiB, so 0x807FFFFC is the last word and 0x80800000 is out.
    const Case cases[] = {
        {"guest function in KUSEG", [] { return mod_register_guest_function_plugin("p", 0x0F000000u, entry); }, true},
        {"guest function in KSEG0", [] { return mod_register_guest_function_plugin("p", 0x8F000000u, entry); }, true},
        {"guest function in KSEG1", [] { return mod_register_guest_function_plugin("p", 0xAF000000u, entry); }, true},
        {"guest function in KSEG2", [] { return mod_register_guest_function_plugin("p", 0xCF000000u, entry); }, false},
        {"unaligned guest function", [] { return mod_register_guest_function_plugin("p", 0x8F000002u, entry); }, false},
        {"guest function in main RAM", [] { return mod_register_guest_function_plugin("p", 0x80010000u, entry); }, false},
        {"guest function at the range's end", [] { return mod_register_guest_function_plugin("p", 0x8FFFFFFCu, entry); }, true},
        {"guest function past the range", [] { return mod_register_guest_function_plugin("p", 0x90000000u, entry); }, false},
        {"guest function without body", [] { return mod_register_guest_function_plugin("p", 0x8F000000u, nullptr); }, false},
        {"entry hook at 0", [] { return mod_register_function_entry_plugin("p", 0, entry); }, false},
        {"instruction past 8 MiB", [] { return mod_register_instruction_plugin("p", 0x80800000u, 0, instruction); }, false},
        {"instruction at the last word", [] { return mod_register_instruction_plugin("p", 0x807FFFFCu, 0, instruction); }, true},
        {"unaligned instruction", [] { return mod_register_instruction_plugin("p", 0x80010002u, 0, instruction); }, false},
        {"instruction in KSEG2", [] { return mod_register_instruction_plugin("p", 0xC0010000u, 0, instruction); }, false},
        {"memory hook on ADDIU", [] { return mod_register_memory_address_plugin("p", 0x80010000u, kAddiu, memory); }, false},
        {"memory hook on LW", [] { return mod_register_memory_address_plugin("p", 0x80010000u, kLw, memory); }, true},
        {"memory hook on SWC2", [] { return mod_register_memory_address_plugin("p", 0x80010000u, 0xE8000000u, memory); }, true},
        {"memory hook on LWC2", [] { return mod_register_memory_address_plugin("p", 0x80010000u, 0xC8000000u, memory); }, true},
        {"memory hook past 8 MiB", [] { return mod_register_memory_address_plugin("p", 0x80800000u, kLw, memory); }, false},
    };
    for (const Case &c : cases) {
        // The rows share the id "p" and some of them the same masked address. Left in place, the
        // KUSEG guest function would make the KSEG0 row fail as a duplicate.
        clear();
        EXPECT_EQ(c.call(), c.stored) << c.what;
    }
}

// Each row makes two registrations in order. The order matters: a memory hook may follow an
// instruction hook of the same id at the same address, but an instruction hook may not follow a
// memory hook.
TEST_F(PluginRegistry, CollisionsBetweenHooks)
{
    struct Case {
        const char *what;
        std::function<bool()> first, second;
        bool second_stored;
    };
    // Addresses are compared without their top three bits, so 0x80010000, 0xA0010000 and
    // 0x00010000 count as one place. Guest functions collide across ids, while entry hooks and
    // filters collide only within one id. Memory hooks of one id also compare the instruction
    // word: 0x8C830000 beside 0x8C820000 is a second hook, the same word again is a duplicate.
    const Case cases[] = {
        {"second plug-in at the same masked guest function",
         [] { return mod_register_guest_function_plugin("a", 0x8F000000u, entry); },
         [] { return mod_register_guest_function_plugin("b", 0xAF000000u, entry); }, false},
        {"entry hooks of one id differing in the top three bits",
         [] { return mod_register_function_entry_plugin("a", 0x80010000u, entry); },
         [] { return mod_register_function_filter_plugin("a", 0xA0010000u, filter); }, false},
        {"entry hooks of two ids at one address",
         [] { return mod_register_function_entry_plugin("a", 0x80010000u, entry); },
         [] { return mod_register_function_entry_plugin("b", 0x80010000u, entry); }, true},
        {"instruction hook where the id has a memory hook",
         [] { return mod_register_memory_address_plugin("a", 0x80010000u, kLw, memory); },
         [] { return mod_register_instruction_plugin("a", 0xA0010000u, kLw, instruction); }, false},
        {"memory hook where the id has an instruction hook",
         [] { return mod_register_instruction_plugin("a", 0x80010000u, kLw, instruction); },
         [] { return mod_register_memory_address_plugin("a", 0x80010000u, kLw, memory); }, true},
        {"memory hook with another word",
         [] { return mod_register_memory_address_plugin("a", 0x80010000u, kLw, memory); },
         [] { return mod_register_memory_address_plugin("a", 0x80010000u, 0x8C830000u, memory); }, true},
        {"memory hook with the same word",
         [] { return mod_register_memory_address_plugin("a", 0x80010000u, kLw, memory); },
         [] { return mod_register_memory_address_plugin("a", 0x00010000u, kLw, memory); }, false},
    };
    for (const Case &c : cases) {
        clear();
        // Stops the test if the first registration fails, because the result of the second would
        // then say nothing about a collision.
        ASSERT_TRUE(c.first()) << c.what;
        EXPECT_EQ(c.second(), c.second_stored) << c.what;
    }
}

// Guards a difference that callers of the getters must know: entry hooks give back the address as
// registered, whereas guest functions and instruction hooks give it back masked.
TEST_F(PluginRegistry, StoredHooksKeepOrMaskTheirAddresses)
{
    ASSERT_TRUE(mod_register_function_entry_plugin("p", 0xA0010000u, entry));
    ASSERT_TRUE(mod_register_guest_function_plugin("p", 0xAF000010u, entry));
    ASSERT_TRUE(mod_register_memory_address_plugin("p", 0x80020000u, kLw, memory));
    ASSERT_EQ(mod_function_entry_hooks("p").size(), 1u);
    // The top bits survive here, even though they are ignored when two hooks are checked for a
    // collision.
    EXPECT_EQ(mod_function_entry_hooks("p")[0].address, 0xA0010000u);
    ASSERT_EQ(mod_guest_functions("p").size(), 1u);
    // 0xAF000010 without its top three bits is 0x0F000010, so a lookup in this list needs a masked
    // address.
    EXPECT_EQ(mod_guest_functions("p")[0].address, 0x0F000010u);
    // Memory hooks are kept in the same list as instruction hooks and are told apart by
    // memory_callback; the instruction word is stored with them.
    ASSERT_EQ(mod_instruction_hooks("p").size(), 1u);
    EXPECT_EQ(mod_instruction_hooks("p")[0].pc, 0x00020000u);
    EXPECT_EQ(mod_instruction_hooks("p")[0].instruction, kLw);
    EXPECT_EQ(mod_instruction_hooks("p")[0].memory_callback, &memory);
}

// A marker has no callback to run. It makes its id count as registered and can be set once, but
// the list of ids leaves it out.
TEST_F(PluginRegistry, AnOverrideMarkerAloneIsRegisteredButNotListed)
{
    EXPECT_TRUE(mod_register_function_override_marker("marked"));
    EXPECT_FALSE(mod_register_function_override_marker("marked"));
    EXPECT_TRUE(mod_register_vblank_plugin("listed", first_callback));
    EXPECT_TRUE(mod_plugin_registered("marked"));
    EXPECT_TRUE(mod_plugin_registered("listed"));
    // Whoever walks this list misses ids that have a marker alone, so mod_plugin_registered is the
    // one to ask about a single id.
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"listed"});
}

TEST_F(PluginRegistry, LookupsOfUnknownIdsCreateNoEntry)
{
    EXPECT_FALSE(mod_plugin_registered("ghost"));
    EXPECT_EQ(mod_pcm_callback("ghost"), nullptr);
    EXPECT_TRUE(mod_guest_functions("ghost").empty());
    EXPECT_TRUE(mod_function_entry_hooks("ghost").empty());
    EXPECT_TRUE(mod_instruction_hooks("ghost").empty());
    // Invoking an id that is not registered does nothing and is no error, so callers need no check
    // beforehand.
    mod_invoke_activation_plugin("ghost");
    mod_invoke_vblank_plugin("ghost");
    mod_invoke_savestate_plugin("ghost");
    mod_reset_plugin_sessions();
    // Fails if one of the calls above looks its id up with an inserting access, as operator[] of a
    // std::map would be. Such a ghost entry would make the id look registered.
    EXPECT_TRUE(registered_plugins().empty());
    // A known id with an empty slot answers null too.
    ASSERT_TRUE(mod_register_vblank_plugin("known", first_callback));
    EXPECT_EQ(mod_pcm_callback("known"), nullptr);
    ASSERT_TRUE(mod_register_pcm_plugin("known", pcm));
    // The second registration adds to the entry that the vblank callback created: one id can fill
    // several slots.
    EXPECT_EQ(mod_pcm_callback("known"), &pcm);
}

TEST_F(PluginRegistry, InvokersCallTheirSlotAndSessionResetsRunInIdOrder)
{
    g_calls.clear();
    // Registered in reverse on purpose. With "alpha" first, a reset in order of registration would
    // pass as well.
    ASSERT_TRUE(mod_register_session_reset_plugin("zeta", reset_b));
    ASSERT_TRUE(mod_register_session_reset_plugin("alpha", reset_a));
    ASSERT_TRUE(mod_register_vblank_plugin("beta", first_callback));
    ASSERT_TRUE(mod_register_savestate_plugin("beta", second_callback));
    mod_reset_plugin_sessions();
    mod_invoke_vblank_plugin("beta");
    mod_invoke_savestate_plugin("beta");
    // "beta" has no activation callback, so this call must add nothing to the expected list.
    mod_invoke_activation_plugin("beta");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset a", "reset b", "first", "second"}));
}

TEST_F(PluginRegistry, ResolversAndPreparersKeepTheFirstRegistration)
{
    // Two resolvers with opposite answers, so that calling the stored one tells which of them was
    // kept.
    auto yes = [](auto &, auto &, auto &, auto &, auto &) { return true; };
    auto no = [](auto &, auto &, auto &, auto &, auto &) { return false; };
    EXPECT_TRUE(mod_register_builtin_resolver("r", yes));
    EXPECT_FALSE(mod_register_builtin_resolver("r", no));
    EXPECT_FALSE(mod_register_builtin_resolver("s", nullptr));
    // The resolvers ignore their arguments, so empty objects are enough to make the call.
    ModPackage package;
    ModSelection selection;
    std::map<std::string, const ModPackage *> packages;
    std::map<std::string, ModSelection> selections;
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    EXPECT_TRUE(builtin_resolvers().at("r")(package, selection, ModBuiltinResolverContext{packages, selections},
                                            writes, errors));

    // The same lambda serves as the prepare and as the verify callback, which the registration
    // takes in that order.
    auto prepare = [](const ModPrepareContext &, std::map<std::string, std::filesystem::path> &, std::string &) {
        return true;
    };
    // A missing prepare callback is refused without taking the id: the next line registers "m"
    // successfully.
    EXPECT_FALSE(mod_register_media_preparer("m", nullptr, prepare));
    EXPECT_TRUE(mod_register_media_preparer("m", prepare, nullptr));
    EXPECT_FALSE(mod_register_media_preparer("m", prepare, prepare));
    // The refused third attempt did carry a verify callback. It must not be merged into the first
    // registration, which had none.
    EXPECT_FALSE(media_preparers().at("m").verify);
    // Cleared in the body, not just in TearDown, to check that the function really empties this
    // registry.
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_TRUE(builtin_resolvers().empty());
}

// ---- The audit ----

std::string plugin_manifest(const std::string &id, const std::vector<std::string> &plugins)
{
    // Builds a manifest with the single feature "f" and one plugin table for each id, all attached
    // to that feature. An empty list gives a package that declares no plug-in.
    std::string tables = QuillfernV4::testing::feature_table("f");
    for (const std::string &plugin : plugins)
        tables += "[[plugin]]\nfeature = \"f\"\nid = \"" + plugin + "\"\n";
    return QuillfernV4::testing::package_manifest(id, "1.0.0", tables);
}

// Because the base fixture empties the registry first, the audit compares the manifests with
// exactly what the test itself registers.
class PluginAudit : public PluginRegistry {
protected:
    QuillfernV4::testing::ModsFolder folder;
};

// Being declared but not registered is no problem: "beta" has no callback here, and the audit
// still reports neither an error nor an undeclared id.
TEST_F(PluginAudit, CleanTreesDeclareEveryRegisteredId)
{
    folder.write("a/x/1.0.0/manifest.toml", plugin_manifest("x", {"beta", "alpha"}));
    folder.write("b/deep/er/y/manifest.toml", plugin_manifest("y", {"alpha"}));
    // The file name has to match exactly. Had this text been parsed as a manifest, it would show
    // up in the errors.
    folder.write("a/x/1.0.0/manifest.toml.bak", "not read");
    ASSERT_TRUE(mod_register_vblank_plugin("alpha", first_callback));
    const ModPluginAudit audit = mod_audit_registered_plugins({folder.root() / "a", folder.root() / "b"});
    EXPECT_EQ(audit.manifests, 2u);
    // The ids come back sorted and without repeats: {beta, alpha} from x and {alpha} from y give
    // {alpha, beta}.
    EXPECT_EQ(audit.declared, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(audit.errors.empty());
    EXPECT_TRUE(audit.undeclared.empty());
}

TEST_F(PluginAudit, ErrorsAndUndeclaredIds)
{
    // The key has no value, so this is not valid TOML. It gives an error and is left out of the
    // manifest count.
    const auto broken = folder.write("tree/bad/manifest.toml", "id = \n");
    folder.write("tree/good/manifest.toml", plugin_manifest("good", {"declared"}));
    folder.write("a-file", "");
    // A folder that is named like a manifest is not one.
    std::filesystem::create_directories(folder.root() / "tree/odd/manifest.toml");
    ASSERT_TRUE(mod_register_activation_plugin("declared", first_callback));
    ASSERT_TRUE(mod_register_activation_plugin("orphan", first_callback));
    const auto file_root = folder.root() / "a-file";
    // The errors are expected in the order of the roots, so the broken manifest in the tree comes
    // before the root that is a plain file.
    const ModPluginAudit audit = mod_audit_registered_plugins({folder.root() / "tree", file_root});
    EXPECT_EQ(audit.manifests, 1u);
    ASSERT_EQ(audit.errors.size(), 2u);
    // rfind with position 0 can match only at the start, which makes this a prefix check. The
    // parser's own wording after the path is left open.
    EXPECT_EQ(audit.errors[0].rfind(broken.string() + ": ", 0), 0u) << audit.errors[0];
    EXPECT_EQ(audit.errors[1], file_root.string() + ": not a directory");
    EXPECT_EQ(audit.undeclared, std::vector<std::string>{"orphan"});
}

// Both links lead to valid manifests outside the audited root, so the difference in the result
// comes from the kind of link alone.
TEST_F(PluginAudit, LinkedFoldersAreNotWalkedButALinkedManifestIsRead)
{
    folder.write("elsewhere/hidden/manifest.toml", plugin_manifest("hidden", {"hidden-plugin"}));
    const auto target = folder.write("elsewhere/shown.toml", plugin_manifest("shown", {"shown-plugin"}));
    std::filesystem::create_directories(folder.root() / "root/pkg");
    // If the walk followed this link, "hidden" would raise the count to 2 and "hidden-plugin"
    // would join the declared ids.
    std::filesystem::create_directory_symlink(folder.root() / "elsewhere/hidden", folder.root() / "root/linked");
    std::filesystem::create_symlink(target, folder.root() / "root/pkg/manifest.toml");
    // Starts at "root" and not at the temporary folder itself, which would reach "elsewhere"
    // directly.
    const ModPluginAudit audit = mod_audit_registered_plugins({folder.root() / "root"});
    EXPECT_EQ(audit.manifests, 1u);
    EXPECT_EQ(audit.declared, std::vector<std::string>{"shown-plugin"});
    EXPECT_TRUE(audit.errors.empty());
}

// Root reads any folder: the audit runs as "nobody" in a child process then, for whom the locked
// folder stays locked. The child answers which expectation failed.
TEST_F(PluginAudit, AWalkErrorNamesTheRootAndKeepsWhatWasRead)
{
    folder.write("good/a/manifest.toml", plugin_manifest("a", {"one"}));
    const auto locked = folder.root() / "bad/locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Once the child has given up root it must still be able to enter the temporary folder. The
    // permissions are added, so the owner keeps what it had.
    std::filesystem::permissions(folder.root(), std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // The child starts with a copy of the stdio buffers; emptying them first keeps pending output
    // from being written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // Every path through this block ends in _exit, so the child neither returns into the test
    // runner nor runs the fixture's clean-up.
    if (child == 0) {
        // The order is fixed: after setuid the process may no longer change its groups. A process
        // that is not root skips the switch, because the permissions bind it already.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        const ModPluginAudit audit = mod_audit_registered_plugins({folder.root() / "good", folder.root() / "bad"});
        if (audit.manifests != 1 || audit.declared != std::vector<std::string>{"one"})
            ::_exit(11);
        if (audit.errors.size() != 1)
            ::_exit(12);
        ::_exit(audit.errors[0].rfind((folder.root() / "bad").string() + ": ", 0) == 0 ? 0 : 13);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Done before the next ASSERT, which could leave the test early, so that the folder can be
    // entered and removed again in either case.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    // A child killed by a signal has no exit code, so this comes before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not nobody; 11: what was read; 12: no single error; 13: its text";
}

} // namespace
