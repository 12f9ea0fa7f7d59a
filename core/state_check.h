// Checks of the fields of save-state sections. A state comes from outside (slot files shared by
// players, replays, netplay peers), so every reader checks each restored field against what its
// device can produce before anything is stored. The first field refused is kept as one message
// that names the section and the field ("SPU voice 3 address 0x7FFFF is odd"); the state loader
// prints it when it refuses the whole state. Emulation thread only.
#pragma once

#include "core/psx_types.h"

// The last refusal recorded since psx_state_refusal_clear, or "" when there was none.
const char *psx_state_refusal(void);
void psx_state_refusal_clear(void);
// Records "<section> <text>" as the refusal.
void psx_state_refuse(const char *section, const char *format, ...) __attribute__((format(printf, 2, 3)));

namespace psx_state {

// The checks of one section as it is decoded. Each check answers whether its field passes; the
// first that fails records the refusal, and every check after it answers false without looking,
// so that a reader may run its checks in a row and ask ok() at the end.
class FieldCheck {
public:
    explicit FieldCheck(const char *section) : m_section(section) {}

    // Names the record that the following fields belong to: item("voice", 3) is "voice 3", an
    // index below 0 leaves the name alone. The name must outlive the check.
    void item(const char *name, int index = -1)
    {
        m_item = name;
        m_index = index;
    }
    // The following fields belong to the section itself.
    void no_item() { item(nullptr); }

    // lo <= value <= hi, told in decimal.
    bool range(const char *field, s64 value, s64 lo, s64 hi);
    bool flag(const char *field, s64 value) { return range(field, value, 0, 1); }
    // value <= max for unsigned fields of any width, told in decimal.
    bool at_most(const char *field, u64 value, u64 max);
    // An address or offset below end and a multiple of alignment (a power of two), told in hex.
    bool address(const char *field, u64 value, u64 end, u32 alignment);
    // Only bits of allowed set.
    bool bits(const char *field, u64 value, u64 allowed);
    // A rule of its own: when it does not hold, "<field> <text>" is recorded.
    bool rule(bool holds, const char *field, const char *format, ...) __attribute__((format(printf, 4, 5)));

    bool ok() const { return m_ok; }

private:
    bool fail(const char *field, const char *format, ...) __attribute__((format(printf, 3, 4)));

    const char *m_section;
    const char *m_item = nullptr;
    int m_index = -1;
    bool m_ok = true;
};

} // namespace psx_state
