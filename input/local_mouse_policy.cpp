// The local mouse policy's state machine. Every event that reaches the mod has passed the time
// checks (not from the future, not before the floor, at most 250 ms old, never older than the last
// one), so a stall, a reordered queue or a stale event resets the mod's mouse look instead of
// jerking the camera. A reset always releases the capture and tells the mod (kind 0).
#include "input/local_mouse_policy.h"

#include <cmath>
#include <cstdio>

namespace psx {

namespace {

// Turns mouse buttons, motion and wheel into events for one installed mod policy, and the policy's
// samples into right stick bytes. update has to run regularly: it stores the host view that the
// gates read, and a long gap between two calls interrupts the capture. An allowed left press
// starts the capture, and motion, wheel and sample do nothing without it. floor_ and last_event_
// decide which event times are still accepted. reset ends a capture, while suspend keeps it and
// only pauses the mod.
constexpr u32 kPolicySize = sizeof(ZIDOviMousePolicy);
constexpr u32 kEventSize = sizeof(ZIDOviMouseEvent);
constexpr u32 kSampleSize = sizeof(ZIDOviMouseSample);
static_assert(kPolicySize == 32 && kEventSize == 32 && kSampleSize == 16, "mods see these records as fixed");

enum EventKind : u32 { kEnded = 0, kStarted = 1, kMotion = 2, kHoldPressed = 3, kHoldReleased = 4, kWheel = 5 };

// The finite test turns away NaN and infinity before any value reaches the mod.
bool within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

} // namespace

bool LocalMousePolicy::install(const ZIDOviMousePolicy *policy)
{
    // Accepts one policy at a time, with the exact record size, hold_mode 0 to 2 and all three
    // callbacks set. A refused call leaves the installed policy as it is.
    const bool ok = policy && policy->struct_size == kPolicySize && policy->hold_mode <= 2 && policy->allowed &&
                    policy->event && policy->sample && !installed_;
    if (!ok) {
        std::fprintf(stderr,
                     "quillfern: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     policy ? policy->struct_size : 0u, kPolicySize);
        return false;
    }
    set_capture(false);
    forget_state();
    policy_ = *policy;
    installed_ = true;
    // Runs once installed_ is set, since dispatch is silent before that; the mod's first event is
    // therefore kEnded.
    reset();
    return true;
}

void LocalMousePolicy::clear()
{
    // Must precede installed_ = false, or the mod would not hear that its capture ended.
    if (installed_) reset();
    set_capture(false);
    forget_state();
    policy_ = ZIDOviMousePolicy{};
    installed_ = false;
    host_ = LocalMouseHost{};
}

// Everything but the host view, as at installation.
void LocalMousePolicy::forget_state()
{
    last_update_ = last_event_ = floor_ = 0;
    updated_once_ = last_event_valid_ = captured_ = hold_held_ = hold_held_at_reset_ = false;
    left_down_ = click_capture_ = hold_armed_ = conflict_noticed_ = capture_failure_noticed_ = false;
    persistent_ = across_ = suspended_ = false;
}

bool LocalMousePolicy::persistent_capture(u32 on)
{
    if (on > 1 || !installed_) return false;
    // The running capture ends before the flag changes, so a capture never switches rules halfway.
    reset();
    persistent_ = on != 0;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(u32 on)
{
    if (on > 1 || !installed_) return false;
    reset();
    across_ = on != 0;
    return true;
}

void LocalMousePolicy::dispatch(u32 kind, u64 time, double x, double y)
{
    if (!installed_) return;
    const ZIDOviMouseEvent event{kEventSize, kind, time, x, y};
    policy_.event(&event);
}

void LocalMousePolicy::set_capture(bool on)
{
    if (callbacks_.capture) callbacks_.capture(callbacks_.context, on ? 1 : 0);
}

void LocalMousePolicy::reset()
{
    if (captured_) set_capture(false);
    // Events stamped before the latest update, such as those still queued, fail time_ok from here
    // on.
    floor_ = last_update_;
    suspended_ = hold_armed_ = last_event_valid_ = captured_ = false;
    // A hold key that is down across the reset has to be released before it can arm again.
    hold_held_at_reset_ = hold_held_;
    // Sent even when nothing was captured, so the mod can receive several kEnded events in a row.
    dispatch(kEnded, 0, 0, 0);
}

void LocalMousePolicy::suspend(u64 now)
{
    // Moves on every call, even when already suspended, so events from the pause are refused
    // later; kEnded goes out only on entry.
    floor_ = now;
    last_event_valid_ = hold_armed_ = false;
    if (suspended_) return;
    suspended_ = true;
    dispatch(kEnded, 0, 0, 0);
}

int LocalMousePolicy::hold_control() const
{
    if (!installed_) return 0;
    return policy_.hold_mode == 1 ? kMouseRight : policy_.hold_mode == 2 ? kMouseLeftAlt : 0;
}

bool LocalMousePolicy::transient_gates() const
{
    // Start and the mod's own answer are left out here, because those are the gates a kept capture
    // may wait through.
    return installed_ && host_.live && host_.focused && host_.pad_valid && host_.pad_analog && !host_.right_stick_in_use;
}

bool LocalMousePolicy::capture_allowed() const { return transient_gates() && !host_.start_pressed; }

// The gates come first, so the mod's callback is not called without a policy.
bool LocalMousePolicy::allowed() const { return capture_allowed() && policy_.allowed(host_.pad_word) != 0; }

bool LocalMousePolicy::time_ok(u64 event_time, u64 now) const
{
    // Testing event_time <= now first keeps the unsigned subtraction from wrapping. At now = 1000
    // ms, an event from 740 ms is 260 ms old and fails; one from 800 ms passes unless the floor or
    // the last event is later.
    return event_time <= now && event_time >= floor_ && now - event_time <= kMaxAgeNs &&
           (!last_event_valid_ || event_time >= last_event_);
}

bool LocalMousePolicy::valid_time(u64 event_time, u64 now)
{
    if (!time_ok(event_time, now)) {
        reset();
        return false;
    }
    last_event_ = event_time;
    last_event_valid_ = true;
    return true;
}

void LocalMousePolicy::update(const LocalMouseHost &host, u64 now)
{
    // The first update and a clock that ran backwards count as gaps too; the backwards test also
    // guards the subtraction.
    const bool gap = !updated_once_ || now < last_update_ || now - last_update_ > kMaxAgeNs;
    updated_once_ = true;
    // Stored before the resets below, because reset copies it into floor_.
    last_update_ = now;
    host_ = host;
    if (!installed_) return;
    if (keeps_across()) {
        if (!transient_gates()) {
            reset();
        } else if (gap || host_.start_pressed || !policy_.allowed(host_.pad_word)) {
            suspend(now);
        } else if (suspended_) {
            // Resuming raises the floor, so movement made during the pause does not reach the mod.
            floor_ = now;
            suspended_ = false;
        }
    } else if (gap || !allowed()) {
        // Repeats on each update while the gates are shut, captured or not.
        reset();
    }
    hold_conflict_step();
}

void LocalMousePolicy::hold_conflict_step()
{
    if (!hold_control() || !host_.hold_conflict) {
        // Cleared once the conflict is over, so a later one is announced again.
        conflict_noticed_ = false;
        return;
    }
    if (!conflict_noticed_) {
        conflict_noticed_ = true;
        if (callbacks_.notice) callbacks_.notice(callbacks_.context, kHoldConflictNotice);
    }
    if (!captured_) return;
    // The key must go up once before it can arm, even if it is not down now. The capture itself
    // goes on.
    hold_held_at_reset_ = true;
    if (hold_armed_) {
        hold_armed_ = false;
        dispatch(kHoldReleased, 0, 0, 0);
    }
}

bool LocalMousePolicy::left_button(bool down, bool repeat, u64 event_time, u64 now)
{
    if (down) {
        // Worked out before left_down_ is set, or each press would look like a repeat.
        const bool ignored = left_down_ || repeat || captured_;
        left_down_ = true;
        // valid_time stands last because it records the time or resets; a press that is ignored or
        // not allowed must do neither.
        if (ignored || !allowed() || !valid_time(event_time, now)) return false;
        if (callbacks_.suppress) callbacks_.suppress(callbacks_.context, kMouseLeft);
        // Remembers that this press was taken, so its release is consumed too, even if the capture
        // has ended by then.
        click_capture_ = true;
        const bool ok = callbacks_.capture && callbacks_.capture(callbacks_.context, 1);
        if (!ok) {
            // captured_ is still false here, so reset would skip the release of the capture.
            set_capture(false);
            reset();
            if (!capture_failure_noticed_) {
                capture_failure_noticed_ = true;
                if (callbacks_.notice) callbacks_.notice(callbacks_.context, kCaptureFailedNotice);
            }
            return true;
        }
        captured_ = true;
        hold_held_at_reset_ = hold_held_;
        dispatch(kStarted, event_time, 0, 0);
        return true;
    }
    left_down_ = false;
    const bool consumed = click_capture_;
    click_capture_ = false;
    if (!captured_) return consumed;
    const bool keep = persistent_ && (allowed() || (across_ && transient_gates()));
    // Taken before reset, which changes the marks time_ok reads. Unlike valid_time, it does not
    // end a persistent capture over a late release.
    const bool recent = time_ok(event_time, now);
    if (keep) {
        if (recent) {
            last_event_ = event_time;
            last_event_valid_ = true;
        }
        return consumed;
    }
    reset();
    // Replaces the floor reset has just set with the time of the release itself.
    if (recent) floor_ = event_time;
    return consumed;
}

void LocalMousePolicy::hold(bool down, bool repeat, u64 event_time, u64 now)
{
    if (down) {
        if (repeat || hold_held_) return;
        // Tracked without a capture as well, so that a later click knows the key was already down.
        hold_held_ = true;
        if (captured_ && allowed() && !host_.hold_conflict && !hold_held_at_reset_ && valid_time(event_time, now)) {
            hold_armed_ = true;
            dispatch(kHoldPressed, event_time, 0, 0);
        }
        return;
    }
    hold_held_ = hold_held_at_reset_ = false;
    if (!captured_ || !hold_armed_) return;
    hold_armed_ = false;
    // Sent whatever the event's age, so the mod is not left with the hold pressed.
    dispatch(kHoldReleased, 0, 0, 0);
    last_event_ = time_ok(event_time, now) ? event_time : last_update_;
    last_event_valid_ = true;
}

bool LocalMousePolicy::control(int control, bool down, bool repeat, u64 event_time, u64 now)
{
    if (!installed_) return false;
    if (control == kMouseLeft) return left_button(down, repeat, event_time, now);
    if (control == hold_control()) {
        hold(down, repeat, event_time, now);
        // The hold key is reported as not consumed, even when the mod was told of it.
        return false;
    }
    if (control == kMouseEscape && down && captured_) {
        if (callbacks_.suppress) callbacks_.suppress(callbacks_.context, kMouseEscape);
        reset();
        return true;
    }
    return false;
}

// A persistent capture across a transient gate is only suspended; anything else lets go.
void LocalMousePolicy::let_go(u64 now)
{
    if (persistent_ && across_ && transient_gates())
        suspend(now);
    else
        reset();
}

void LocalMousePolicy::sync_left(bool down, u64 now)
{
    // Supplies a release that arrived as no event, stamped now; it never makes up a press.
    if (left_down_ && !down) left_button(false, false, now, now);
}

void LocalMousePolicy::motion(u64 event_time, u64 now, double x, double y)
{
    if (!captured_) return;
    if (!allowed()) {
        let_go(now);
        return;
    }
    // Dropped quietly: valid_time would answer an event from before the floor with a reset and end
    // the capture.
    if (across_ && event_time < floor_) return;
    if (!within(x, 1e9) || !within(y, 1e9) || !valid_time(event_time, now)) {
        // valid_time may have reset already; the test avoids a second kEnded.
        if (captured_) reset();
        return;
    }
    // Comes after the time check, so an empty movement still advances last_event_.
    if (x == 0 && y == 0) return;
    dispatch(kMotion, event_time, x, y);
}

bool LocalMousePolicy::wheel(u64 event_time, u64 now, double x, double y)
{
    if (!captured_ || !allowed()) return false;
    // Unlike motion, an unusable wheel value is ignored without ending the capture.
    if (!within(x, 1e6) || !within(y, 1e6) || (x == 0 && y == 0)) return false;
    if (!valid_time(event_time, now)) return false;
    dispatch(kWheel, event_time, x, y);
    return true;
}

void LocalMousePolicy::sample(u64 now, u8 *right_x, u8 *right_y)
{
    if (!captured_) return;
    if (!allowed()) {
        let_go(now);
        return;
    }
    // Starts inactive and centred, so a callback that writes nothing leaves the stick alone.
    ZIDOviMouseSample s{kSampleSize, 0, 0x80, 0x80};
    policy_.sample(now, &s);
    // Checked before the narrowing below, where 256 would turn into 0.
    if (s.struct_size != kSampleSize || s.active > 1 || s.x > 255 || s.y > 255) {
        reset();
        return;
    }
    if (!s.active) return;
    if (right_x) *right_x = static_cast<u8>(s.x);
    if (right_y) *right_y = static_cast<u8>(s.y);
}

} // namespace psx
