#!/usr/bin/env bash
# Builds the plug-ins and tools in Release, installs them into the user's standard folders,
# installs the demo instrument into the per-user instruments folder and renders the demo song.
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

for tool in orvello-render orvello-pack orvello-info; do
    cp "$build/bin/$tool" "$HOME/.local/bin/"
done

# The demo instrument's samples are synthesised here; every format finds it in the one
# per-user instruments folder.
demo="$build/demo"
"$build/bin/orvello-demo" "$demo"
data_home="${XDG_DATA_HOME:-}"
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
library="$data_home/Orvello/Instruments"
mkdir -p "$library"
cp "$demo/Demo.qdx" "$library/"

# Earlier installs put a copy beside each binary; a folder inside ~/.lv2 makes every LV2 host
# report a bundle without a manifest. Only the demo goes, and a folder it leaves empty.
for old in "$HOME/.vst3" "$HOME/.lv2" "$HOME/.vst" "$HOME/.local/bin"; do
    if [ -f "$old/Tevrandor.instruments/Demo.qdx" ]; then
        rm -f "$old/Tevrandor.instruments/Demo.qdx"
        rmdir --ignore-fail-on-non-empty "$old/Tevrandor.instruments"
    fi
done
"$build/bin/orvello-render" --quiet --seed 1 "$demo/Demo.qdx" "$demo/demo.mid" "$demo/demo.wav"

echo "Installed:"
echo "  VST3        $HOME/.vst3/Tevrandor.vst3"
echo "  LV2         $HOME/.lv2/Tevrandor.lv2"
echo "  VST 2       $HOME/.vst/Tevrandor.so"
echo "  Standalone  $HOME/.local/bin/Tevrandor"
echo "  Tools       $HOME/.local/bin/orvello-render, orvello-pack, orvello-info"
echo "Demo instrument:"
echo "  $library/Demo.qdx"
echo "Demo song rendered to $demo/demo.wav"

case ":$PATH:" in
    *":$HOME/.local/bin:"* | *":$HOME/.local/bin/:"*) ;;
    *)
        echo
        echo "$HOME/.local/bin is not on PATH, so the standalone and the tools are not found by name."
        if grep -qs '\.local/bin' "$HOME/.profile"; then
            echo "~/.profile adds it at the next login; for this shell, run:"
        else
            echo "Add this line to ~/.profile (and run it now for this shell):"
        fi
        echo "    export PATH=\"\$HOME/.local/bin:\$PATH\""
        ;;
esac
