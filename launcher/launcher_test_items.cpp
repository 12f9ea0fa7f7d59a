/*
 * Appends one line per call to a log that an outside test reads, giving the place of an item or
 * window and, for text entries, the words. The first call of any of the three public functions
 * opens the file, and they share the one handle.
 */
#include "launcher/launcher_test_items.h"

#include <cstdio>
#include <cstdlib>

#include "ui/imgui_compat.h"

namespace {

// Opened at the first call; nullptr once the variable was found unset or the file would not open.
std::FILE *s_log = nullptr;
// Tells "not tried yet" from "tried without success", which both leave s_log null, so the
// environment is read once.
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

// Writes no line break, so the text form can add its words. The casts drop fractions: 12.7 becomes
// 12.
void write_place(const char *kind, const char *id, ImVec2 min, ImVec2 size)
{
    std::fprintf(s_log, "%s %s %d %d %d %d %d", kind, id, ImGui::GetFrameCount(), static_cast<int>(min.x),
                 static_cast<int>(min.y), static_cast<int>(size.x), static_cast<int>(size.y));
}

void write_line(const char *id, ImVec2 min, ImVec2 size)
{
    write_place("item", id, min, size);
    std::fputc('\n', s_log);
}

// Backslashes are doubled so that a reader can tell a real line break from a typed "\n".
void write_escaped(const char *text)
{
    for (const char *c = text; *c; ++c) {
        if (*c == '\n')
            std::fputs("\\n", s_log);
        else if (*c == '\\')
            std::fputs("\\\\", s_log);
        else
            std::fputc(*c, s_log);
    }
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

void launcher_test_text_log(const char *id, const char *text)
{
    if (!s_checked) s_log = open_log();
    if (!s_log || !id) return;
    write_place("text", id, ImGui::GetItemRectMin(), ImGui::GetItemRectSize());
    std::fputc(' ', s_log);
    write_escaped(text ? text : "");
    std::fputc('\n', s_log);
}
