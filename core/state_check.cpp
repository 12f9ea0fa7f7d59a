// The refusal text of the state readers and the field checks that fill it.
#include "core/state_check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

// One static buffer serves every section, so a pointer from psx_state_refusal shows whatever was
// recorded last, not a copy from the time of the call.
char s_refusal[256] = "";

// Formats the text first, then joins it to its prefix. The record brings its own trailing space,
// so "SPU", "voice 3 ", "address" and "0x7FFFF is odd" join with single spaces. Text over 159
// characters is cut short.
void refuse_v(const char *section, const char *record, const char *field, const char *format, va_list args)
{
    char text[160];
    std::vsnprintf(text, sizeof text, format, args);
    if (field)
        std::snprintf(s_refusal, sizeof s_refusal, "%s %s%s %s", section, record, field, text);
    else
        std::snprintf(s_refusal, sizeof s_refusal, "%s %s", section, text);
}

// "voice 3 " or "" for the record a field belongs to.
void record_name(char *out, size_t size, const char *item, int index)
{
    if (!item)
        out[0] = '\0';
    else if (index < 0)
        std::snprintf(out, size, "%s ", item);
    else
        std::snprintf(out, size, "%s %d ", item, index);
}

} // namespace

const char *psx_state_refusal(void) { return s_refusal; }

void psx_state_refusal_clear(void) { s_refusal[0] = '\0'; }

void psx_state_refuse(const char *section, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    refuse_v(section, "", nullptr, format, args);
    va_end(args);
}

namespace psx_state {

bool FieldCheck::fail(const char *field, const char *format, ...)
{
    // Leaving here after the first failure keeps the first message: a later field may look wrong
    // only because of the earlier one.
    if (!m_ok)
        return false;
    m_ok = false;
    char record[48];
    record_name(record, sizeof record, m_item, m_index);
    va_list args;
    va_start(args, format);
    refuse_v(m_section, record, field, format, args);
    va_end(args);
    return false;
}

bool FieldCheck::range(const char *field, s64 value, s64 lo, s64 hi)
{
    // With m_ok already false even a good value falls through to fail, which answers false and
    // records nothing.
    if (m_ok && value >= lo && value <= hi)
        return true;
    return fail(field, "%" PRId64 " is outside %" PRId64 "..%" PRId64, value, lo, hi);
}

bool FieldCheck::at_most(const char *field, u64 value, u64 max)
{
    if (m_ok && value <= max)
        return true;
    return fail(field, "%" PRIu64 " is above %" PRIu64, value, max);
}

bool FieldCheck::address(const char *field, u64 value, u64 end, u32 alignment)
{
    // For a power of two, alignment - 1 masks the bits that must be zero: 4 gives 3, and 1 gives
    // 0, which accepts any value.
    if (m_ok && value < end && (value & (alignment - 1)) == 0)
        return true;
    if (value >= end)
        return fail(field, "0x%" PRIX64 " is outside 0x0..0x%" PRIX64, value, end - 1);
    if (alignment == 2)
        return fail(field, "0x%" PRIX64 " is odd", value);
    return fail(field, "0x%" PRIX64 " is not a multiple of %u", value, alignment);
}

bool FieldCheck::bits(const char *field, u64 value, u64 allowed)
{
    if (m_ok && (value & ~allowed) == 0)
        return true;
    // Reports the value and its excess bits: 0x13 with 0x0F allowed names 0x10.
    return fail(field, "0x%" PRIX64 " has bits 0x%" PRIX64 " that are never set", value, value & ~allowed);
}

bool FieldCheck::rule(bool holds, const char *field, const char *format, ...)
{
    if (m_ok && holds)
        return true;
    if (!m_ok)
        return false;
    // Repeats the body of fail, because a variadic function cannot pass its "..." on to another
    // one.
    m_ok = false;
    char record[48];
    record_name(record, sizeof record, m_item, m_index);
    va_list args;
    va_start(args, format);
    refuse_v(m_section, record, field, format, args);
    va_end(args);
    return false;
}

} // namespace psx_state
