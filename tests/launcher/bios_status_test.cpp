// The BIOS state: what the game's checker says about OpenBIOS and the chosen file, requesting a
// BIOS (adopted, refused, confirmed outside the setup wizard or tried inside it), the questions the
// wizard and PLAY ask, and why a BIOS cannot be regenerated yet.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "tests/launcher/launcher_model_support.h"

using namespace launcher_test;

namespace {

// The status expected when a BIOS needs preparing and the checker gives no message of its own. It
// must match the model's text to the letter, since the tests compare whole strings.
constexpr const char *kNotCompiledIn =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// One scripted answer, filled by position: ok, usable, wrong_dump, needs_prepare, builtin,
// message. So {1, 0, 0, 1, 0, ""} is a check that ran and found a BIOS to prepare, {0} is a check
// that failed, and {} is a check that ran and found nothing usable. Inserting a field in the
// middle would shift the meaning of the tables below.
struct BiosAnswer {
    int ok = 1;
    int usable = 0, wrong_dump = 0, needs_prepare = 0, builtin = 0;
    const char *message = "";
};

// The game's BIOS checker as the tests script it: one answer for the empty path (OpenBIOS), one for
// any file; it records the paths it is asked about.
struct ScriptedBiosChecker {
    // OpenBIOS is usable unless a test says otherwise, while the file's answer below starts as
    // checked but not usable.
    BiosAnswer openbios{1, 1};
    BiosAnswer file;
    std::vector<std::string> paths;
};
// Global because the checker is a plain function with no context argument, so it has no other way
// to reach the script. SetUp puts it back to its defaults for each test.
ScriptedBiosChecker g_checker;

// Copies the scripted answer out field by field, even when ok is 0, so a failed check also
// delivers its (usually zero) flags. The path must not be null: it is stored as a string and its
// first character is read.
int scripted_bios_verify(const char *path, TalvikLauncherCBiosVerify *out)
{
    g_checker.paths.push_back(path);
    const BiosAnswer &a = path[0] ? g_checker.file : g_checker.openbios;
    out->usable = a.usable;
    out->wrong_dump = a.wrong_dump;
    out->needs_prepare = a.needs_prepare;
    out->builtin = a.builtin;
    std::strcpy(out->message, a.message);
    return a.ok;
}

// These three hooks do no work. The tests assign them to make a hook non-null, which is what the
// questions about availability look at; no test here starts a job.
int build_job(const char *, char *, int, char *, int, TalvikProgressFn, void *) { return 1; }
int prepare_disc(const char *, char *, int, char *, int) { return 1; }
int prepare_bios(const char *, char *, int, TalvikProgressFn, void *) { return 1; }

// Fixture with two BIOS files and a disc image in the work folder, and a model built on them by
// make(). Tests script g_checker, act on the model, then look at its state and at the paths the
// checker was asked about.
class BiosStatus : public ModelFiles {
protected:
    void SetUp() override
    {
        // The base goes first because the files below are written into its work_ folder.
        ModelFiles::SetUp();
        g_checker = ScriptedBiosChecker{};
        write_file(work_ / "retail.bin", "retail");
        write_file(work_ / "other.bin", "other");
        write_file(work_ / "game.cue", "disc");
        // The model stores an adopted path in canonical form, so the expected strings are made
        // canonical too; otherwise a symlink in the temporary folder's path would break the
        // comparisons. fs::canonical throws for a missing file, hence the writes come first.
        retail_ = fs::canonical(work_ / "retail.bin").string();
        other_ = fs::canonical(work_ / "other.bin").string();
        disc_ = (work_ / "game.cue").string();
    }

