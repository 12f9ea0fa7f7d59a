#!/usr/bin/env bash
# The headers that compiled guest code includes (the generated game and BIOS C, compiled overlays)
# must stay plain C. Such a header says so in its opening comment: "Plain C", and that compiled
# guest code or the generated code uses it. Each one is compiled alone as C11; one that does not
# compile is printed with the compiler's first complaint and the check fails.
#
#   tools/check_plain_c_headers.sh ROOT CC
set -euo pipefail
root=$1
compiler=$2
cd "$root"

# The opening comment of a header, on one line.
opening_comment() {
    awk '{ text = text " " $0 } /\*\// { exit } END { print text }' "$1" | tr -s ' *' ' '
}

failed=0
count=0
while IFS= read -r header; do
    header=${header#./}
    comment=$(opening_comment "$header")
    [[ $comment =~ Plain\ C[.:] && $comment =~ (compiled\ guest\ code|generated\ (BIOS\ and\ game\ )?code) ]] || continue
    count=$((count + 1))
    if ! output=$(printf '#include "%s"\n' "$header" |
        "$compiler" -std=c11 -fsyntax-only -Wall -Wextra -Werror -I . -x c - 2>&1); then
        printf '%s: not plain C: %s\n' "$header" "$(grep -m 1 -E 'error' <<<"$output")"
        failed=1
    fi
done < <(find . -mindepth 1 -type d \( -name '.*' -o -name 'build*' -o -name tests -o -name bench \) -prune -o \
    -type f -name '*.h' -print0 | xargs -0 grep -l 'Plain C' | LC_ALL=C sort)
if [ "$count" -eq 0 ]; then
    echo "no header says it is included by compiled guest code"
    exit 1
fi
exit "$failed"
