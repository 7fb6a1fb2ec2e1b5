#!/usr/bin/env bash
# The built VST3, LV2 and VST2 through pluginval, the validator plug-in stores run: strictness 10
# with every test, then its state-restoration test alone, each format, each with a random seed
# (printed; ORVELLO_VALIDATOR_SEED fixes it to repeat a run), in ORVELLO_VALIDATOR_ROUNDS rounds
# (3). pluginval is built once from
# its source in the validators folder and kept in the build folder, keyed by the source's hash.
#   test-validators.sh BUILD_DIR ["FORMATS"]
# FORMATS (default "VST3 LV2 VST2") lists the formats whose restoration must pass; for the others
# the full runs leave the restoration test out and the runs of it alone are reported but do not
# fail. Exit status: 0 passed, 1 failed, 77 skipped (no validators folder, no display).
# The plug-ins run with HOME and the XDG folders in a temporary folder: no user's instruments,
# settings or ~/.lv2 take part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: test-validators.sh BUILD_DIR [FORMATS]}" && pwd)
restoration_must_pass_formats=${2-VST3 LV2 VST2}
config=${ORVELLO_VALIDATOR_CONFIG:-RelWithDebInfo}
artefacts=$build/Tevrandor_artefacts/$config
uri=https://orvello.org/plugins/tevrandor
restoration_test="Plugin state restoration"

skip() {
    echo "skipped: $*"
    exit 77
}

# The validators' folder: ORVELLO_VALIDATORS_DIR, else shared/validators beside the checkout or
# beside any folder above it (a clean clone may sit deeper than the working checkout).
validators=
candidates=(${ORVELLO_VALIDATORS_DIR:+"$ORVELLO_VALIDATORS_DIR"})
dir=$root
while [ "$dir" != / ]; do
    dir=$(dirname "$dir")
    candidates+=("$dir/shared/validators")
done
for dir in "${candidates[@]}"; do
    if [ -f "$dir/build-pluginval.sh" ] && compgen -G "$dir/pluginval-*.tar.gz" >/dev/null; then
        validators=$(cd "$dir" && pwd)
        break
    fi
done
[ -n "$validators" ] || skip "validators not found (ORVELLO_VALIDATORS_DIR, or shared/validators beside $root or a folder above it)"
[ -n "${DISPLAY:-}" ] || skip "no DISPLAY for the editor tests"
for plugin in VST3/Tevrandor.vst3 LV2/Tevrandor.lv2 VST/Tevrandor.so; do
    [ -e "$artefacts/$plugin" ] || { echo "FAIL: $artefacts/$plugin was not built"; exit 1; }
done

key=$(cat "$validators"/build-pluginval.sh "$validators"/pluginval-*.tar.gz | sha256sum | cut -c1-16)
cache=$build/pluginval-$key
pluginval=$cache/build/pluginval_artefacts/Release/pluginval
if [ -x "$pluginval" ] && [ -f "$cache/complete" ]; then
    echo "pluginval: reusing $pluginval"
else
    echo "pluginval: building from $validators into $cache (a few minutes)"
    rm -rf "$cache"
    mkdir -p "$cache"
    JOBS=${ORVELLO_JOBS:-$(nproc)} bash "$validators/build-pluginval.sh" "$cache" >"$cache/build-pluginval.out" 2>&1 \
        || { cat "$cache/build-pluginval.out"; echo "FAIL: pluginval did not build"; exit 1; }
    touch "$cache/complete"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-validators.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME/.lv2" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# JUCE's LV2 host finds bundles only in ~/.lv2 and the system folders, by URI.
cp -r "$artefacts/LV2/Tevrandor.lv2" "$HOME/.lv2/"
# pluginval reads options from variables named like them; none may come from the caller.
unset STRICTNESS_LEVEL RANDOM_SEED TIMEOUT_MS DISABLED_TESTS SKIP_GUI_TESTS REPEAT RANDOMISE \
    SAMPLE_RATES BLOCK_SIZES DATA_FILE OUTPUT_DIR OUTPUT_FILENAME VERBOSE VALIDATE VST3VALIDATOR

# Test names as the built source declares them, so that "alone" disables every other one.
mapfile -t all_tests < <(grep -rhoE 'PluginTest \("[^"]+"' "$cache/src/Source" | sed 's/^PluginTest ("//; s/"$//' | sort -u)
printf '%s\n' "${all_tests[@]}" | grep -qxF "$restoration_test" \
    || { echo "FAIL: pluginval has no test named \"$restoration_test\""; exit 1; }
printf '%s\n' "${all_tests[@]}" | grep -vxF "$restoration_test" >"$work/all-but-restoration.txt"
printf '%s\n' "$restoration_test" >"$work/restoration.txt"
: >"$work/none.txt"

failures=0
results=()
# run NAME TARGET DISABLED_FILE MUST_PASS
run() {
    local name=$1 target=$2 disabled=$3 must_pass=$4 seed log
    seed=${ORVELLO_VALIDATOR_SEED:-$(( (RANDOM << 15 | RANDOM) ))}
    log=$work/$name-$round.log
    echo "pluginval $name, round $round: --random-seed $seed"
    if (cd "$work" && "$pluginval" --strictness-level 10 --random-seed "$seed" --timeout-ms 120000 \
            --disabled-tests "$disabled" --validate "$target") >"$log" 2>&1; then
        results+=("passed        $name, round $round (seed $seed)")
        return
    fi
    local failed_checks
    failed_checks=$(grep -c '^!!! Test' "$log" || true)
    if [ "$must_pass" = 1 ]; then
        results+=("FAILED        $name, round $round (seed $seed): $failed_checks failed checks")
        failures=$((failures + 1))
        grep -E '^!!!|FAILED' "$log" | head -n 30 || true
        tail -n 20 "$log"
    else
        results+=("failed, known $name, round $round (seed $seed): $failed_checks failed checks (not required of this format)")
    fi
}

rounds=${ORVELLO_VALIDATOR_ROUNDS:-3}
for round in $(seq "$rounds"); do
    for format in VST3 LV2 VST2; do
        case $format in
            VST3) target=$artefacts/VST3/Tevrandor.vst3 ;;
            LV2) target=$uri ;;
            VST2) target=$artefacts/VST/Tevrandor.so ;;
        esac
        restoration_must_pass=0
        case " $restoration_must_pass_formats " in *" $format "*) restoration_must_pass=1 ;; esac
        if [ "$restoration_must_pass" = 1 ]; then
            run "$format-full" "$target" "$work/none.txt" 1
        else
            run "$format-full" "$target" "$work/restoration.txt" 1
        fi
        run "$format-restoration-alone" "$target" "$work/all-but-restoration.txt" "$restoration_must_pass"
    done
done

printf '%s\n' "${results[@]}"
[ "$failures" -eq 0 ]
