// PS-X EXE reader: the file path and the buffer path must agree on every input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ps1_exe_parser.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    std::string file_error;
    std::string buffer_error;
    const auto from_file = Quillfern::PS1ExeParser::parse_file(file.path(), file_error);
    const auto from_buffer = Quillfern::PS1ExeParser::parse_buffer(std::vector<u8>(data, data + size), buffer_error);
    // Once this holds, a value in from_file means one in from_buffer too, so both can be
    // dereferenced below. When both readers refuse the input, their error texts are not compared.
    if (from_file.has_value() != from_buffer.has_value()) std::abort();
    if (from_file && (from_file->payload != from_buffer->payload || from_file->header.bytes != from_buffer->header.bytes ||
                      file_error != buffer_error)) {
        std::abort();
    }
    // Reaching this point means that the two readers agreed, whether they accepted or refused the
    // bytes.
    return 0;
}
