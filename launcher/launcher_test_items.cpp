#include "launcher/launcher_test_items.h"

#include <cstdio>
#include <cstdlib>

#include "ui/imgui_compat.h"

namespace {

// Opened at the first call; nullptr once the variable was found unset or the file would not open.
std::FILE *s_log = nullptr;
bool s_checked = false;

std::FILE *open_log(void)
{
    s_checked = true;
    const char *path = std::getenv("TALVIK_TEST_ITEM_LOG");
    if (!path || !*path) return nullptr;
    std::FILE *file = std::fopen(path, "ae");
    // Line-buffered: a test polls the file while the program runs; closed across an exec.
    if (file) std::setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

void write_line(const char *id, ImVec2 min, ImVec2 size)
{
    std::fprintf(s_log, "item %s %d %d %d %d %d\n", id, ImGui::GetFrameCount(), static_cast<int>(min.x),
                 static_cast<int>(min.y), static_cast<int>(size.x), static_cast<int>(size.y));
}

} // namespace

void launcher_test_item_log(const char *id)
{
    if (!s_checked) s_log = open_log();
    if (s_log && id) write_line(id, ImGui::GetItemRectMin(), ImGui::GetItemRectSize());
}

void launcher_test_window_log(const char *id)
{
    if (!s_checked) s_log = open_log();
    if (s_log && id) write_line(id, ImGui::GetWindowPos(), ImGui::GetWindowSize());
}
