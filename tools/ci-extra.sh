#!/usr/bin/env bash
# CI beyond tools/test.sh: the tests of the readers of outside input, and of the modules whose
# allocation failures the tests inject, and the render-pass transaction and its mod interface (whose
# aborts jump out of the bus and the interpreter), once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, build-asan/); the tests of code shared between threads under
# ThreadSanitizer (clang, build-tsan/); then a short run of every fuzz target the build makes
# over its seed inputs. The fuzz targets are those the build lists (build-asan/fuzz_targets.txt);
# each must have its seed folders below, and every one below must be built, or the run fails at
# once. Only these targets are built.
#   tools/ci-extra.sh                    the whole run
#   tools/ci-extra.sh --check-fuzz-list  only that check (configures build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

# Test executables (paths below the build folder); each works in a temporary folder of its own.
sanitized_tests=(
  tests/config/config_tests
  tests/exec/overlay/overlay_tests
  tests/gl/gl_fg_tests
  tests/gl/gl_presets_tests
  tests/input/host_input/host_input_tests
  tests/mods/mods_tests
  tests/mods/mods_media_tests
  tests/media/spu_tests
  tests/passes/render_pass_tests
  tests/passes/render_pass_mod_tests
  tests/states/states_tests
  tests/states/states_identity_tests
  tests/texpacks/texpacks_duck_names_tests
  tests/texpacks/texpacks_duck_pack_tests
  tests/texpacks/texpacks_hd_composition_tests
  tests/texpacks/texpacks_hd_decode_tests
  tests/texpacks/texpacks_hd_draw_tests
  tests/texpacks/texpacks_duck_worker_tests
  tests/texpacks/texpacks_hd_pack_tests
  tests/texpacks/texpacks_hd_tracking_tests
  tests/texpacks/texpacks_image_tests
  tests/texpacks/texpacks_fmv_hd_tests
  tests/texpacks/texpacks_pixel_memory_tests
  tests/ui/ui_tests
  tests/ui/ui_host_hooks_tests
  tests/ui/ui_text_xlate_tests
  tests/ui/ui_text_xlate_guest_tests
  tests/ui/native_text_tests
)

# Test executables built from their own sources (no runtime), run under ThreadSanitizer.
threaded_tests=(
  tests/ui/ui_host_hooks_tests
  tests/gl/gl_dynres_stats_tests
  tests/debug/debug_span_ring_tsan_tests
  tests/debug/debug_phase_sampler_tsan_tests
)

