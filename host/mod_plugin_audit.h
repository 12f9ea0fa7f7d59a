// The "--audit-mod-plugins" mode of start-up: checks that the mod manifests under the given roots
// (without roots: the package trees of the program's own mods folder, "bundled" and, when there is
// one, "installed") declare every registered plug-in, prints PASS or FAIL and ends the run.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_plugin_registry.h"

// The manifest roots: the arguments after the first "--audit-mod-plugins" up to the first one that
// begins with "--". None when the option is absent.
std::optional<std::vector<std::string>> mod_audit_roots(int argc, char **argv);

// Writes the report to out; returns 0 when it passes (at least one root, no manifest error, no
// undeclared id), else 1.
int print_mod_plugin_audit(const QuillfernV4::ModPluginAudit &audit, std::size_t registered_ids, bool roots_given,
                           std::FILE *out);

// The whole mode: -1 when the option is absent, else the exit code of the audit.
int run_mod_plugin_audit(int argc, char **argv);
