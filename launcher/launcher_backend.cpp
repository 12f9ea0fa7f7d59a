/*
 * Runs one launcher session: it sets up Dear ImGui, textures and fonts, repeats run_pass until an
 * action or a close request ends it, then tears down and returns the action. Each pass settles a
 * finished mod job, takes events, draws and presents. The Loop on the stack carries the state, and
 * its mod preparation is also reachable through s_launch_commit during the run. The mod job has
 * its own thread; while it runs, the progress view replaces the pages, pads are not polled,
 * captures are not offered events, and closing waits for the job.
 */
#include "launcher/launcher_backend.h"

#include <SDL2/SDL.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "config/input_file.h"
#include "debug/crash_trace.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_frame.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_emoji.h"
#include "launcher/talvik_moderation.h"
#include "ui/imgui_compat.h"

// A texture added to these globals must also go into kSharedTextures, or free_textures will miss
// it at the end of the run.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
LauncherTexture g_cart[5], g_tpak;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
LauncherTexture g_memcard;
// Only the first g_pad_count entries are current. poll_pads refreshes them and passes the capacity
// as a literal 8, which must follow this size.
LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;
// Points into the Loop on launcher_backend_run's stack, so it is set for the length of a run and
// reset to null before that function returns.
LauncherModPreparation *s_launch_commit = nullptr;