# The seed folders of every fuzz target: the executable, then its seed folders (read only; new
# inputs go to a temporary folder that is removed afterwards). A folder written "@state_seeds/NAME"
# is one the build writes from real saved states (target state_fuzz_seeds); a target with one is
# given -max_len of its largest seed, so that its inputs can be whole states.
fuzzers=(
  "tests/exec/autocompile/env_file_fuzz tests/exec/autocompile/fuzz/seeds/env_file"
  "tests/config/config_game_toml_fuzz tests/config/fuzz/seeds/game_toml tests/config/fixtures/complete tests/config/fixtures/broken"
  "tests/config/config_settings_toml_fuzz tests/config/fuzz/seeds/settings_toml tests/config/fixtures/settings"
  "tests/config/config_game_options_fuzz tests/config/fuzz/seeds/game_options"
  "tests/config/config_bios_profile_fuzz tests/config/fuzz/seeds/bios_profile"
  "tests/config/config_ps1_exe_fuzz tests/config/fuzz/seeds/ps1_exe"
  "tests/debug/debug_request_fuzz tests/debug/fuzz/seeds/request"
  "tests/debug/debug_trace_ranges_fuzz tests/debug/fuzz/seeds/trace_ranges"
  "tests/debug/debug_input_route_preload_fuzz tests/debug/fuzz/seeds/input_route_preload"
  "tests/host/regional_catalog_fuzz tests/host/fuzz/seeds/regional_catalog"
  "tests/input/host_input/input_keybinds_ini_fuzz tests/input/host_input/fuzz/seeds/keybinds_ini"
  "tests/input/host_input/input_input_ini_fuzz tests/input/host_input/fuzz/seeds/input_ini"
  "tests/input/host_input/input_host_keymap_fuzz tests/input/host_input/fuzz/seeds/host_keymap"
  "tests/mods/mods_manifest_fuzz tests/mods/fuzz/seeds/manifest"
  "tests/mods/mods_state_fuzz tests/mods/fuzz/seeds/state"
  "tests/mods/mods_media_fuzz tests/mods/fuzz/seeds/media"
  "tests/mods/mods_zip_fuzz tests/mods/fuzz/seeds/zip"
  "tests/mods/mods_stock_range_fuzz tests/mods/fuzz/seeds/stock_range"
  "tests/mods/mods_disc_view_fuzz tests/mods/fuzz/seeds/disc_view"
  "tests/mods/mods_snapshot_fuzz tests/mods/fuzz/seeds/snapshot"
  "tests/mods/mods_resident_fuzz tests/mods/fuzz/seeds/resident"
  "tests/mods/mods_title_offer_fuzz tests/mods/fuzz/seeds/title_offer"
  "tests/states/input_route_fuzz tests/states/fuzz/seeds/input_route"
  "tests/input/memcard_file_fuzz tests/input/fuzz/seeds/memcard_file"
  "tests/input/sio_snapshot_fuzz tests/input/fuzz/seeds/sio_snapshot @state_seeds/sio_snapshot"
  "tests/gl/gl_pfx_preset_fuzz tests/gl/fuzz/seeds/pfx_preset"
  "tests/states/boot_state_fuzz tests/states/fuzz/seeds/boot_state @state_seeds/boot_state"
  "tests/states/replay_fuzz tests/states/fuzz/seeds/replay"
  "tests/states/disc_digest_fuzz tests/states/fuzz/seeds/disc_digest"
  "tests/host/replay_settings_fuzz tests/host/fuzz/seeds/replay_settings"
  "tests/gpu/gpu_snapshot_fuzz @state_seeds/gpu_snapshot"
  "tests/media/spu_snapshot_fuzz tests/media/fuzz/seeds/spu_snapshot @state_seeds/spu_snapshot"
  "tests/media/mdec_snapshot_fuzz @state_seeds/mdec_snapshot"
  "tests/disc/cdrom_snapshot_fuzz tests/disc/fuzz/seeds/cdrom_snapshot @state_seeds/cdrom_snapshot"
  "tests/disc/cdrom_tape_fuzz tests/disc/fuzz/seeds/tape"
  "tests/disc/disc_chd_fuzz tests/disc/fuzz/seeds/chd"
  "tests/disc/disc_cue_fuzz tests/disc/fuzz/seeds/cue"
  "tests/disc/disc_tas_relocation_fuzz tests/disc/fuzz/seeds/tas_relocation"
  "tests/disc/disc_image_fuzz tests/disc/fuzz/seeds/image"
  "tests/disc/disc_identity_fuzz tests/disc/fuzz/seeds/identity"
  "tests/host/system_cnf_fuzz"
  "tests/geometry/geometry_projection_scale_fuzz tests/geometry/fuzz/seeds/projection_scale"
  "tests/exec/overlay/overlay_manifest_fuzz tests/exec/overlay/fuzz/seeds/manifest"
  "tests/exec/diag/xprobe_watch_fuzz"
  "tests/host/supersample_fuzz"
  "tests/host/host_start_refusal_fuzz tests/host/fuzz/seeds/start_refusal"
  "tests/host/host_window_icon_fuzz tests/host/fuzz/seeds/window_icon"
  "tests/host/host_command_line_fuzz tests/host/fuzz/seeds/command_line"
  "tests/launcher/sidecar_line_fuzz tests/launcher/fuzz/seeds/sidecar_line"
  "tests/host/host_start_environment_fuzz tests/host/fuzz/seeds/start_environment"
  "tests/config/config_controller_upsert_fuzz tests/config/fuzz/seeds/controller_upsert"
  "tests/states/savestate_thumb_fuzz tests/states/fuzz/seeds/savestate_thumb"
  "tests/core/core_bios_file_fuzz tests/core/fuzz/seeds/bios_file"
  "tests/exec/capture/capture_text_fuzz tests/exec/capture/fuzz/seeds/capture_text"
  "tests/texpacks/texpacks_texture_image_fuzz tests/texpacks/fuzz/seeds/texture_image"
  "tests/texpacks/texpacks_hashes_ini_fuzz tests/texpacks/fuzz/seeds/hashes_ini"
  "tests/texpacks/texpacks_duck_name_fuzz tests/texpacks/fuzz/seeds/duck_name"
  "tests/texpacks/texpacks_duck_config_fuzz tests/texpacks/fuzz/seeds/duck_config"
  "tests/texpacks/texpacks_tracking_state_fuzz tests/texpacks/fuzz/seeds/tracking_state"
  "tests/texpacks/texpacks_residency_fuzz tests/texpacks/fuzz/seeds/residency"
  "tests/texpacks/texpacks_fmv_hd_index_fuzz tests/texpacks/fuzz/seeds/fmv_hd_index"
  "tests/ui/text_xlate_fuzz tests/ui/fuzz/seeds/text_xlate tests/fixtures/xlate"
  "tests/ui/native_text_fuzz tests/ui/fuzz/seeds/native_text"
  "tests/launcher/rom_check_fuzz tests/launcher/fuzz/seeds/rom_check"
  "tests/launcher/ini_kv_fuzz tests/launcher/fuzz/seeds/ini_kv"
  "tests/launcher/pad_binds_fuzz tests/launcher/fuzz/seeds/pad_binds"
  "tests/launcher/endpoint_fuzz tests/launcher/fuzz/seeds/endpoint"
  "tests/netplay/netplay_peer_records_fuzz tests/netplay/fuzz/seeds/peer_records"
  "tests/launcher/hotkeys_fuzz tests/launcher/fuzz/seeds/hotkeys"
  "tests/launcher/launcher_image_fuzz tests/launcher/fuzz/seeds/launcher_image"
  "tests/launcher/moderation_fuzz tests/launcher/fuzz/seeds/moderation"
  "tests/launcher/launcher_icons_fuzz tests/launcher/fuzz/seeds/launcher_icons"
  "tests/launcher/emoji_fuzz tests/launcher/fuzz/seeds/emoji"
  "tests/launcher/psx_binds_fuzz tests/launcher/fuzz/seeds/psx_binds"
  "tests/launcher/cli_lines_fuzz tests/launcher/fuzz/seeds/cli_lines"
  "tests/launcher/disc_roster_fuzz tests/launcher/fuzz/seeds/disc_roster"
  "tests/launcher/selfcheck_files_fuzz tests/launcher/fuzz/seeds/selfcheck_files"
  "tests/launcher/settings_ini_fuzz tests/launcher/fuzz/seeds/settings_ini"
  "tests/launcher/rom_patch_fuzz tests/launcher/fuzz/seeds/rom_patch"
  "tests/launcher/cover_check_fuzz tests/launcher/fuzz/seeds/cover_check"
  "tests/launcher/family_binds_fuzz tests/launcher/fuzz/seeds/family_binds"
  "tests/launcher/start_scan_fuzz tests/launcher/fuzz/seeds/start_scan"
  "tests/launcher/network_settings_fuzz tests/launcher/fuzz/seeds/network_settings"
)
# The budget: 83 targets, 2,040 target-seconds, each target one process on one core. On the two
# cores CI may have, the fuzzing takes about 15 minutes.
fuzz_seconds=${PSX_FUZZ_SECONDS:-20}
# Targets that run longer than the rest (seconds, unless PSX_FUZZ_SECONDS says otherwise): the
# state targets take whole states, of tens of kilobytes. The whole-machine state loader inflates
# megabytes per input and gets through about 25 inputs a second under the sanitizers.
declare -A fuzz_seconds_for=([boot_state_fuzz]=120 [replay_fuzz]=60 [spu_snapshot_fuzz]=60
  [cdrom_snapshot_fuzz]=60 [mdec_snapshot_fuzz]=60 [gpu_snapshot_fuzz]=40 [sio_snapshot_fuzz]=40)
