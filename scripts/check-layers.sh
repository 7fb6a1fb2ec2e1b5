#!/usr/bin/env bash
# Fails when a source file includes a header of its own layer's superiors: includes run one way,
# platform → records, dsp → sources, effects → engine → processor → editor → tools (the command line and
# file formats, then the importers, then the programs).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

# The rank of the layer a path belongs to; empty for paths outside the layers.
rank() {
    case "$1" in
        platform/*) echo 0 ;;
        records/* | dsp/*) echo 1 ;;
        sources/* | effects/*) echo 2 ;;
        engine/*) echo 3 ;;
        processor/*) echo 4 ;;
        editor/*) echo 5 ;;
        tools/cli/* | tools/formats/*) echo 6 ;;
        tools/import/*) echo 7 ;;
        tools/*) echo 8 ;;
        *) echo "" ;;
    esac
}

# Folders of one rank keep to themselves (sources never reach into effects, nor the reverse).
layer() {
    case "$1" in
        tools/*) echo "${1#tools/}" | sed 's#/.*##; s#^#tools/#' ;;
        *) echo "${1%%/*}" ;;
    esac
}

failures=0
while IFS= read -r file; do
    from_rank=$(rank "$file")
    from_layer=$(layer "$file")
    while IFS= read -r included; do
        [ -n "$included" ] || continue
        to_rank=$(rank "$included")
        [ -n "$to_rank" ] || continue
        to_layer=$(layer "$included")
        [ "$to_layer" = "$from_layer" ] && continue
        if [ "$to_rank" -ge "$from_rank" ]; then
            echo "$file includes $included: a layer may include only the layers below it"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find platform records dsp sources effects engine processor editor tools \
             \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

if [ "$failures" -ne 0 ]; then
    echo "$failures include(s) against the layer order"
    exit 1
fi
echo "layers: every include runs one way"
