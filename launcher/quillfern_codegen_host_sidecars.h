/* The setup host's memory of the player's disc and BIOS choice, written as the one-line sidecar
 * files (disc.cfg, bios.cfg) that the game reads at start-up, in every folder the game may look in,
 * and the copies made beside the product before the host hands over to it. Writes are best effort:
 * a place that cannot be written is skipped. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_SIDECARS_H
#define PSX_QUILLFERN_CODEGEN_HOST_SIDECARS_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { QUILLFERN_WIZARD_DISCS = 8, QUILLFERN_WIZARD_DISC_SIZE = 1024 };

/* The BIOS choice: an absolute path, or empty; explicit is 1 once any choice (OpenBIOS included,
 * as an empty text) was recorded. */
extern char g_wizard_bios[1100];
extern int g_wizard_bios_explicit;
/* The disc set of a multi-disc game; the count is one more than the last non-empty entry's index. */
extern char g_wizard_discs[QUILLFERN_WIZARD_DISCS][QUILLFERN_WIZARD_DISC_SIZE];
extern int g_wizard_disc_count;

/* Forgets the BIOS choice and the disc set. */
void quillfern_codegen_host_clear_wizard(void);

/* The launcher's persist_setup callback: a non-null bios records the BIOS choice (empty: OpenBIOS);
 * a non-empty disc is written to every disc.cfg. Answers 0. */
int host_persist_setup(void *context, const char *disc, const char *bios, const char *unused);

/* The launcher's persist_setup_discs callback: the BIOS as above, then the disc set. Answers 0. */
int host_persist_setup_discs(void *context, const char *const *discs, int count, const char *bios);

/* Just before the host replaces itself with product: the disc, settings.toml and BIOS beside it. */
void persist_relaunch_sidecars(const char *product, const char *disc);

/* Before every hand-over: the project's disc.cfg and settings.toml beside the product when it has
 * none of its own. */
void sync_project_disc_cfg_to_product(const char *product);
void sync_project_settings_to_product(const char *product);

/* The executable's folder joined with file_name: text and a line feed, or the file removed when
 * text is null or empty. */
void write_sidecar_near_exe(const char *executable, const char *file_name, const char *text);

/* 0 for an empty path, else 1 (0 when the file cannot be opened): text and a line feed, or the file
 * removed when text is empty. */
int write_line_file(const char *path, const char *text);

/* 1 when the file's first line is non-empty once trailing blanks, tabs, carriage returns and line
 * feeds are removed; read_first_line reads into a 256-byte buffer. */
int read_line_file(const char *path, char *buffer, size_t size);
int read_first_line(const char *path, char buffer[256]);

PSX_EXTERN_C_END

#endif