# The translation loader parses TOML and loads a folder twice per input, far slower per input than
# the small readers.
fuzz_seconds_for[text_xlate_fuzz]=60
# The native text catalog's target runs a minute: catalogs are whole JSON documents.
fuzz_seconds_for[native_text_fuzz]=60

build=build-asan
state_seeds=$build/tests/states/fuzz/state_seeds
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DPSX_SANITIZE=address,undefined -DPSX_BUILD_FUZZERS=ON >/dev/null

# The fuzz targets the build makes, each with its seed folders; a target without an entry above,
# or an entry without a target, fails the run here.
mapfile -t built_fuzzers <"$build/fuzz_targets.txt"
declare -A seeds_of=()
for f in "${fuzzers[@]}"; do
  read -r exe seeds <<<"$f"
  seeds_of[$exe]=$seeds
done
fuzz_list_ok=1
for exe in "${built_fuzzers[@]}"; do
  if [[ ! -v seeds_of[$exe] ]]; then
    echo "ci-extra: the build's fuzz target $exe has no seed folders in tools/ci-extra.sh" >&2
    fuzz_list_ok=0
  fi
done
for exe in "${!seeds_of[@]}"; do
  if ! printf '%s\n' "${built_fuzzers[@]}" | grep -qxF "$exe"; then
    echo "ci-extra: $exe in tools/ci-extra.sh is no fuzz target of the build" >&2
    fuzz_list_ok=0
  fi
