#!/usr/bin/env bash
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the concurrency tests
# and the soak under ThreadSanitizer. Host tests are left out: they load the plug-in binaries.
#   test-sanitizers.sh [asan] [tsan]      both when neither is named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs="${ORVELLO_JOBS:-$(nproc)}"
# shellcheck source=test-env.sh
. "$root/scripts/test-env.sh"
base="${ORVELLO_SANITIZER_BUILD_DIR:-$root/build}"
targets=(orvello_engine_tests orvello_processor_tests orvello_realtime_tests orvello_editor_tests)

configure_and_build() {
    local dir=$1 sanitizers=$2
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_SANITIZE="$sanitizers" \
        -DORVELLO_BUILD_BENCHMARKS=OFF -DORVELLO_BUILD_HOST_TESTS=OFF
    cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
}

run_asan() {
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    configure_and_build "$base/asan" address,undefined
    ctest --test-dir "$base/asan" --output-on-failure -j"$jobs"
}

run_tsan() {
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
    configure_and_build "$base/tsan" thread
    # ThreadSanitizer slows the eight-instance lifecycle test about fiftyfold.
    export ORVELLO_LIFECYCLE_CYCLES=20
    ctest --test-dir "$base/tsan" --output-on-failure -j"$jobs" \
        -R 'Stream|Load|Soak|Concurren|Thread|Service|State|Semaphore|InstrumentReader|Embedded|WaveFile|MalformedLoop'
}

[ $# -gt 0 ] || set -- asan tsan
for run in "$@"; do
    case $run in
        asan | tsan) ;;
        *) echo "usage: test-sanitizers.sh [asan] [tsan]" >&2; exit 2 ;;
    esac
done
for run in "$@"; do
    "run_$run"
done
