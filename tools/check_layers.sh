#!/usr/bin/env bash
# The floors of the source tree and what each may include:
#   helpers  config/input_file.*, config/atomic_write.*      standard headers and other helpers
#   machine  core/, geometry/ and the device files of gpu/,    the machine and the helpers
#            media/, disc/ and input/
#   upper    everything else, with the frontend files that     anything
#            the layout keeps in the device folders
# The machine calls up only through hooks it declares and the floors above install.
#
# A private header (<folder>/*_internal.h) serves its own folder, tests/ and bench/. A header that
# others use too names every user outside its folder on one comment line
#   // Users outside <folder>/: path/ path/file.cpp ...
# and then only those (and its folder) may include it.
#
#   tools/check_layers.sh [ROOT]
#       Every include of a machine or helper file that breaks these rules, or that climbs with
#       ".." (which would slip past the folders), is printed as "file:line: ..." and the check
#       fails; so is every include of a private header by a file it does not serve. ROOT: the tree
#       to check (default: this repository).
#   tools/check_layers.sh --symbols ROOT OBJECT...
#       The objects of the built libraries (as CMake lays them out: <folder>/CMakeFiles/<target>.dir/
#       <source>.o): every symbol a machine object needs that only objects above the machine define
#       is printed and the check fails. A stand-in (platform/stubs/) counts on the floor of the
#       header that declares it.
set -euo pipefail

# floor_of(path): helper, machine or upper, for a path relative to the root.
floor_of='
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
}'

machine_folders() {
    for folder in core geometry gpu media disc input; do
        [ -d "$folder" ] && echo "$folder"
    done
    return 0
}

check_includes() {
    # The top folders of the tree: an include whose first part names none of them is a standard or
    # external header.
    local folders
    folders=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f\n')
    {
        # shellcheck disable=SC2046
        find $(machine_folders) -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.inc' \)
        find config -maxdepth 1 -type f \( -name 'input_file.*' -o -name 'atomic_write.*' \) 2>/dev/null || true
    } | LC_ALL=C sort | LC_ALL=C awk -v folders="$folders" "$floor_of"'
    BEGIN {
        n = split(folders, list, "\n")
        for (i = 1; i <= n; ++i) is_folder[list[i]] = 1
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
            if (("/" header "/") ~ /\/\.\.\//) {
                printf "%s:%d: #include \"%s\" refused: it climbs out of its folder with \"..\"\n", file, line, header
                ++failed
                continue
            }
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
            printf "%s:%d: #include \"%s\" refused: a %s file may not include a file of the %s floor (%s)\n", file,
                   line, header, floor, target_floor, target
            ++failed
        }
        close(file)
    }
    END {
        if (failed) {
            printf "%d include(s) refused. The machine calls up only through a hook: a function pointer in a record\n",
                   failed
            printf "its own folder declares (null = the stand-in answer), filled by the folder above from its\n"
            printf "*_wire_machine() (see host/host_wire_machine.h).\n"
        }
        exit failed != 0
    }'
}

# The users a private header names (empty: it names none).
named_users() {
    local header=$1 folder=${1%/*}
    sed -n -E "s|^[[:space:]]*//[[:space:]]*Users outside $folder/:(.*)|\1|p" "$header" | head -n 1
}

served_by() {
    local file=$1 prefix
    shift
    for prefix in "$@"; do
        [[ $file == "$prefix"* ]] && return 0
    done
    return 1
}

check_private_headers() {
    local folders header file line text failed=0
    local -A users
    # The tree's own folders, without build trees and hidden ones.
    mapfile -t folders < <(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%f\n' | LC_ALL=C sort)
    [ "${#folders[@]}" -gt 0 ] || return 0
    while IFS= read -r header; do
        users[$header]=$(named_users "$header")
        [ -n "${users[$header]}" ] || users[$header]="tests/ bench/"
    done < <(find "${folders[@]}" -type f -name '*_internal.h' | LC_ALL=C sort)
    while IFS=: read -r file line text; do
        [[ $text =~ [\<\"]([^\>\"]*)[\>\"] ]] || continue
        header=${BASH_REMATCH[1]}
        # A bare name is a header of the including file's own folder.
        [ -n "${users[$header]+set}" ] || continue
        # shellcheck disable=SC2086
        served_by "$file" "${header%/*}/" ${users[$header]} && continue
        printf '%s:%s: #include "%s" refused: a private header of %s/ that does not name %s among its users\n' \
            "$file" "$line" "$header" "${header%/*}" "$file"
        failed=1
    done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.inc' \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]*_internal\.h[>"]' "${folders[@]}" | LC_ALL=C sort)
    return "$failed"
}

check_symbols() {
    local listing standins declared
    listing=$(mktemp)
    standins=$(mktemp)
    declared=$(mktemp)
    trap 'rm -f "$listing" "$standins" "$declared"' RETURN
    # "source<TAB>symbol<TAB>U" for what an object needs, "...<TAB>D" for what it defines.
    nm -A -P "$@" | awk 'NF >= 3 {
        source = $1
        sub(/:$/, "", source)
        if (!match(source, /[^\/]+\/CMakeFiles\/[^\/]+\.dir\//)) next
        folder = substr(source, RSTART, RLENGTH); sub(/\/.*/, "", folder)
        source = folder "/" substr(source, RSTART + RLENGTH)
        sub(/\.o$/, "", source); gsub(/__\//, "", source)
        kind = $3 == "U" ? "U" : ($3 ~ /^[A-TV-Zuvw]$/ ? "D" : "")
        if (kind != "") print source "\t" $2 "\t" kind
    }' >"$listing"
    # The stand-ins whose name a machine header declares (a name a machine header holds at all).
    # shellcheck disable=SC2046
    find $(machine_folders) -name '*.h' -exec grep -ohw '[A-Za-z_][A-Za-z0-9_]*' {} + | LC_ALL=C sort -u >"$declared"
    awk -F'\t' '$3 == "D" && $1 ~ /^platform\/stubs\// { print $2 }' "$listing" | LC_ALL=C sort -u >"$standins"
    # c++filt answers one line for each line it reads.
    c++filt <"$standins" | sed -E 's/\(.*//; s/.*:://' | paste "$standins" - |
        LC_ALL=C awk -F'\t' -v declared="$declared" '
        BEGIN { while ((getline name < declared) > 0) on_machine[name] = 1 }
        $2 in on_machine { print $1 }' >"$standins.new"
    mv "$standins.new" "$standins"
    LC_ALL=C awk -F'\t' -v standins="$standins" "$floor_of"'
    BEGIN { while ((getline name < standins) > 0) standin[name] = 1 }
    $3 == "D" {
        floor = floor_of($1)
        if (floor != "upper" || ($1 ~ /^platform\/stubs\// && $2 in standin)) low_def[$2] = 1
        else upper_def[$2] = upper_def[$2] " " $1
        next
    }
    floor_of($1) == "machine" { need[$1 "\t" $2] = 1 }
    END {
        for (key in need) {
            split(key, part, "\t")
            if (part[2] in low_def || !(part[2] in upper_def)) continue
            printf "%s needs %s, defined only above the machine (%s)\n", part[1], part[2], substr(upper_def[part[2]], 2)
            failed = 1
        }
        exit failed
    }' "$listing"
}

if [ "${1:-}" = --symbols ]; then
    root=$2
    shift 2
    mapfile -t objects < <(realpath -- "$@")
    cd "$root"
    check_symbols "${objects[@]}"
else
    cd "${1:-$(dirname "$0")/..}"
    status=0
    check_includes || status=1
    check_private_headers || status=1
    exit "$status"
fi
