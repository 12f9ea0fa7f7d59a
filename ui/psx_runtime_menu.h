/* The fallback "Game menu": disc selection and resume, built on the settings menu model and drawn
 * by its software renderer into a 640 x 480 overlay image. It serves runs without an attached menu
 * provider; attaching one switches it off for good. All state, the overlay image included, is used
 * on the emulation thread only. Plain C. */
#ifndef PSX_RUNTIME_MENU_H
#define PSX_RUNTIME_MENU_H

#include "core/psx_types.h"
#include "ui/talvik_runtime_ui.h"

PSX_EXTERN_C_BEGIN

#define PSX_RUNTIME_MENU_WIDTH 640
#define PSX_RUNTIME_MENU_HEIGHT 480

/* (Re)creates the model with "media.disc" ranging over the roster (1 without one); enabled. */
void psx_runtime_menu_init(void);
/* 1 when opened: 0 without a model, while switched off, or during netplay. */
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
/* Menu input codes 0..6 as presses; other codes are ignored. */
void psx_runtime_menu_input(int code, int repeat);
/* While open and outside netplay, for 1 <= disc <= roster size: selects it and answers 1. */
int psx_runtime_menu_select_disc(int disc);
/* Inserts the selected disc: 1 and closed on success; 0 with a status line (the menu stays open)
 * otherwise, or when the menu is closed. */
int psx_runtime_menu_insert(void);
int psx_runtime_menu_selected_disc(void);
TalvikRuntimeUi *psx_runtime_menu_model(void);
/* Switched off when a menu provider is attached; switching off closes the menu. */
void psx_runtime_menu_set_fallback_enabled(int on);
/* While open: the menu over opaque 0xFF10151C in a static 640 x 480 image, re-rendered on every
 * call (1); closed: 0 with a null image and sizes 0. Any out pointer may be null. */
int psx_runtime_menu_overlay_image(const u32 **pixels, int *width, int *height);

PSX_EXTERN_C_END

#endif
