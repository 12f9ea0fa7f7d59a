/*
 * Stands between the replay writer and its three stream calls so that a test can fail one or alter
 * one byte. An InjectWriteFaults object stores the faults, zeroes the byte count and switches them
 * on until it is destroyed. With no such object alive, the calls pass straight through.
 */
#include "tests/states/replay_io_fault.h"

#include "states/replay_file_io.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
int __real_replay_file_write(FILE *file, const void *data, size_t bytes);
int __real_replay_file_flush(FILE *file);
int __real_replay_file_close(FILE *file);
}

namespace {

bool s_active = false;
replay_test::WriteFaults s_faults;
long long s_written = 0; // bytes passed on since the faults were set; one file at a time

bool covers(long long offset, long long start, std::size_t bytes)
{
    // The end is excluded, and the default of -1 lies before every start, so it never matches.
    return offset >= start && offset < start + (long long)bytes;
}

} // namespace

extern "C" int __wrap_replay_file_write(FILE *file, const void *data, size_t bytes)
{
    if (!s_active)
        return __real_replay_file_write(file, data, bytes);
    const long long start = s_written;
    if (covers(s_faults.fail_at, start, bytes))
        return 0;
    s_written += (long long)bytes;
    if (!covers(s_faults.patch_at, start, bytes))
        return __real_replay_file_write(file, data, bytes);
    // The caller's data is const and must stay unchanged, so the byte is altered in a copy.
    std::vector<u8> copy((const u8 *)data, (const u8 *)data + bytes);
    copy[(std::size_t)(s_faults.patch_at - start)] = s_faults.patch_value;
    return __real_replay_file_write(file, copy.data(), bytes);
}

extern "C" int __wrap_replay_file_flush(FILE *file)
{
    const int ok = __real_replay_file_flush(file);
    return s_active && s_faults.fail_flush ? 0 : ok;
}

extern "C" int __wrap_replay_file_close(FILE *file)
{
    // The real close runs first, so the file is released even when failure is reported.
    const int ok = __real_replay_file_close(file);
    return s_active && s_faults.fail_close ? 0 : ok;
}

namespace replay_test {

InjectWriteFaults::InjectWriteFaults(const WriteFaults &faults)
{
    s_faults = faults;
    s_written = 0;
    s_active = true;
}

InjectWriteFaults::~InjectWriteFaults() { s_active = false; }

} // namespace replay_test