    // Builds a model whose saved BIOS is bios_path (empty: OpenBIOS) and whose disc gets verdict
    // 1. The BIOS status is already worked out during init, so an answer that should shape the
    // starting state has to be in g_checker before this call; one set afterwards takes effect at
    // the next check.
    Model make(const char *bios_path = "", bool checker = true)
    {
        game_ = ps1_game();
        game_.disc_verify = fake_disc_verify;
        // Without this hook the model has no checker to ask and must judge by the path alone.
        if (checker) game_.bios_verify = scripted_bios_verify;
        TalvikLauncherCSettings s{};
        std::strcpy(s.bios_path, bios_path);
        reset_disc_verifier(1);
        Model m = init_model(&s, &game_, disc_.c_str());
        // Forgets what init_model asked, so that paths holds just the questions caused by the
        // test's own steps.
        g_checker.paths.clear();
        return m;
    }

    // A member, so that it outlives the models that tests hold as locals: init_model is given its
    // address. A second make() in one test fills the same object again.
    TalvikLauncherCGameInfo game_{};
    std::string retail_, other_, disc_;
};

// ---- the status ----

TEST_F(BiosStatus, StatusFromTheChecker)
{
    // The flags after the answers are the expected state. The bundled BIOS is on offer when
    // OpenBIOS is usable or built in, when its check fails, or when there is no checker; an answer
    // that it is neither usable nor built in withdraws it. For a chosen file, bundled still
    // follows the OpenBIOS answer: "file usable" has {1, 0} there and expects false.
    const struct {
        const char *what;
        bool checker, with_path, missing_file;
        BiosAnswer openbios, file;
        const char *expected_label;
        bool usable, bundled, needs_prepare, builtin;
        const char *status;
    } cases[] = {
        {"no checker, OpenBIOS", false, false, false, {}, {}, nullptr, true, true, false, false, "Using OpenBIOS."},
        {"no checker, file opens", false, true, false, {}, {}, nullptr, true, true, false, false, ""},
        {"no checker, file gone", false, true, true, {}, {}, nullptr, false, true, false, false, "BIOS file not found."},
        {"OpenBIOS usable", true, false, false, {1, 1}, {}, nullptr, true, true, false, false, "Using OpenBIOS."},
        {"OpenBIOS usable, a BIOS expected", true, false, false, {1, 1}, {}, "SCPH-1001", true, true, false, false, ""},
        {"built in", true, false, false, {1, 0, 0, 0, 1, "Built in."}, {}, nullptr, true, true, false, true, "Built in."},
        {"OpenBIOS refused", true, false, false, {1, 0, 1, 1, 0, ""}, {}, nullptr, false, false, false, false, ""},
        {"check failed", true, false, false, {0}, {}, nullptr, false, true, false, false, "BIOS verification failed."},
        {"file usable", true, true, false, {1, 0}, {1, 1, 0, 0, 0, "Retail BIOS ready."}, nullptr, true, false, false,
         false, "Retail BIOS ready."},
        {"file needs preparing", true, true, false, {1, 1}, {1, 0, 0, 1, 0, "Prepare it."}, nullptr, false, true, true,
         false, "Prepare it."},
        {"file check failed", true, true, false, {0}, {0}, nullptr, false, true, false, false,
         "BIOS verification failed."},
    };
    for (const auto &c : cases) {
        // gone.bin is not created, so this path names a missing file.
        const std::string path = c.missing_file ? (work_ / "gone.bin").string() : retail_;
        Model m = make(c.with_path ? path.c_str() : "", c.checker);
        // The script changes after make(), which ran with the previous case's answers. The refresh
        // therefore has to replace every flag, not just set the new ones.
        g_checker.openbios = c.openbios;
        g_checker.file = c.file;
        // With an expected label the model leaves the status empty for a usable OpenBIOS, where it
        // would otherwise say "Using OpenBIOS."
        m->media.bios_expected_label = c.expected_label;
        launcher_model_refresh_bios_status(m.get());
        const LauncherBiosState &b = m->bios;
        EXPECT_EQ(b.bios_usable, c.usable) << c.what;
        EXPECT_EQ(b.bundled_bios_offered, c.bundled) << c.what;
        EXPECT_EQ(b.bios_needs_prepare, c.needs_prepare) << c.what;
        EXPECT_EQ(b.bios_builtin, c.builtin) << c.what;
        EXPECT_STREQ(b.bios_status, c.status) << c.what;
    }
}

TEST_F(BiosStatus, AGameWithoutBiosNeedsNone)
{
    Model m = make(retail_.c_str());
    // An unusable answer: if the refresh asked the checker after all, bios_usable could not end up
    // true.
    g_checker.file = {1, 0};
    m->media.bios_applies = false;
    // A leftover flag from before, which the refresh must clear even though it skips the check.
    m->bios.bios_needs_prepare = true;
    launcher_model_refresh_bios_status(m.get());
    EXPECT_TRUE(m->bios.bios_usable);
    EXPECT_FALSE(m->bios.bios_needs_prepare);
    EXPECT_TRUE(g_checker.paths.empty()) << "nothing to ask";
    EXPECT_FALSE(launcher_model_bios_applies(m.get()));
    EXPECT_FALSE(launcher_model_bios_missing(m.get()));
    EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));
    EXPECT_FALSE(launcher_model_setup_bios_blocks_generate(m.get()));
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
}

