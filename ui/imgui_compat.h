// Dear ImGui as Debian ships it (1.86), in the few places where its interface differs from later
// versions: keys are tested through the key map, children take a border flag, overlapping widgets
// use the AllowItemOverlap names. The in-game menus include ImGui only through this header.
#pragma once

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

namespace imgui_compat {

// A press of a named key (ImGuiKey_Enter, ImGuiKey_Escape ...) through io.KeyMap.
inline bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); }

inline bool begin_child(const char *id, const ImVec2 &size, bool border, ImGuiWindowFlags flags = 0)
{
    return ImGui::BeginChild(id, size, border, flags);
}

// Lets the next widgets overlap the last selectable (its flag) and the last item (the call).
constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
inline void allow_overlap() { ImGui::SetItemAllowOverlap(); }

// A window of this name in the current context, or null (layout checks and tests).
inline ImGuiWindow *find_window(const char *name) { return ImGui::FindWindowByName(name); }

} // namespace imgui_compat
