#!/usr/bin/env bash
# The LV2 bundle's generated TTL files do not depend on the building user's instruments or
# settings: the build's generator, run again on a copy of the plug-in by a user who has the demo
# installed (in the per-user folder and named by the settings file), writes the very files the
# build wrote, without a preset from that user's instruments.
# Usage: lv2-manifest.sh GENERATOR BUNDLE DEMO_EXE
set -euo pipefail
generator=$1
bundle=$(cd "$2" && pwd)
demo_exe=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-lv2-manifest.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Orvello" "$XDG_DATA_HOME/Orvello/Instruments" "$XDG_CACHE_HOME"
"$demo_exe" "$XDG_DATA_HOME/Orvello/Instruments" >/dev/null
"$demo_exe" "$work/instruments" >/dev/null
. "$(dirname "$0")/instruments-folder.sh"
point_settings_at "$work/instruments"
find "$XDG_DATA_HOME" "$work/instruments" -name '*.qdx' | grep -q . || fail "the demo was not installed"

mkdir "$work/Tevrandor.lv2"
cp "$bundle/libTevrandor.so" "$work/Tevrandor.lv2/"
"$generator" "$work/Tevrandor.lv2/libTevrandor.so" || fail "the generator failed"

for ttl in "$bundle"/*.ttl; do
    name=$(basename "$ttl")
    [ -f "$work/Tevrandor.lv2/$name" ] || fail "the generator wrote no $name"
    if grep -n 'pset:Preset\|Demo' "$work/Tevrandor.lv2/$name"; then
        fail "$name holds presets of the user's instruments"
    fi
    diff -u "$ttl" "$work/Tevrandor.lv2/$name" >"$work/diff" || { head -n 40 "$work/diff"; fail "$name differs from the built one"; }
done
[ "$(find "$work/Tevrandor.lv2" -name '*.ttl' | wc -l)" -eq "$(find "$bundle" -name '*.ttl' | wc -l)" ] \
    || fail "the generator wrote other files than the build's: $(ls "$work/Tevrandor.lv2")"
# The plug-in has nothing to write into the user's folders while describing itself.
[ ! -e "$XDG_CONFIG_HOME/Orvello/pluginsettings.xml.tmp" ] || fail "settings written"
echo "TTL files equal to the build's and free of the user's instruments"