// ---- requests ----

TEST_F(BiosStatus, RequestingTheCurrentPathDoesNothing)
{
    Model m = make(retail_.c_str());
    // A marker text: a status worked out again would overwrite it.
    std::strcpy(m->bios.bios_status, "shown");
    // New contents under the same name show that requests are compared by path and not by what the
    // file holds.
    write_file(work_ / "retail.bin", "changed on disk");
    launcher_model_request_bios_path(m.get(), retail_.c_str());
    // A relative path, which names retail.bin as long as the process runs in work_.
    launcher_model_request_bios_path(m.get(), "./retail.bin");
    EXPECT_TRUE(g_checker.paths.empty()) << "the same file in another spelling is the same path";
    EXPECT_STREQ(m->bios.bios_status, "shown");

    // With OpenBIOS current, both an empty and a null path mean the same choice again.
    Model none = make("");
    launcher_model_request_bios_path(none.get(), "");
    launcher_model_request_bios_path(none.get(), nullptr);
    EXPECT_TRUE(g_checker.paths.empty());
}

TEST_F(BiosStatus, AnEmptyRequestSwitchesToOpenBios)
{
    // A saved choice in both folders where bios.cfg can lie. Adopting OpenBIOS must remove both
    // copies, or the one left behind would still name the retail file.
    for (const fs::path &dir : {work_, program_}) write_file(dir / "bios.cfg", retail_ + "\n");
    Model m = make(retail_.c_str());
    // Set after make(), so that the failure comes from the check made by the request. An empty
    // request is adopted without regard to the outcome, unlike a request for a file.
    g_checker.openbios = {0};
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_FALSE(fs::exists(work_ / "bios.cfg")) << "adopted: the sidecars follow";
    EXPECT_FALSE(fs::exists(program_ / "bios.cfg"));
    EXPECT_STREQ(m->bios.bios_status, "BIOS verification failed.") << "adopted even when its check fails";

    Model prompt = make(retail_.c_str());
    g_checker.openbios = {1, 1};
    // The question shown on PLAY has two ways out: switching to OpenBIOS, which adopts the empty
    // path and works the status out again, and cancelling, which just closes it.
    launcher_model_bios_play_prompt(prompt.get());
    EXPECT_TRUE(prompt->bios.bios_play_prompt);
    launcher_model_bios_play_use_openbios(prompt.get());
    EXPECT_FALSE(prompt->bios.bios_play_prompt);
    EXPECT_STREQ(prompt->settings.bios_path, "");
    EXPECT_STREQ(prompt->bios.bios_status, "Using OpenBIOS.");
    launcher_model_bios_play_prompt(prompt.get());
    launcher_model_bios_play_cancel(prompt.get());
    EXPECT_FALSE(prompt->bios.bios_play_prompt);
}

