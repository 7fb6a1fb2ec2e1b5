#!/usr/bin/env bash
# The editor of one format opened and closed by a host without JUCE (Xlib's default error
# handler) on an X server of its own with no window manager, so that no window-manager atom
# exists unless someone makes it. Usage: bare-x-editor.sh FORMAT HOST_EXE ARTEFACTS_DIR [DEMO_EXE]
#   vst2, vst3, lv2            the editor opened and closed a few times
#   vst3-scale, lv2-scale      the host's scale factor with the demo instrument loaded (DEMO_EXE)
#   vst3-titles                the group parameters' titles with the demo instrument loaded (DEMO_EXE)
set -euo pipefail
format=$1
host=$2
artefacts=$3
demo_exe=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-bare-x.XXXXXX")
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

if [ -n "$demo_exe" ]; then
    "$demo_exe" "$work/instruments" >/dev/null
    . "$(dirname "$0")/instruments-folder.sh"
    point_settings_at "$work/instruments"
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb reported no display"; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

case $format in
    vst2) args=(vst2 "$artefacts/VST/Tevrandor.so") ;;
    vst3 | vst3-scale | vst3-titles) args=("$format" "$artefacts/VST3/Tevrandor.vst3/Contents/x86_64-linux/Tevrandor.so") ;;
    lv2 | lv2-scale) args=("$format" "$artefacts/LV2/Tevrandor.lv2/libTevrandor.so" https://orvello.org/plugins/tevrandor) ;;
    *) echo "unknown format $format"; exit 2 ;;
esac
timeout -k 5 120 "$host" "${args[@]}"
