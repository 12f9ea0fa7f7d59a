// A mod provider for the settings view's tests: the built-in PS1 enhancement packages and the two
// player-settings features with the options the settings page places, held as plain records that a
// test edits, with a log of the writes, call counters and a refusal switch.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/talvik_launcher_mods.h"
#include "launcher_model_support.h"

namespace settings_test {

// Plain records and a C function table that together play the part of a mod provider. An option
// holds its choices, a feature its options and the provider its features, and the table's
// callbacks find them by package, feature and key strings. A test fills the records, hands the
// table's address to a model and lets the view read through the callbacks, which copy records out.
// A write is counted first, then checked against the refusal switch, and after that logged and
// stored, so the next drawn frame shows the new value. The provider has to outlive the model that
// points at its table.
struct FakeOption {
    TalvikLauncherCModOption option{};
    std::vector<TalvikLauncherCModChoice> choices;
};

struct FakeFeature {
    TalvikLauncherCModFeature feature{};
    std::vector<FakeOption> options;
};

// Cuts a text that is too long to size - 1 characters and always ends it with a zero byte. The
// text goes through std::string, so it must not be a null pointer.
inline void copy(char *out, size_t size, const std::string &text) { std::snprintf(out, size, "%s", text.c_str()); }

inline FakeOption option(const char *key, int type, const char *value, const char *label = nullptr,
                         std::vector<std::pair<const char *, const char *>> choices = {})
{
    FakeOption o;
    copy(o.option.key, sizeof o.option.key, key);
    // Without a label the key is shown, so a test that looks for a label by name has to pass one.
    copy(o.option.label, sizeof o.option.label, label ? label : key);
    copy(o.option.value, sizeof o.option.value, value);
    o.option.type = type;
    // Every option starts with the range 0 to 1000 in steps of 1, whatever its type; a test that
    // depends on limits edits the record afterwards.
    o.option.min = 0;
    o.option.max = 1000;
    o.option.step = 1;
    for (const auto &c : choices) {
        TalvikLauncherCModChoice choice{};
        copy(choice.value, sizeof choice.value, c.first);
        copy(choice.label, sizeof choice.label, c.second);
        o.choices.push_back(choice);
    }
    // The count is taken once, here. A test that later adds or removes choices has to set it
    // again, because the option is copied out as it stands.
    o.option.choice_count = static_cast<s32>(o.choices.size());
    return o;
}

inline FakeOption boolean(const char *key, const char *value, const char *label = nullptr)
{
    return option(key, TALVIK_MOD_OPTION_BOOL, value, label);
}

// The choices come before the label here, the reverse of option(), so that the label can be left
// out.
inline FakeOption choice(const char *key, const char *value, std::vector<std::pair<const char *, const char *>> choices,
                         const char *label = nullptr)
{
    return option(key, TALVIK_MOD_OPTION_CHOICE, value, label, std::move(choices));
}

// The package and the id together identify a feature: psx.runtime.settings holds both "general"
// and "display". Without a name the id is used.
inline FakeFeature feature(const char *package, const char *id, bool enabled, std::vector<FakeOption> options,
                           const char *name = nullptr)
{
    FakeFeature f;
    copy(f.feature.package_id, sizeof f.feature.package_id, package);
    copy(f.feature.id, sizeof f.feature.id, id);
    copy(f.feature.name, sizeof f.feature.name, name ? name : id);
    f.feature.enabled = enabled ? 1 : 0;
    f.options = std::move(options);
    return f;
}

struct FakeProvider {
    std::vector<FakeFeature> features;
    std::vector<std::string> writes; // "set package/feature/key=value" and "enable package/feature=0|1"
    int set_option_calls = 0;
    int enable_calls = 0;
    // With -1 nothing is refused, with 0 everything is. Set it to set_option_calls + enable_calls
    // to refuse from the next write on; the refusal lasts until the value is changed back.
    int refuse_from_write = -1; // the 0-based write (set or enable) from which every write is refused
    std::string error = "disk full";
    TalvikLauncherCModProvider table{};