namespace {

constexpr const char *kCartFiles[5] = {"assets/img/cart_empty.tga", "assets/img/cart_red.tga",
                                        "assets/img/cart_blue.tga", "assets/img/cart_yellow.tga",
                                        "assets/img/cart_green.tga"};
constexpr int kColorKeyTolerance = 24;
// The TGA header is 18 bytes; byte 16 gives the bits per pixel.
constexpr std::size_t kTgaHeaderBytes = 18;
constexpr int kTgaDepthByte = 16;
constexpr std::uint64_t kTgaFileCap = LAUNCHER_IMAGE_MAX_FILE_BYTES;
constexpr Uint32 kEventWaitMs = 16;
constexpr const char kKeyTraceEnv[] = "DAZ_TRACE_INPUT";

// Set by the first pad button press that no capture took, and cleared at the start of each run.
bool s_pad_nav_armed = false;

// Every shared texture the run loads, freed together after the last frame.
LauncherTexture *const kSharedTextures[] = {&g_boxart,      &g_pad,          &g_pad_analog,   &g_pad_digital,
                                            &g_brand,       &g_wordmark,     &g_cart[0],      &g_cart[1],
                                            &g_cart[2],     &g_cart[3],      &g_cart[4],      &g_tpak,
                                            &g_verdict_ok,  &g_verdict_warn, &g_verdict_bad,  &g_verdict_none,
                                            &g_memcard};

struct Loop {
    LauncherPlatform *platform;
    LauncherModel *model;
    const LauncherTheme *theme;
    LauncherModPreparation prep;
    std::string fonts[3];
    // The interface scale the current fonts were built for; 0 before the first build.
    float built_scale = 0.0f;
    // False until the first frame is presented, which limits the font and first-swap timing marks
    // to start-up.
    bool presented = false;
    long smoke_frames = 0;
    long smoke_passes = 0;
};

LauncherTexture load(const char *name) { return launcher_texture_load(asset(name).c_str()); }

// A 32-bit TGA carries its own alpha; anything else (or a header that can't be read) is keyed on
// its background colour.
bool tga_has_alpha(const std::string &path)
{
    // Only the header is read, and its length is checked before byte 16 is indexed, so a file
    // shorter than 18 bytes falls back to the colour key.
    std::string header;
    if (!psx::read_input_file_prefix(path, kTgaFileCap, kTgaHeaderBytes, header)) return false;
    return header.size() == kTgaHeaderBytes && (unsigned char)header[kTgaDepthByte] == 32;
}

LauncherTexture load_pad_picture(const char *name)
{
    const std::string path = asset(name);
    return tga_has_alpha(path) ? launcher_texture_load(path.c_str())
                               : launcher_texture_load_colorkey(path.c_str(), kColorKeyTolerance);
}

void load_textures(LauncherModel *model)
{
    g_boxart = load("assets/img/boxart.tga");
    if (launcher_model_dashboard_tabbed(model)) cover_show(model);
    // The system profiles name no pictures of their own: the common pad and brand mark serve all.
    g_pad = load_pad_picture("assets/img/pad.tga");
    g_brand = load("assets/img/brand_mark.tga");
    // The cartridge and pak pictures are loaded only for a system that has pak ports.
    if (launcher_model_pak_ports(model) > 0) {
        for (int i = 0; i < 5; ++i) g_cart[i] = load(kCartFiles[i]);
        g_tpak = load("assets/img/tpak_empty.tga");
    }
    g_verdict_ok = load("assets/img/verdict_ok.tga");
    g_verdict_warn = load("assets/img/verdict_warn.tga");
    g_verdict_bad = load("assets/img/verdict_bad.tga");
    g_verdict_none = load("assets/img/verdict_none.tga");
    g_memcard = load("assets/img/memcard.tga");
    // A missing flag sheet is reported but does not stop the launcher.
    if (!talvik_emoji_flags_load(asset("assets/img/flags.png").c_str()))
        std::fputs("[tvui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n", stderr);
}

void free_textures(void)
{
    for (LauncherTexture *texture : kSharedTextures) launcher_texture_free(texture);
}

bool job_running(const Loop &loop) { return loop.prep.job.running; }

void copy_status(LauncherModel *model, const char *text)
{
    // The status line is shorter than the job's texts: they are cut.
    const std::size_t length = std::min(std::strlen(text), sizeof model->mods.mod_error - 1);
    // At most one byte less than the field is copied, which leaves room for the terminator.
    std::memcpy(model->mods.mod_error, text, length);
    model->mods.mod_error[length] = '\0';
}

// A failed preparation or job: its text in the mod status line and the mods view.
void report_failure(Loop &loop)
{
    // The preparation's own error comes first; the job's text is used only when that one is empty.
    copy_status(loop.model, loop.prep.error[0] ? loop.prep.error : loop.prep.job.error);
    launcher_model_set_view(loop.model, 4);
}

// An exit request comes from the model and a quit from the platform; either one ends the loop once
// no job is running.
bool leave_requested(const Loop &loop) { return loop.model->views.exit_request != 0 || loop.platform->quit_requested; }

// The first step of a pass: false when the loop is to end.
bool complete_job(Loop &loop)
{
    LauncherModCommitJob &job = loop.prep.job;
    bool close = loop.prep.close_when_done;
    // Without a job, leaving is immediate. With one, the loop goes on so the progress view keeps
    // drawing, and a quit is remembered in close until the job is done.
    if (leave_requested(loop)) {
        if (!job.running) return false;
        close = close || loop.platform->quit_requested;
    }
    if (!job.running || !job.done) return true;
    // Joining comes before succeeded and the error text are read, so the worker has finished
    // writing them.
    if (job.thread.joinable()) job.thread.join();
    job.running = false;
    // A close skips both the launch and the failure report, since no further frame would show
    // them.
    if (close) {
        loop.platform->quit_requested = true;
        return false;
    }
    // A cancel outranks the result: a job that still succeeded after the request is reported as
    // canceled and launches nothing.
    if (job.cancel_requested) loop.prep.copy_error("Preparation canceled.");
    if (job.cancel_requested || !job.succeeded) {
        report_failure(loop);
        launcher_model_launch_finish(loop.model, false);
    } else {
        loop.model->mods.mod_error[0] = '\0';
        // The job was started for a launch, so its success ends the loop with the play action.
        // Otherwise the pages simply return.
        if (loop.prep.launch_when_ready) {
            loop.model->views.exit_request = LAUNCHER_END_PLAY;
            return false;
        }
    }
    // Catches an exit request that arrived during the job and was held back above.
    return !leave_requested(loop);
}

// The test hook DAZ_SMOKE_FRAMES: false when the loop is to end before another frame.
bool smoke_limit(Loop &loop)
{
    // With a limit of 3, passes 1 to 3 run and the fourth stops here. Zero or a negative number
    // means no limit, and passes are then not counted.
    if (loop.smoke_frames <= 0 || ++loop.smoke_passes <= loop.smoke_frames) return true;
    if (!job_running(loop)) {
        loop.platform->quit_requested = true;
        return false;
    }
    // A running job is not abandoned: the passes continue and complete_job closes the launcher
    // when the job is done.
    loop.prep.close_when_done = true;
    return true;
}

bool is_close_request(const SDL_Event &event)
{
    return event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

bool is_pad_press(const SDL_Event &event)
{
    return event.type == SDL_JOYBUTTONDOWN || event.type == SDL_CONTROLLERBUTTONDOWN;
}

void trace_key(const Loop &loop, const SDL_Event &event)
{
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
    // Tracing is off when the variable is unset, empty or exactly "0".
    const char *trace = std::getenv(kKeyTraceEnv);
    if (!trace || !trace[0] || std::strcmp(trace, "0") == 0) return;
    const Uint32 ours = loop.platform->window ? SDL_GetWindowID(loop.platform->window) : 0;
    std::fprintf(stderr, "[tvui] key type=%u key=%d scancode=%d window=%u launcher=%u match=%d ui=1\n",
                 (unsigned)event.type, (int)event.key.keysym.sym, (int)event.key.keysym.scancode,
                 (unsigned)event.key.windowID, (unsigned)ours, event.key.windowID == ours ? 1 : 0);
}

void route_event(Loop &loop, const SDL_Event &event)
{
    const bool running = job_running(loop);
    if (is_close_request(event)) {
        // During a job a close is only noted, because setting quit_requested is complete_job's
        // step once the thread has been joined.
        if (running)
            loop.prep.close_when_done = true;
        else
            loop.platform->quit_requested = true;
    }
    // Dear ImGui still needs the events for the progress view, but nothing may start or finish a
    // binding capture now.
    if (running) {
        imgui_compat::backends_process_event(&event);
        return;
    }
    // Captures come first, so the key or button being bound does not also operate the page or arm
    // pad navigation.
    if (try_capture(loop.model, &event)) return;
    if (is_pad_press(event)) s_pad_nav_armed = true;
    // Text Dear ImGui would spoil (emoji, characters above U+FFFF) goes to the emoji field instead.
    if (event.type == SDL_TEXTINPUT && emoji_input_hold(event.text.text)) return;
    imgui_compat::backends_process_event(&event);
    trace_key(loop, event);
}

// Waits for input at most one frame's time, then takes whatever else is queued. The SDL2 backend
// reads the mouse position itself each frame; it becomes logical there.
void pump_events(Loop &loop)
{
    // A soft-exit signal (SIGINT, SIGTERM, SIGUSR1) leaves here, the launcher's frame being its
    // poll point. The player did not close the launcher, so the status says the run was cut short,
    // as a shell reports a signal: 128 and its number.
    if (const int signal_number = psx_crash_trace_soft_exit_signal()) std::exit(128 + signal_number);
    SDL_Event event;
    // A timeout only means that no event came; the pass still goes on to draw.
    if (!SDL_WaitEventTimeout(&event, kEventWaitMs)) return;
    do
        route_event(loop, event);
    while (SDL_PollEvent(&event));
}

void poll_pads(Loop &loop)
{
    LauncherModel *model = loop.model;
    // The polled list feeds the two binding helpers after it, so the poll has to come first.
    g_pad_count = launcher_input_poll(g_pads, 8, model->options.gyro_offered);
    launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
    launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
    launcher_frame_poll_dpad_capture(model);
}

// The first connected pad navigates; its buttons are read from its state.
void feed_pad_nav(const Loop &loop)
{
    imgui_compat::PadInput pad{};
    // With no pad connected the mask stays 0, and g_pads[0] is not read.
    if (g_pad_count > 0) pad.buttons = launcher_input_gamepad_button_mask(g_pads[0].id);
    imgui_compat::gamepad_nav_frame(pad, launcher_frame_pad_nav_on(loop.model, job_running(loop), s_pad_nav_armed));
}

void apply_display_metrics(const LauncherPlatform *platform)
{
    const float r = platform->window_units_per_logical;
    // Nothing to correct when window units already equal logical units, or while no valid logical
    // size is known.
    if (!platform->window || r == 1.0f || platform->logical_width <= 0 || platform->logical_height <= 0) return;
    ImGuiIO &io = ImGui::GetIO();
    // A zero display size makes Dear ImGui draw nothing while the window is minimised.
    if (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0.0f, 0.0f);
        return;
    }
    // Layout uses logical units, and the framebuffer scale turns them into pixels: 1280 x 720 at a
    // ui_scale of 1.5 is drawn as 1920 x 1080.
    io.DisplaySize = ImVec2((float)platform->logical_width, (float)platform->logical_height);
    io.DisplayFramebufferScale = ImVec2(platform->ui_scale, platform->ui_scale);
}

// Without its assets folder the launcher still opens, with Dear ImGui's own font, which draws "?"
// for many characters: one line names the folder it looked in.
void note_missing_assets(const std::string &ui_font)
{
    // The error_code form does not throw; a path that can't be examined counts as missing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(ui_font, ec)) return;
    // Two steps up from the font file: assets/fonts/name.ttf gives the assets folder.
    const std::filesystem::path folder = std::filesystem::path(ui_font).parent_path().parent_path();
    std::fprintf(stderr,
                 "[tvui] no launcher assets in %s: drawing with a built-in font that lacks some characters; put the "
                 "assets folder beside the program\n",
                 folder.c_str());
}

void rebuild_fonts(Loop &loop)
{
    // Holds pointers into loop.fonts, whose strings must stay unchanged during the build.
    const imgui_compat::FontFiles files{loop.fonts[0].c_str(), loop.fonts[1].c_str(), loop.fonts[2].c_str()};
    launcher_frame_build_fonts(loop.theme, loop.platform->ui_scale, files, &loop.built_scale);
    // The atlas has just changed, so the texture on the graphics side has to be made again from
    // it.
    imgui_compat::backends_recreate_font_texture();
    if (!loop.presented) launcher_boot_timing_mark("tvui:fonts_built");
}

void draw_preparing(Loop &loop)
{
    LauncherModCommitJob &job = loop.prep.job;
    // A close also cancels the job, but only one that reports progress; a job without a progress
    // function runs to its end.
    if ((loop.prep.close_when_done || loop.platform->quit_requested) && job.commit_progress_fn)
        job.cancel_requested = true;
    LauncherPreparingView view{};
    std::string text;
    {
        // The worker updates the fraction and text under this lock. Both are copied out so the
        // lock is not held while drawing.
        std::lock_guard<std::mutex> lock(job.progress_lock);
        view.progress_fraction = job.progress_fraction;
        text = job.progress_text;
    }
    view.progress_text = text.c_str();
    view.close_when_done = loop.prep.close_when_done;
    view.cancel_offered = job.commit_progress_fn != nullptr;
    view.cancel_requested = job.cancel_requested;
    if (launcher_frame_draw_preparing(view)) job.cancel_requested = true;
}

// Why a provider's generation slot threw, for the mod status line.
void note_exception(LauncherModPreparation &prep)
{
    try {
        // Rethrows the exception being handled, so this may be called only from inside a catch
        // block; elsewhere it would end the program.
        throw;
    } catch (const std::exception &e) {
        prep.copy_error(e.what());
    } catch (...) {
        prep.copy_error("The mod preparation callback raised an exception.");
    }
}

void prepare_when_idle(Loop &loop)
{
    if (!launcher_frame_idle_preparation_allowed(loop.model, job_running(loop), loop.platform->quit_requested))
        return;
    LauncherModPreparation &prep = loop.prep;
    const TalvikLauncherCModProvider *provider = loop.model->options.mod_provider;
    const std::string path = launcher_model_effective_rom_path(loop.model);
    const bool same = prep.observed && prep.provider == provider && prep.rom_path == path;
    // A failure sticks to its provider and game path, so the same failing preparation is not
    // repeated each frame. Changing either one allows a new try.
    if (same && prep.failed) return;
    u64 generation = 0;
    try {
        generation = provider->generation(provider->context);
    } catch (...) {
        note_exception(prep);
        // Records the provider and path that failed, so the check above stops the next pass from
        // asking a throwing provider again.
        prep.observe(provider, path.c_str(), 0);
        prep.failed = true;
        report_failure(loop);
        return;
    }
    // Same provider, path and generation: the earlier request still stands.
    if (same && prep.generation == generation) return;
    if (!prep.observe(provider, path.c_str(), generation)) {
        report_failure(loop);
        return;
    }
    const int answer = prep.request(provider, path.c_str(), false);
    // Answer 3 is a failure and 1 clears the status line; other answers leave the line as it is.
    if (answer == 3)
        report_failure(loop);
    else if (answer == 1)
        loop.model->mods.mod_error[0] = '\0';
}

void start_job(Loop &loop)
{
    LauncherModCommitJob &job = loop.prep.job;
    if (!job.start_pending) return;
    if (loop.platform->quit_requested) loop.prep.close_when_done = true;
    // Starting over a thread object that is still joinable would end the program, so the previous
    // one is joined first.
    if (job.thread.joinable()) job.thread.join();
    job.start();
}

void render(const Loop &loop)
{
    auto viewport = (PFNGLVIEWPORTPROC)SDL_GL_GetProcAddress("glViewport");
    auto clear_color = (PFNGLCLEARCOLORPROC)SDL_GL_GetProcAddress("glClearColor");
    auto clear = (PFNGLCLEARPROC)SDL_GL_GetProcAddress("glClear");
    // If one of the three functions can't be found, the background is not cleared but the
    // interface is still drawn.
    if (viewport && clear_color && clear) {
        viewport(0, 0, loop.platform->pixel_width, loop.platform->pixel_height);
        const DazColor &bg = loop.theme->bg;
        clear_color(bg.r, bg.g, bg.b, bg.a);
        clear(GL_COLOR_BUFFER_BIT);
    }
    imgui_compat::backends_render();
}

void run_script(Loop &loop)
{
    // The debug script does not step during a job. If a step is waiting, the launcher is asked to
    // close when the job ends.
    if (!job_running(loop))
        launcher_debug_step(loop.platform, loop.model);
    else if (launcher_debug_step_pending(loop.platform))
        loop.prep.close_when_done = true;
}

// One pass; false when the loop is to end.
bool run_pass(Loop &loop, bool nav_always)
{
    // A finished job is settled before the smoke limit is tested, so a job that is done no longer
    // counts as running there.
    if (!complete_job(loop) || !smoke_limit(loop)) return false;
    pump_events(loop);
    launcher_platform_refresh_metrics(loop.platform);
    // Fonts are rebuilt before ImGui::NewFrame, because Dear ImGui locks the atlas from there
    // until the frame is rendered.
    if (launcher_frame_fonts_due(loop.platform->ui_scale, loop.built_scale, g_emoji_atlas_dirty)) rebuild_fonts(loop);
    if (!job_running(loop)) poll_pads(loop);
    imgui_compat::backends_new_frame(loop.platform->window_units_per_logical);
    feed_pad_nav(loop);
    if (launcher_model_launch_due(loop.model))
        launcher_model_launch_finish(loop.model, launch_play_now(loop.model));
    // Must sit between the two new-frame calls: the SDL2 backend writes its own display size
    // first, and ImGui::NewFrame then uses the corrected one.
    apply_display_metrics(loop.platform);
    ImGui::NewFrame();
    if (nav_always) imgui_compat::show_nav_cursor();
    if (!job_running(loop))
        draw_ui(loop.model, loop.theme, loop.platform->logical_width);
    else
        draw_preparing(loop);
    ImGui::Render();
    // Preparation comes after the frame is built and directly before start_job, so work it leaves
    // pending can start in this same pass.
    prepare_when_idle(loop);
    start_job(loop);
    render(loop);
    run_script(loop);
    launcher_platform_present(loop.platform);
    if (!loop.presented) launcher_boot_timing_mark("tvui:first_swap");
    loop.presented = true;
    return true;
}

int end_action(Loop &loop)
{
    LauncherModel *model = loop.model;
    // A window close counts only if no action was already chosen; a chosen one is kept.
    if (loop.platform->quit_requested && model->views.exit_request == 0) {
        if (!model->game.in_game) {
            model->views.exit_request = LAUNCHER_END_QUIT;
            return LAUNCHER_END_QUIT;
        }
        // Closing the launcher over a running game resumes play instead of quitting, so the mod
        // choices are committed as for a launch.
        mod_commit_launch(model);
        model->views.exit_request = LAUNCHER_END_PLAY;
    }
    const int end = model->views.exit_request;
    // Pad sources are prepared only when a game will run, for play and restart alike.
    if (end == LAUNCHER_END_PLAY || end == LAUNCHER_END_RESTART)
        launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
    return end;
}

long smoke_frames_requested(void)
{
    const char *value = std::getenv("DAZ_SMOKE_FRAMES");
    // Text that is not a number gives 0, which means no limit.
    return value ? std::strtol(value, nullptr, 10) : 0;
}

} // namespace

