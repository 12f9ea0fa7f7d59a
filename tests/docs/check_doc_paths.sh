#!/usr/bin/env bash
# shellcheck disable=SC2016 # the backticks are the guide's own, not a command
# check_doc_paths.sh ROOT DOC...: every path a guide names in backticks (a word with a "/", globs
# allowed) must exist in the tree, so that the guides never send a reader to a file that has gone.
# Each missing one is printed as "doc: `path` names nothing" and the check fails.
set -euo pipefail
root=$1
shift
failed=0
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
done
exit "$failed"