TEST_F(BiosStatus, AUsableBiosIsAdoptedWithoutADialog)
{
    Model m = make();
    g_checker.file = {1, 1, 0, 0, 0, "Retail BIOS ready."};
    // Starts from OpenBIOS and names the file by a relative path, so the stored path and the
    // bios.cfg line can both be seen to be the canonical one.
    launcher_model_request_bios_path(m.get(), "./retail.bin");
    EXPECT_EQ(std::string(m->settings.bios_path), retail_) << "made canonical";
    EXPECT_FALSE(m->bios.bios_confirm_open);
    EXPECT_STREQ(m->bios.bios_pending_path, "");
    EXPECT_STREQ(m->bios.bios_status, "Retail BIOS ready.");
    // The sidecar holds the path and a single newline.
    EXPECT_EQ(read_file(work_ / "bios.cfg"), retail_ + "\n");

    launcher_model_set_bios_path(m.get(), "/no/such/bios.bin");
    EXPECT_STREQ(m->settings.bios_path, "/no/such/bios.bin") << "kept as given when it cannot be made canonical";
}

TEST_F(BiosStatus, AnUnusableBiosIsRefused)
{
    Model m = make(retail_.c_str());
    // The check ran, found a wrong dump and asks for no preparation. That last flag is what
    // separates a refusal from the confirmation dialog: the current path stays and bios_rejected
    // is raised.
    g_checker.file = {1, 0, 1, 0, 0, ""};
    launcher_model_request_bios_path(m.get(), other_.c_str());
    EXPECT_EQ(std::string(m->settings.bios_path), retail_);
    EXPECT_TRUE(m->bios.bios_rejected);
    EXPECT_STREQ(m->bios.bios_status, "That file is not a usable BIOS.");
    // A message from the checker takes the place of the general refusal text; the empty one above
    // did not.
    g_checker.file.message = "Not a 512 KB file.";
    launcher_model_request_bios_path(m.get(), other_.c_str());
    EXPECT_STREQ(m->bios.bios_status, "Not a 512 KB file.");
}

TEST_F(BiosStatus, PreparationOutsideTheWizardAsksFirst)
{
    Model m = make(retail_.c_str());
    // Both usable and needs_prepare are set, and preparation wins: the file is parked in
    // bios_pending_path instead of being adopted at once.
    g_checker.file = {1, 1, 0, 1, 0, ""};
    launcher_model_request_bios_path(m.get(), other_.c_str());
    EXPECT_TRUE(m->bios.bios_confirm_open);
    EXPECT_EQ(std::string(m->bios.bios_pending_path), other_);
    EXPECT_STREQ(m->bios.bios_status, kNotCompiledIn);
    EXPECT_EQ(std::string(m->settings.bios_path), retail_) << "the player decides later";

    // A different answer for the current file, so that the status after cancelling can be told
    // from the dialog's text.
    g_checker.file = {1, 1, 0, 0, 0, "Retail BIOS ready."};
    // Set by hand to stand for a regeneration waiting on this dialog. Cancelling must drop it and
    // return the player to setup.
    m->bios.bios_regen_queued = true;
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_FALSE(m->bios.bios_confirm_open);
    EXPECT_STREQ(m->bios.bios_pending_path, "");
    EXPECT_FALSE(m->bios.bios_regen_queued);
    EXPECT_TRUE(m->prompts.setup_open) << "a queued regeneration came from the wizard";
    EXPECT_STREQ(m->bios.bios_status, "Retail BIOS ready.") << "worked out again for the unchanged path";

    g_checker.file = {0};
    // The cancel above opened setup. Left open, it would send the next request down the wizard's
    // route, which tries the path without a dialog.
    m->prompts.setup_open = false;
    launcher_model_request_bios_path(m.get(), other_.c_str());
    EXPECT_TRUE(m->bios.bios_confirm_open) << "a failed check counts as needing preparation";
    EXPECT_STREQ(m->bios.bios_status, "BIOS verification failed.");
}