int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme)
{
    launcher_boot_timing_mark("tvui:backend_run:begin");
    // Filled by position, so the values must follow the member order of Loop.
    Loop loop{platform, model, theme, {}, {}, 0.0f, false, 0, 0};
    s_launch_commit = &loop.prep;

    imgui_compat::check_version();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps Dear ImGui from writing its settings file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    imgui_compat::gamepad_nav_reset();
    const bool nav_always = imgui_compat::nav_always_requested(std::getenv("DAZ_NAV_ALWAYS"));

    g_th = theme;
    imgui_compat::backends_init(platform->window, platform->gl_context);
    emoji_input_start(io);
    launcher_boot_timing_mark("tvui:imgui_gl_ready");
    load_textures(model);
    launcher_boot_timing_mark("tvui:textures_loaded");
    // rebuild_fonts passes these three on by index, so their order matters.
    loop.fonts[0] = asset("assets/fonts/LatoLatin-Regular.ttf");
    loop.fonts[1] = asset("assets/fonts/NotoSansJP-Subset.ttf");
    loop.fonts[2] = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    note_missing_assets(loop.fonts[0]);
    launcher_debug_init();
    talvik_moderation_load(asset("").c_str());
    loop.smoke_frames = smoke_frames_requested();

    while (run_pass(loop, nav_always)) {
    }

    launcher_boot_timing_mark("tvui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("tvui:input_closed");
    // Textures go while the graphics context is still in place, before the Dear ImGui backends are
    // shut down.
    free_textures();
    imgui_compat::backends_shutdown();
    ImGui::DestroyContext();
    // The theme belongs to the caller and may be gone before the next run sets it again.
    g_th = nullptr;
    launcher_boot_timing_mark("tvui:backend_closed");
    // Runs before the pointer is cleared, because a close over a running game still commits the
    // mods here.
    const int end = end_action(loop);
    s_launch_commit = nullptr;
    LauncherModCommitJob &job = loop.prep.job;
    // A thread still joinable when Loop is destroyed would end the program. A job with a progress
    // function is asked to cancel first, so the wait can be shorter; another is waited for in
    // full.
    if (job.thread.joinable()) {
        if (job.commit_progress_fn) job.cancel_requested = true;
        job.thread.join();
    }
    return end;
}
