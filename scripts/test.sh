#!/usr/bin/env bash
# Configures, builds and runs the whole test suite: the normal build (with the real-time guard
# and the fuzz corpus replays), then the AddressSanitizer/UndefinedBehaviorSanitizer build and
# the ThreadSanitizer soak. ORVELLO_QUICK=1 runs only the normal build. Everything runs with
# TMPDIR set to a temporary folder of its own and DISPLAY set to an Xvfb server, both gone at exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ORVELLO_TEST_BUILD_DIR:-$root/build/test}"
jobs="${ORVELLO_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh" --test
# shellcheck source=test-env.sh
. "$root/scripts/test-env.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

if [ "${ORVELLO_QUICK:-0}" != 1 ]; then
    "$root/scripts/test-sanitizers.sh"
fi