    FakeProvider()
    {
        // The callbacks are lambdas without captures, as a C function pointer requires, so this
        // pointer is their only way to the records.
        table.context = this;
        table.feature_count = [](void *c) { return static_cast<int>(self(c)->features.size()); };
        table.feature_get = [](void *c, int i, TalvikLauncherCModFeature *out) {
            FakeProvider *p = self(c);
            // An index out of range returns 0 and leaves the caller's record untouched.
            if (i < 0 || i >= static_cast<int>(p->features.size())) return 0;
            *out = p->features[static_cast<size_t>(i)].feature;
            // Counted anew at each read, so a test may add or erase options without keeping a
            // count in step.
            out->option_count = static_cast<u32>(p->features[static_cast<size_t>(i)].options.size());
            return 1;
        };
        table.feature_option_get = [](void *c, const char *pkg, const char *id, int i, TalvikLauncherCModOption *out) {
            FakeFeature *f = self(c)->find(pkg, id);
            if (!f || i < 0 || i >= static_cast<int>(f->options.size())) return 0;
            *out = f->options[static_cast<size_t>(i)].option;
            return 1;
        };
        table.feature_choice_get = [](void *c, const char *pkg, const char *id, const char *key, int i,
                                      TalvikLauncherCModChoice *out) {
            FakeOption *o = self(c)->find_option(pkg, id, key);
            if (!o || i < 0 || i >= static_cast<int>(o->choices.size())) return 0;
            *out = o->choices[static_cast<size_t>(i)];
            return 1;
        };
        table.feature_set_option = [](void *c, const char *pkg, const char *id, const char *key, const char *value) {
            FakeProvider *p = self(c);
            // Counted before the refusal check, because refused() takes the current write as
            // already included.
            ++p->set_option_calls;
            if (p->refused()) return 0;
            // Only accepted writes reach the log; refused ones show in the counters alone.
            p->writes.push_back(std::string("set ") + pkg + "/" + id + "/" + key + "=" + value);
            FakeOption *o = p->find_option(pkg, id, key);
            // An unknown key changes no record, yet the write has been logged and still reports
            // success.
            if (o) copy(o->option.value, sizeof o->option.value, value);
            return 1;
        };
        table.feature_enable = [](void *c, const char *pkg, const char *id, int on) {
            FakeProvider *p = self(c);
            ++p->enable_calls;
            if (p->refused()) return 0;
            p->writes.push_back(std::string("enable ") + pkg + "/" + id + "=" + (on ? "1" : "0"));
            FakeFeature *f = p->find(pkg, id);
            // Any non-zero value is stored as 1, so tests can compare with 1 exactly.
            if (f) f->feature.enabled = on ? 1 : 0;
            return 1;
        };
        // Returns the text at any time, whether or not a write was refused. The pointer is into
        // the string, so it holds only until a test assigns a new text.
        table.error = [](void *c) { return self(c)->error.c_str(); };
    }
    // A copy would carry a table whose context still points at the original object, so copying is
    // ruled out.
    FakeProvider(const FakeProvider &) = delete;
    FakeProvider &operator=(const FakeProvider &) = delete;

