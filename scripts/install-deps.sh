#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need — only those missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source fst-dev fontconfig-config
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils libxtst-dev
    # Hosts written by others that load the LV2 bundle, and the LV2 schemas to validate it.
    lilv-utils sordi lv2-dev jalv jackd2 python3
    clang-14 libclang-rt-14-dev
    # FLAC and Ogg Vorbis samples, decoded by orvello-pack.
    libflac-dev libvorbis-dev
    # Real WAV files and SoundFonts written by others, used as test fixtures.
    hydrogen-data guitarix-common lmms-common polyphone timgm6mb-soundfont
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    # sudo resets the environment; env carries the setting through.
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed. Run this as root, then run this script again:" >&2
    echo "    apt-get update && ${install[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" "${install[@]}"
