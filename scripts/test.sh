#!/usr/bin/env bash
# Configures, builds and runs the whole test suite: the normal build (with the real-time guard
# and the fuzz corpus replays), pluginval on the built plug-ins, then the
# AddressSanitizer/UndefinedBehaviorSanitizer build and the ThreadSanitizer soak. ORVELLO_QUICK=1
# runs only the normal build and pluginval. Everything runs with TMPDIR set to a temporary folder
# of its own and DISPLAY set to an Xvfb server, both gone at exit. Every stage runs (a failed one
# does not hide the others, except those that need its result), and the end lists each stage as
# passed, failed or skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ORVELLO_TEST_BUILD_DIR:-$root/build/test}"
jobs="${ORVELLO_JOBS:-$(nproc)}"

# The formats whose state restoration pluginval checks must pass, alone and within the full runs.
# Not LV2: the framework's LV2 host keeps its own copy of the parameters, which only control ports
# (its LV2 wrapper has none) or messages from a later run() update, so a read straight after a
# restore sees the values it set before; the plug-in's parameters themselves are restored.
validator_restoration_must_pass="VST3 VST2"

"$root/scripts/install-deps.sh" --test
# shellcheck source=test-env.sh
. "$root/scripts/test-env.sh"

stages=()
failed=0
# stage NAME COMMAND...: runs the command, records how it ended (exit status 77: skipped).
stage() {
    local name=$1 status=0
    shift
    echo "=== stage: $name"
    "$@" || status=$?
    case $status in
        0) stages+=("passed   $name") ;;
        77) stages+=("skipped  $name") ;;
        *) stages+=("FAILED   $name (exit status $status)"); failed=1 ;;
    esac
    return "$status"
}
not_run() {
    stages+=("skipped  $1: $2")
}

built=0
if stage "configure and build ($build)" \
    bash -c 'cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$2" -j"$3"' \
    build "$root" "$build" "$jobs"; then
    built=1
fi
if [ "$built" = 1 ]; then
    stage "ctest ($build)" ctest --test-dir "$build" --output-on-failure -j"$jobs" || true
    stage "pluginval: VST3, LV2, VST2" \
        "$root/scripts/test-validators.sh" "$build" "$validator_restoration_must_pass" || true
else
    not_run "ctest" "the build failed"
    not_run "pluginval" "the build failed"
fi

if [ "${ORVELLO_QUICK:-0}" != 1 ]; then
    stage "AddressSanitizer + UndefinedBehaviorSanitizer" "$root/scripts/test-sanitizers.sh" asan || true
    stage "ThreadSanitizer" "$root/scripts/test-sanitizers.sh" tsan || true
else
    not_run "sanitizers" "ORVELLO_QUICK=1"
fi

echo "=== stages"
printf '%s\n' "${stages[@]}"
exit "$failed"