done
if [ "$fuzz_list_ok" != 1 ]; then
  exit 1
fi
if [ "${1:-}" = --check-fuzz-list ]; then
  echo "ci-extra: ${#built_fuzzers[@]} fuzz targets, each with its seed folders"
  exit 0
fi

targets=(state_fuzz_seeds)
for t in "${sanitized_tests[@]}"; do targets+=("$(basename "$t")"); done
for exe in "${built_fuzzers[@]}"; do targets+=("$(basename "$exe")"); done
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks inside third-party libraries (D-Bus under SDL) are listed there, ours never.
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan-suppressions.txt

# These runs have no display: SDL's dummy drivers keep whatever display and OpenGL libraries the
# machine offers out of the process (their own leaks are not ours to list), and the OpenGL cases
# skip as they do without a display.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Tests that run guest programs find them where CTest would point them.
export PSX_GUEST_DIR=$PWD/$build/tests/guest
for t in "${sanitized_tests[@]}"; do
  echo "== $t under ASan/UBSan"
  "$build/$t" --gtest_brief=1
done

tsan_build=build-tsan
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DPSX_SANITIZE=thread >/dev/null
tsan_targets=()
for t in "${threaded_tests[@]}"; do tsan_targets+=("$(basename "$t")"); done
cmake --build "$tsan_build" --target "${tsan_targets[@]}"
for t in "${threaded_tests[@]}"; do
  echo "== $t under TSan"
  TSAN_OPTIONS=halt_on_error=1 "$tsan_build/$t" --gtest_brief=1
done

mkdir -p "$build/fuzz-artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One fuzz target's run; its output goes to <scratch>/<name>.log and its exit status to
# <scratch>/<name>.status.
run_fuzzer() {
  local exe=$1 seeds=$2 name seconds largest status=0
  name=$(basename "$exe")
  seconds=${PSX_FUZZ_SECONDS:-${fuzz_seconds_for[$name]:-$fuzz_seconds}}
  local max_len=()
  if [[ $seeds == *@state_seeds/* ]]; then
    seeds=${seeds//@state_seeds/$state_seeds}
    # shellcheck disable=SC2086 # the seed folders are separate words
    largest=$(find $seeds -type f -printf '%s\n' | sort -n | tail -n 1)
    max_len=(-max_len="$largest")
  fi
  mkdir -p "$scratch/$name"
  # shellcheck disable=SC2086 # the seed folders are separate words
  "$build/$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${max_len[@]}" \
    -artifact_prefix="$build/fuzz-artifacts/$name-" "$scratch/$name" $seeds \
    >"$scratch/$name.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$name.status"
}

# Each target is one process on one core: as many run at once as there are cores, so that the
# fuzzing time does not grow with the number of targets on a machine with more than one.
parallel=$(nproc)
for exe in "${built_fuzzers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_fuzzer "$exe" "${seeds_of[$exe]}" &
done
wait

failed=0
for exe in "${built_fuzzers[@]}"; do
  name=$(basename "$exe")
  seconds=${PSX_FUZZ_SECONDS:-${fuzz_seconds_for[$name]:-$fuzz_seconds}}
  echo "== $name for ${seconds}s"
  if [ "$(cat "$scratch/$name.status")" != 0 ]; then
    tail -n 60 "$scratch/$name.log"
    failed=1
  else
    grep -E "stat::number_of_executed_units|Done" "$scratch/$name.log" | tail -n 1
  fi
done
exit "$failed"
