/*
 * Copies capture text while tracking whether it is inside a quoted string, dropping whitespace
 * only outside strings.
 */
#include "exec/capture_text.h"

#include <cctype>

bool overlay_capture_minify(const std::string &text, std::string &out)
{
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            out += c;
            // The character after a backslash is taken as it is, so \" does not close the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        out += c;
        if (c == '"')
            in_string = true;
    }
    return !in_string && !escaped;
}
