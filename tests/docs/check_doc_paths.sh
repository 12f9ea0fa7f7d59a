#!/usr/bin/env bash
# shellcheck disable=SC2016 # the backticks are the guide's own, not a command
# check_doc_paths.sh ROOT DOC...: every path a guide names in backticks (a word with a "/", globs
# allowed) must exist in the tree, and every code name it gives in backticks (a snake_case word
# such as `boot_state_save`) must still be a word of the code or the name of a source file, so
# that the guides never send a reader to a file or a function that has gone. Each missing one is printed as
# "doc: `path` names nothing" and the check fails.
set -euo pipefail
root=$1
shift
failed=0
# Where code names live: the sources, assembly and build scripts (build trees left out).
in_code=(--include='*.c' --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.inc' --include='*.S'
         --include='*.cmake' --include='CMakeLists.txt' --exclude-dir='build*' --exclude-dir=.git)
for doc in "$@"; do
    while IFS= read -r path; do
        # Placeholders (<folder>/...), comment markers, URLs and build outputs are not in the tree.
        [[ $path == *'<'* || $path == //* || $path == *://* || $path == build/* ]] && continue
        # shellcheck disable=SC2206
        matches=($root/${path%/})
        if [ ! -e "${matches[0]}" ]; then
            printf '%s: `%s` names nothing\n' "$doc" "$path"
            failed=1
        fi
    done < <(grep -oE '`[^` ]*/[^` ]*`' "$doc" | tr -d '`' | LC_ALL=C sort -u)
    while IFS= read -r name; do
        if ! grep -rqw "${in_code[@]}" -e "$name" "$root" &&
            [ -z "$(find "$root" \( -name 'build*' -o -name .git \) -prune -o -name "$name.*" -print -quit)" ]; then
            printf '%s: `%s` names nothing in the code\n' "$doc" "$name"
            failed=1
        fi
    done < <(grep -oE '`[a-z][a-z0-9]*(_[a-z0-9]+)+`' "$doc" | tr -d '`' | LC_ALL=C sort -u)
done
exit "$failed"
