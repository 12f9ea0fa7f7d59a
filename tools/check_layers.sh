#!/usr/bin/env bash
# The floors of the source tree and what each may include:
#   helpers  config/input_file.*, config/atomic_write.*      standard headers and other helpers
#   machine  core/, geometry/ and the device files of gpu/,    the machine and the helpers
#            media/, disc/ and input/
#   upper    everything else, with the frontend files that     anything
#            the layout keeps in the device folders
# The machine calls up only through hooks it declares and the floors above install. Every include
# that breaks these rules is printed as "file:line: ..." and the check fails; so does an include
# of theirs that climbs with "..", which would slip past the folders.
#
#   tools/check_layers.sh [ROOT]     ROOT: the tree to check (default: this repository)
#
# tools/layers_baseline.txt ("file header" a line) lists the forbidden includes still waiting
# for their hooks; it may only shrink: an entry that no longer matches an include fails too.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
baseline=tools/layers_baseline.txt
[ -f "$baseline" ] || baseline=/dev/null

# The top folders of the tree: an include whose first part names none of them is a standard or
# external header.
folders=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f\n')

machine_folders=$(for folder in core geometry gpu media disc input; do [ -d $folder ] && echo $folder; done)
{
    # shellcheck disable=SC2086
    find $machine_folders -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.inc' \)
    find config -maxdepth 1 -type f \( -name 'input_file.*' -o -name 'atomic_write.*' \)
} | LC_ALL=C sort | LC_ALL=C awk -v folders="$folders" -v baseline="$baseline" '
function floor_of(path, base, top) {
    if (path ~ /^config\/(input_file|atomic_write)\.(h|cpp)$/) return "helper"
    top = path; sub(/\/.*/, "", top)
    if (top !~ /^(core|geometry|gpu|media|disc|input)$/) return "upper"
    base = path; sub(/^[^\/]+\//, "", base)
    if (top == "input" && base ~ /^(controller_|host_|pad_|psx_keybinds|local_mouse_|psx_jogcon_ffb_sdl\.|input_config\.|debug_host_input\.|mod_|ini_text\.h$|psx_net_pad\.h$)/) return "upper"
    if (top == "media" && base ~ /^(audio_output|psx_sdl_audio|audio_sync)\./) return "upper"
    if (top == "disc" && base ~ /^(disc_change|launch_validation)\./) return "upper"
    if (top == "geometry" && base ~ /^(projection_scale_config|ws_diagnostics)\./) return "upper"
    return "machine"
}
function report(file, line, header, reason) {
    if ((file " " header) in allowed) { used[file " " header] = 1; return }
    printf "%s:%d: #include \"%s\": %s\n", file, line, header, reason
    failed = 1
}
BEGIN {
    n = split(folders, list, "\n")
    for (i = 1; i <= n; ++i) is_folder[list[i]] = 1
    while ((getline entry < baseline) > 0)
        if (entry != "" && entry !~ /^#/) allowed[entry] = 1
}
{
    file = $0
    floor = floor_of(file)
    if (floor == "upper") next
    dir = file; sub(/\/[^\/]*$/, "", dir)
    line = 0
    while ((getline text < file) > 0) {
        ++line
        if (text !~ /^[ \t]*#[ \t]*include[ \t]*[<"]/) continue
        header = text
        sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", header)
        quoted = text ~ /^[ \t]*#[ \t]*include[ \t]*"/
        sub(/[>"].*/, "", header)
        if (("/" header "/") ~ /\/\.\.\//) { report(file, line, header, "climbs out of its folder"); continue }
        top = header; sub(/\/.*/, "", top)
        if (header !~ /\//) {
            if (!quoted) continue
            target = dir "/" header
        } else if (top in is_folder) {
            target = header
        } else {
            continue
        }
        target_floor = floor_of(target)
        if (floor == "helper" && target_floor == "helper") continue
        if (floor == "machine" && target_floor != "upper") continue
        report(file, line, header, floor " file includes a file of the " target_floor " floor")
    }
    close(file)
}
END {
    for (entry in allowed)
        if (!(entry in used)) {
            printf "%s: \"%s\" is no longer included: remove the entry\n", baseline, entry
            failed = 1
        }
    exit failed
}'
