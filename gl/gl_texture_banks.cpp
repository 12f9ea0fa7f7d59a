#include "gl/gl_texture_banks.h"

GLuint s_selected_bank_tex = 0;
s32 s_selected_bank_live_clut = 0;

extern "C" void texture_bank_clear_selection(void)
{
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
}