    static FakeProvider *self(void *c) { return static_cast<FakeProvider *>(c); }
    bool refused() const
    {
        // The sum less one is the 0-based number of the current write. With refuse_from_write = 2
        // and two writes done, the third makes the sum 3, and 3 - 1 >= 2 refuses it.
        return refuse_from_write >= 0 && set_option_calls + enable_calls - 1 >= refuse_from_write;
    }
    // The pointer is into the features vector, so adding a feature or filling the catalog again
    // makes it invalid.
    FakeFeature *find(const char *pkg, const char *id)
    {
        for (FakeFeature &f : features)
            if (std::strcmp(f.feature.package_id, pkg) == 0 && std::strcmp(f.feature.id, id) == 0) return &f;
        return nullptr;
    }
    FakeOption *find_option(const char *pkg, const char *id, const char *key)
    {
        FakeFeature *f = find(pkg, id);
        if (!f) return nullptr;
        for (FakeOption &o : f->options)
            if (std::strcmp(o.option.key, key) == 0) return &o;
        return nullptr;
    }
    // The option's current value ("<missing>" when there is none).
    std::string value(const char *pkg, const char *id, const char *key)
    {
        FakeOption *o = find_option(pkg, id, key);
        return o ? o->option.value : "<missing>";
    }
};

// The game's packages with the options the settings page places; values are neither preset's.
inline void fill_catalog(FakeProvider &p)
{
    // Replaces the whole list, so pointers from an earlier find() no longer hold. The "2x"
    // resolution has an empty label on purpose: the display card's test expects it to be listed by
    // its value. Rewind and enhanced audio start switched off.
    p.features = {
        feature("psx.enhancement.internal-resolution", "internal-resolution", true,
                {choice("resolution", "2x", {{"1x", "1x (native)"}, {"2x", ""}, {"4x", "4x"}, {"8x", "8x"}},
                        "Resolution")}),
        feature("psx.enhancement.image-filtering", "image-filtering", true,
                {choice("smoothing", "sharp", {{"sharp", "Sharp"}, {"smooth", "Smooth"}}, "Smoothing"),
                 choice("texture_filtering", "bilinear", {{"nearest", "Nearest"}, {"bilinear", "Bilinear"}},
                        "Texture filtering"),
                 choice("fmv_filtering", "nearest",
                        {{"nearest", "Nearest"}, {"bilinear", "Bilinear"}, {"bicubic", "Bicubic"}}, "FMV filtering")}),
        feature("psx.enhancement.pgxp", "pgxp", true, {boolean("culling", "false", "PGXP culling")}),
        feature("psx.enhancement.crt-filter", "crt-filter", true,
                {option("curvature", TALVIK_MOD_OPTION_INT, "3", "Curvature")}),
        feature("psx.enhancement.enhanced-audio", "enhanced-audio", false, {}),
        feature("psx.feature.rewind", "rewind", false, {option("depth", TALVIK_MOD_OPTION_INT, "10", "Depth")}),
        feature("psx.runtime.settings", "general", true,
                {boolean("video.fast_boot", "false", "Fast boot"), option("memcard.dir", 3, "cards", "Card folder"),
                 boolean("video.bios_hle", "false", "BIOS HLE"), boolean("video.low_latency_input", "false", "Low latency"),
                 boolean("runtime.bios_hle_keep_intro", "false", "Keep intro"),
                 option("audio.buffer_ms", TALVIK_MOD_OPTION_INT, "40", "Audio buffer"),
                 option("controller.anti_deadzone", TALVIK_MOD_OPTION_INT, "0", "Anti-deadzone"),
                 boolean("controller.select_shortcuts", "false", "Select shortcuts"),
                 option("controller.mouse_sensitivity", TALVIK_MOD_OPTION_INT, "5", "Mouse sensitivity"),
                 boolean("controller.mouse_capture", "false", "Mouse capture"),
                 boolean("controller.experimental_jogcon_force_feedback_invert", "false", "Invert JogCon")}),
        feature("psx.runtime.settings", "display", true,
                {boolean("video.geometry_correction", "false", "Geometry correction"),
                 boolean("video.perspective_texturing", "true", "Perspective texturing"),
                 choice("video.antialiasing_mode", "fxaa", {{"off", "Off"}, {"fxaa", "FXAA"}, {"fxaa_hq", "FXAA HQ"}},
                        "Anti-aliasing"),
                 choice("video.dithering", "on", {{"off", "Off"}, {"on", "On"}, {"fine", "Fine"}}, "Dithering"),
                 choice("video.texture_lod", "off", {{"off", "Off"}, {"mipmap", "Mipmap"}}, "Texture LOD"),
                 choice("video.anisotropic_filtering", "4", {{"1", "1x"}, {"4", "4x"}, {"16", "16x"}}, "Anisotropy"),
                 boolean("video.fmv_chroma_smoothing", "false", "FMV chroma"),
                 boolean("video.accurate_blending", "true", "Accurate blending"),
                 option("video.bloom", TALVIK_MOD_OPTION_INT, "0", "Bloom"),
                 option("video.post_shader", TALVIK_MOD_OPTION_TEXT, "", "Post shader"),
                 choice("video.supersample", "1", {{"1", "1x"}, {"2", "2x"}}, "Supersample"),
                 option("video.pgxp_tolerance", TALVIK_MOD_OPTION_INT, "2", "PGXP tolerance")}),
    };
}

// A PS1 model whose accepted disc lets the mods be changed, with the renderer and frame
// interpolation offered and the fake provider installed.
inline void ready_model(LauncherModel *m, FakeProvider &p)
{
    m->media.system = &kSystemProfilePsx;
    m->rom.rom_loaded = true;
    std::snprintf(m->rom.rom_path, sizeof m->rom.rom_path, "/discs/game.cue");
    // Tests set this back to 0 to see the mod rows disabled.
    m->verdict.disc_verdict = 1;
    m->media.renderer_choice_offered = true;
    m->media.frame_interp_offered = true;
    // Only the address is stored, so later edits to the table, such as hide_hidden_features, are
    // seen by the model at once.
    m->options.mod_provider = &p.table;
}

} // namespace settings_test
