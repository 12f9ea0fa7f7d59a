// The pad binding store of input.ini over the PS1 pad layout, for the launcher's PS1 pages.
#include "launcher/tvui_pad_binds.h"
#include "launcher/tvui_psx_binds.h"

extern "C" {

// Gives the launcher's PS1 pages a plain C interface to the shared pad binding functions by fixing
// their first argument to kPsxPadSpec. Every function here forwards its other arguments in the
// same order and keeps no state, so each call names its own path, and a change to how bindings
// behave belongs in the shared tvui_pad_binds functions.
void tvui_psx_pad_binds_init(const char *path)
{
    tvui_pad_binds_init(&kPsxPadSpec, path);
}
void tvui_psx_pad_binds_label(const char *path, const char *guid, int button, char *out, int out_size)
{
    // out_size must be the real size of out: nothing is checked here before both are passed on.
    tvui_pad_binds_label(&kPsxPadSpec, path, guid, button, out, out_size);
}
void tvui_psx_pad_binds_set(const char *path, const char *guid, int button, int kind, int id, int sign)
{
    tvui_pad_binds_set(&kPsxPadSpec, path, guid, button, kind, id, sign);
}
void tvui_psx_pad_binds_reset(const char *path, const char *guid)
{
    tvui_pad_binds_reset(&kPsxPadSpec, path, guid);
}
void tvui_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone)
{
    tvui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone);
}
void tvui_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom, int deadzone)
{
    tvui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, name_custom, deadzone);
}
void tvui_psx_pad_binds_rename(const char *path, const char *guid, const char *name)
{
    tvui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void tvui_psx_pad_binds_delete(const char *path, const char *guid)
{
    tvui_pad_binds_delete(&kPsxPadSpec, path, guid);
}
int tvui_psx_pad_binds_known_count(const char *path)
{
    return tvui_pad_binds_known_count(&kPsxPadSpec, path);
}
int tvui_psx_pad_binds_known_at(const char *path, int index, char *guid_out, int guid_size, char *name_out, int name_size)
{
    // Each size has to stay beside its own buffer, guid_size after guid_out and name_size after
    // name_out; both are ints, so the compiler would not notice a swap.
    return tvui_pad_binds_known_at(&kPsxPadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void tvui_psx_pad_binds_name(const char *path, const char *guid, char *out, int out_size)
{
    tvui_pad_binds_name(&kPsxPadSpec, path, guid, out, out_size);
}
int tvui_psx_pad_binds_name_is_custom(const char *path, const char *guid)
{
    return tvui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int tvui_psx_pad_binds_deadzone(const char *path, const char *guid)
{
    return tvui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}

} // extern "C"
