#!/usr/bin/env bash
# shellcheck disable=SC2016 # the backticks are the guide's own, not a command
# planted_doc_names.sh CHECK: a small tree and a guide that names its files and functions; the
# check passes it, and fails once a named function, code file or file is gone, naming what went.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

clean_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{gpu,states,docs,build/gpu}
    cd "$work/tree"
    printf 'void gpu_write_gp0(unsigned word) { (void)word; }\n' >gpu/gpu.cpp
    printf 'int boot_state_save(const char *path);\n' >states/boot_state.h
    printf '// ordering-table hints\n' >gpu/kw_intro_ot.cpp
    # A build tree holds copies of names that are gone from the sources.
    printf 'void gone_function(void);\n' >build/gpu/generated.h
    printf '%s\n' '# Guide' 'A GP0 word reaches `gpu_write_gp0` (`gpu/gpu.cpp`); a save goes through' \
        '`boot_state_save` (`states/boot_state.h`); `kw_intro_ot` is the hints file. `PSX_UPPER_CASE`,' \
        '`ws_` and `psx-run` are no function names.' >docs/guide.md
    cd - >/dev/null
}

# expect NAME STATUS TEXT: the check's status on the guide, and TEXT in what it prints.
expect() {
    local name=$1 expected=$2 text=$3 output status=0
    output=$(bash "$check" "$work/tree" "$work/tree/docs/guide.md" 2>&1) || status=$?
    if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
        echo "FAIL $name: status $status, output:"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "ok   $name: ${output:-(nothing)}"
    fi
}

clean_tree
expect "every name is there" 0 ""
clean_tree
printf 'void gpu_write_gp1(unsigned word) { (void)word; }\n' >"$work/tree/gpu/gpu.cpp"
expect "a named function is renamed" 1 '`gpu_write_gp0` names nothing in the code'
clean_tree
printf '\n' >"$work/tree/states/boot_state.h"
expect "a named function's declaration is gone" 1 '`boot_state_save` names nothing in the code'
clean_tree
rm "$work/tree/gpu/kw_intro_ot.cpp"
expect "a named code file is gone" 1 '`kw_intro_ot` names nothing in the code'
clean_tree
echo 'And `gone_function` too.' >>"$work/tree/docs/guide.md"
expect "a name only a build tree holds" 1 '`gone_function` names nothing in the code'
clean_tree
mv "$work/tree/gpu/gpu.cpp" "$work/tree/gpu/gpu_core.cpp"
expect "a named file is gone" 1 '`gpu/gpu.cpp` names nothing'

exit $((failures != 0))
