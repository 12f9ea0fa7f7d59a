// Small string helpers of the shell.
#pragma once

#include <string>

// s without leading and trailing white space (std::isspace); all white space gives "".
std::string trim_copy(const std::string &s);

// s with every byte passed through std::toupper.
std::string uppercase_ascii(std::string s);

// Whether text is "psx" in any letter case (the build's system identifier); false for null.
bool lps_streq_ci(const char *text);
