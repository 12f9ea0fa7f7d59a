/*
 * Defines the start flags, which are all off until set.
 */
#include "host/run_modes.h"

extern "C" {

int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
int s_start_interactive = 0;
int s_start_message_boxes = 0;
int g_verbose = 0;

} // extern "C"
