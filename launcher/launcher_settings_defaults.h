/* Defaults of the launcher's own settings that are addresses rather than player choices, kept here
 * so that the services which use them hold no address of their own. Plain C. */
#ifndef LAUNCHER_SETTINGS_DEFAULTS_H
#define LAUNCHER_SETTINGS_DEFAULTS_H

/* The raw-file address of our public PS1 cover-art repository (host, owner, "psx-covers", branch
 * "main"); cover URLs append "covers/default/", the serial and ".jpg". */
#define LAUNCHER_DEFAULT_COVER_SOURCE "https://raw.githubusercontent.com/quillfern/psx-covers/main/"

/* The project page of the redumper disc dumper that the setup wizard's disc note links to. */
#define LAUNCHER_DEFAULT_DISC_DUMPER_URL "https://github.com/superg/redumper"

#endif
