// The state machine behind the local mouse policy: when the host mouse is captured for a mod's
// mouse look, which events reach the mod, and when the mod's right-stick sample reaches player 1's
// pad. It sees the host only through the view it is handed and three callbacks, so it runs the
// same with or without SDL. Times are nanoseconds. Emulation thread.
#pragma once

#include "core/psx_types.h"
#include "input/local_mouse_sdl.h"

namespace psx {

// 1..5 the SDL mouse buttons, 6 Escape, 7 left Alt.
enum MouseControl : int {
    kMouseLeft = 1,
    kMouseMiddle = 2,
    kMouseRight = 3,
    kMouseX1 = 4,
    kMouseX2 = 5,
    kMouseEscape = 6,
    kMouseLeftAlt = 7,
};

// The host's view, refreshed before every step.
struct LocalMouseHost {
    u32 pad_word = 0xFFFF;   // player 1's active-low buttons
    u8 live = 0;             // the local mouse gate
    u8 focused = 0;          // keyboard focus, neither hidden nor minimised
    u8 pad_valid = 0;
    u8 pad_analog = 0;       // player 1's pad is not digital
    u8 right_stick_in_use = 0;
    u8 start_pressed = 0;
    u8 hold_conflict = 0;    // the hold control is one of player 1's keyboard bindings
};

struct LocalMouseCallbacks {
    void *context;
    int (*capture)(void *context, int on); // relative mouse mode; 1 on success
    void (*suppress)(void *context, int control);
    void (*notice)(void *context, const char *text);
};

class LocalMousePolicy {
public:
    static constexpr u64 kMaxAgeNs = 250'000'000;
    static constexpr const char *kHoldConflictNotice = "Mouse hold disabled: control is bound to P1";
    static constexpr const char *kCaptureFailedNotice = "Mouse capture failed; native controls remain active";

    explicit LocalMousePolicy(LocalMouseCallbacks callbacks) : callbacks_(callbacks) {}

    // Refused (false, reported on standard error) for an invalid record or a second policy.
    bool install(const ZIDOviMousePolicy *policy);
    void clear();
    bool installed() const { return installed_; }
    bool persistent_capture(u32 on);
    bool capture_across_transitions(u32 on);

    void dispatch(u32 kind, u64 time, double x, double y);
    void reset();
    void suspend(u64 now);
    void let_go(u64 now);
    // 3 for hold mode 1, 7 for hold mode 2, 0 without a hold control.
    int hold_control() const;
    bool allowed() const;
    bool capture_allowed() const;
    bool valid_time(u64 event_time, u64 now);

    void update(const LocalMouseHost &host, u64 now);
    // True when the event is consumed.
    bool control(int control, bool down, bool repeat, u64 event_time, u64 now);
    void sync_left(bool down, u64 now);
    void motion(u64 event_time, u64 now, double x, double y);
    bool wheel(u64 event_time, u64 now, double x, double y);
    void sample(u64 now, u8 *right_x, u8 *right_y);

    bool captured() const { return captured_; }
    bool suspended() const { return suspended_; }
    const LocalMouseHost &host() const { return host_; }

private:
    bool transient_gates() const;
    bool keeps_across() const { return persistent_ && across_ && captured_; }
    bool time_ok(u64 event_time, u64 now) const;
    void set_capture(bool on);
    bool left_button(bool down, bool repeat, u64 event_time, u64 now);
    void hold(bool down, bool repeat, u64 event_time, u64 now);
    void hold_conflict_step();
    void forget_state();

    LocalMouseCallbacks callbacks_;
    ZIDOviMousePolicy policy_{};
    bool installed_ = false;
    LocalMouseHost host_{};
    u64 last_update_ = 0;
    u64 last_event_ = 0;
    u64 floor_ = 0;
    bool updated_once_ = false;
    bool last_event_valid_ = false;
    bool captured_ = false;
    bool hold_held_ = false;
    bool hold_held_at_reset_ = false;
    bool left_down_ = false;
    bool click_capture_ = false;
    bool hold_armed_ = false;
    bool conflict_noticed_ = false;
    bool capture_failure_noticed_ = false;
    bool persistent_ = false;
    bool across_ = false;
    bool suspended_ = false;
};

} // namespace psx