TEST_F(BiosStatus, PreparationInsideTheWizardIsTriedKeepingTheFirstPath)
{
    Model m = make(retail_.c_str());
    // An open setup wizard turns the same kind of request into a trial: the path goes into the
    // settings at once and the earlier one is kept in bios_previous_path for a way back.
    m->prompts.setup_open = true;
    g_checker.file = {1, 0, 0, 1, 0, ""};
    launcher_model_request_bios_path(m.get(), other_.c_str());
    EXPECT_FALSE(m->bios.bios_confirm_open);
    EXPECT_EQ(std::string(m->settings.bios_path), other_);
    EXPECT_TRUE(m->bios.bios_restore_armed);
    EXPECT_EQ(std::string(m->bios.bios_previous_path), retail_);
    EXPECT_TRUE(m->bios.bios_needs_prepare);
    EXPECT_STREQ(m->bios.bios_status, kNotCompiledIn) << "the checker said nothing: the request's text stays";

    // A second file within the same trial. The paths run retail, other, third, and the saved one
    // must stay retail; saving again here would make other.bin the way back, though it was itself
    // just a trial.
    const std::string third = (work_ / "third.bin").string();
    write_file(third, "third");
    g_checker.file.message = "Compile it once.";
    launcher_model_request_bios_path(m.get(), third.c_str());
    EXPECT_EQ(std::string(m->settings.bios_path), fs::canonical(third).string());
    EXPECT_EQ(std::string(m->bios.bios_previous_path), retail_) << "saved once per trial";
    EXPECT_STREQ(m->bios.bios_status, "Compile it once.");

    // Even going back to the original path by this call counts as adopting it, so the restore is
    // disarmed.
    launcher_model_set_bios_path(m.get(), retail_.c_str());
    EXPECT_FALSE(m->bios.bios_restore_armed) << "adopting a path ends the trial";
}

// ---- questions ----

TEST_F(BiosStatus, BiosBlocksPlayOnlyOnceTheDiscIsGood)
{
    // Each row begins with a BIOS that blocks PLAY over an accepted disc and changes a little of
    // that state. Verdicts 1 and 2 let the BIOS question through; 0 and 3 leave it out, since the
    // disc itself is the first obstacle then. The changes are lambdas without captures, so they
    // convert to plain function pointers.
    const struct {
        const char *what;
        void (*change)(LauncherModel &);
        bool blocks;
    } cases[] = {
        {"needs preparing", [](LauncherModel &) {}, true},
        {"disc not checked", [](LauncherModel &m) { m.verdict.disc_verdict = 0; }, false},
        {"disc refused", [](LauncherModel &m) { m.verdict.disc_verdict = 3; }, false},
        {"disc with a warning", [](LauncherModel &m) { m.verdict.disc_verdict = 2; }, true},
        {"job running", [](LauncherModel &m) { m.job.job_running = true; }, false},
        {"disc file gone", [](LauncherModel &m) { std::strcpy(m.rom.rom_size_text, "--"); }, false},
        {"no image", [](LauncherModel &m) { m.rom.rom_loaded = false; }, false},
        {"OpenBIOS", [](LauncherModel &m) { m.settings.bios_path[0] = '\0'; }, false},
        {"not usable", [](LauncherModel &m) { m.bios.bios_needs_prepare = false; }, true},
        {"not usable, a BIOS expected",
         [](LauncherModel &m) {
             // The same unusable BIOS as in the row before; the expected label alone turns
             // blocking off.
             m.bios.bios_needs_prepare = false;
             m.media.bios_expected_label = "SCPH-1001";
         },
         false},
        {"usable", [](LauncherModel &m) { m.bios.bios_needs_prepare = false, m.bios.bios_usable = true; }, false},
        {"no BIOS needed", [](LauncherModel &m) { m.media.bios_applies = false; }, false},
    };
    for (const auto &c : cases) {
        // Set before make(), because the row's starting state is the one worked out during init.
        g_checker.file = {1, 0, 0, 1, 0, ""};
        Model m = make(retail_.c_str());
        // Without these two checks, the rows that expect false could pass merely because the BIOS
        // never blocked in the first place.
        ASSERT_TRUE(m->bios.bios_needs_prepare);
        ASSERT_EQ(m->verdict.disc_verdict, 1);
        c.change(*m.get());
        EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), c.blocks) << c.what;
    }
}

