// The text of a capture file as the history's inline record takes it. A capture file lives in a
// folder that anybody may fill, so this is a reader of outside input: any bytes give an answer.
#pragma once

#include <string>

// The capture file's text with every whitespace character outside strings removed, appended to
// out. False when the text ends inside a string or an escape (out then holds the part done).
bool overlay_capture_minify(const std::string &text, std::string &out);
