#!/usr/bin/env bash
# Builds the plug-ins in Release and installs them into the user's standard plug-in folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ORVELLO_RELEASE_BUILD_DIR:-$root/build/release}"
jobs="${ORVELLO_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELLO_BUILD_TESTS=OFF -DORVELLO_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$jobs"

artefacts="$build/Tevrandor_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.vst" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/Tevrandor.vst3" "$HOME/.lv2/Tevrandor.lv2"
cp -r "$artefacts/VST3/Tevrandor.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Tevrandor.lv2" "$HOME/.lv2/"
cp "$artefacts/VST/Tevrandor.so" "$HOME/.vst/"
cp "$artefacts/Standalone/Tevrandor" "$HOME/.local/bin/"

echo "Installed:"
echo "  VST3        $HOME/.vst3/Tevrandor.vst3"
echo "  LV2         $HOME/.lv2/Tevrandor.lv2"
echo "  VST 2       $HOME/.vst/Tevrandor.so"
echo "  Standalone  $HOME/.local/bin/Tevrandor"