// Begins with several obstacles at once and removes them one by one, so that each message also
// proves its rank: a running job, no way to generate, no disc image, an incomplete set, then a
// disc that was not accepted.
TEST_F(BiosStatus, RegenerationBlockersInOrder)
{
    write_file(work_ / "disc2.cue", "disc 2");
    // The second path does not exist, although disc2.cue lies in the work folder, so the set is
    // incomplete until the path is corrected. The roster points into this array, which is declared
    // before the model and thus outlives it.
    const TalvikLauncherCDisc discs[] = {{1, nullptr, disc_.c_str()}, {2, nullptr, "/missing/disc2.cue"}};
    g_checker.file = {1, 0, 0, 1, 0, ""};
    Model m = make(retail_.c_str());
    LauncherModel &model = *m.get();
    model.options.setup_host = true;
    model.job.job_running = true;
    // A separate way to prepare the BIOS. While it is set, the absent image, the missing second
    // disc and verdict 0 do not block.
    model.game.bios_prepare = prepare_bios;
    model.rom.rom_loaded = false;
    model.roster.discs = discs;
    model.roster.disc_count = 2;
    model.verdict.disc_verdict = 0;
    ASSERT_TRUE(model.bios.bios_needs_prepare);

    // The blocker is null when nothing stands in the way, and building a std::string from null is
    // undefined, so null becomes "(none)".
    const auto blocker = [&] {
        const char *why = launcher_model_setup_bios_regen_blocker(&model);
        return std::string(why ? why : "(none)");
    };
    EXPECT_EQ(blocker(), "Wait for the current job to finish");
    model.job.job_running = false;
    EXPECT_EQ(blocker(), "(none)") << "the BIOS can be prepared without regenerating";
    EXPECT_TRUE(launcher_model_can_start_bios_regen(&model));
    // Takes that route away, which leaves regeneration from the disc and brings its requirements
    // back.
    model.game.bios_prepare = nullptr;
    EXPECT_EQ(blocker(), "Generate is unavailable (project/SDK not found)");
    model.game.prepare_disc = prepare_disc;
    EXPECT_EQ(blocker(), "Select a disc image first");
    model.rom.rom_loaded = true;
    // "--" is the size text of an image whose file is gone, so a loaded image with it counts as
    // none.
    std::strcpy(model.rom.rom_size_text, "--");
    EXPECT_EQ(blocker(), "Select a disc image first");
    // Any other size text will do here: the image counts as present again and the next obstacle
    // shows.
    std::strcpy(model.rom.rom_size_text, "0.00 MB (0 Mbit)");
    EXPECT_EQ(blocker(), "Locate every disc of the set first");
    // The index counts from 0, so 1 is the second disc.
    launcher_model_set_disc_path(&model, 1, (work_ / "disc2.cue").c_str());
    // Set again by hand so that the expectation does not depend on what locating the disc did to
    // the verdict.
    model.verdict.disc_verdict = 0;
    EXPECT_EQ(blocker(), "Disc image not accepted");
    model.verdict.disc_verdict = 3;
    EXPECT_EQ(blocker(), "Disc image not accepted");
    model.verdict.disc_verdict = 1;
    EXPECT_EQ(blocker(), "(none)");
    EXPECT_TRUE(launcher_model_can_start_bios_regen(&model));

    // A null blocker is not permission to start. With no need to prepare, the running job is not
    // reported, yet can_start_bios_regen still says no.
    model.bios.bios_needs_prepare = false;
    model.job.job_running = true;
    EXPECT_EQ(blocker(), "(none)") << "nothing to regenerate for";
    EXPECT_FALSE(launcher_model_can_start_bios_regen(&model));
    model.bios.bios_needs_prepare = true;
    model.options.setup_host = false;
    EXPECT_EQ(blocker(), "(none)") << "only the setup host regenerates";
    EXPECT_FALSE(launcher_model_setup_needs_bios_regen(&model));
    model.options.setup_host = true;
    EXPECT_TRUE(launcher_model_setup_needs_bios_regen(&model));
}

