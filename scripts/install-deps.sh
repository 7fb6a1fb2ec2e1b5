#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need — only those missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source fst-dev fontconfig-config
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    clang-14 libclang-rt-14-dev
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

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
