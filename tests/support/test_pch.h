// Headers nearly every test file includes, parsed once per test binary instead of once per file.
// Only outside headers belong here: a project header in this list would rebuild every test binary
// whenever it changes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