TEST_F(BiosStatus, SetupQuestionsAndTexts)
{
    Model m = make();
    LauncherModel &model = *m.get();
    EXPECT_FALSE(launcher_model_setup_media_confirm_only(&model)) << "not the setup host";
    // Being the setup host is not enough: confirming the media also needs a prepare_disc or a
    // prepare_generate hook, and the steps below try each alone.
    model.options.setup_host = true;
    EXPECT_FALSE(launcher_model_setup_media_confirm_only(&model)) << "nothing to confirm with";
    model.game.prepare_disc = prepare_disc;
    EXPECT_TRUE(launcher_model_setup_media_confirm_only(&model));
    model.game.prepare_disc = nullptr;
    model.game.prepare_generate = build_job;
    EXPECT_TRUE(launcher_model_setup_media_confirm_only(&model));
    // When generating is compulsory, confirming the media cannot be all that setup does, even with
    // the hook in place.
    model.game.generate_required = true;
    EXPECT_FALSE(launcher_model_setup_media_confirm_only(&model)) << "Generate itself is required";

    EXPECT_FALSE(launcher_model_bios_prepare_available(&model));
    model.game.bios_prepare = prepare_bios;
    EXPECT_TRUE(launcher_model_bios_prepare_available(&model));

    // The three texts accept a null model and then give their defaults.
    EXPECT_STREQ(launcher_model_bios_prepare_title(nullptr), "Prepare this BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_button(nullptr), "Prepare BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_note(nullptr),
                 "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
                 "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
    model.game.bios_prepare_title = "Compile BIOS";
    // An empty custom text counts as none, so the button keeps its default while the title is
    // replaced.
    model.game.bios_prepare_button = "";
    EXPECT_STREQ(launcher_model_bios_prepare_title(&model), "Compile BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_button(&model), "Prepare BIOS");

    // Neither usable nor preparable, and no OpenBIOS to fall back on: the state in which a BIOS is
    // missing and also stops Generate.
    model.bios.bios_usable = false;
    model.bios.bios_needs_prepare = false;
    model.bios.bundled_bios_offered = false;
    EXPECT_TRUE(launcher_model_bios_missing(&model));
    EXPECT_TRUE(launcher_model_setup_bios_blocks_generate(&model));
    model.bios.bundled_bios_offered = true;
    EXPECT_FALSE(launcher_model_setup_bios_blocks_generate(&model)) << "OpenBIOS is there to fall back on";
    EXPECT_TRUE(launcher_model_bundled_bios_offered(&model));
    // A built-in BIOS settles the matter while bios_usable is still false: nothing is missing, and
    // the BIOS questions no longer apply.
    model.bios.bios_builtin = true;
    EXPECT_FALSE(launcher_model_bios_missing(&model));
    EXPECT_FALSE(launcher_model_bios_applies(&model));

    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(nullptr), nullptr);
    EXPECT_FALSE(launcher_model_bios_blocks_play(nullptr));
    // These calls have no result to compare; they pass by returning normally with a null model.
    launcher_model_refresh_bios_status(nullptr);
    launcher_model_request_bios_path(nullptr, "");
    launcher_model_set_bios_path(nullptr, "");
    launcher_model_bios_confirm_cancel(nullptr);
}

} // namespace
