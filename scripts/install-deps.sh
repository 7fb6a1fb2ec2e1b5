#!/usr/bin/env bash
# Installs the Debian packages that building and running need — only those missing. With --test,
# also those of the test suite, the sanitizer builds and the fuzzers (scripts/test.sh passes it).
# Without root, sudo is used where it opens without a password, or asks for one on a terminal of
# a likely sudoer; otherwise, and whenever installing fails, it prints the line to run as root.
set -euo pipefail

with_tests=0
for argument in "$@"; do
    case "$argument" in
        --test) with_tests=1 ;;
        --help)
            echo "usage: scripts/install-deps.sh [--test]"
            echo "Installs the missing Debian packages of the build (and with --test of the tests too)."
            exit 0
            ;;
        *)
            echo "install-deps.sh: unknown argument $argument (see --help)" >&2
            exit 2
            ;;
    esac
done

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source fst-dev fontconfig-config
    # FLAC and Ogg Vorbis samples, decoded by orvello-pack.
    libflac-dev libvorbis-dev
    # JACK's headers for the standalone's JACK devices (the library is loaded when used).
    libjack-jackd2-dev
)

test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    # The Xvfb the tests draw on, and XTest for the pointer of the host editor tests.
    xvfb xauth x11-utils libxtst-dev
    # Hosts written by others that load the LV2 bundle, and the LV2 schemas to validate it.
    lilv-utils sordi lv2-dev jalv jackd2 python3
    # pluginval, built by scripts/test-validators.sh from the validators folder (Xlib's headers
    # also for the plain C hosts of the host tests).
    ladspa-sdk libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev libgl-dev
    # Sanitizer builds and libFuzzer.
    clang-14 libclang-rt-14-dev
    # Real WAV files and SoundFonts written by others, used as test fixtures.
    hydrogen-data guitarix-common lmms-common polyphone timgm6mb-soundfont
)

if [ "$with_tests" -eq 1 ]; then
    packages+=("${test_packages[@]}")
fi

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
as_root_line="apt-get update && ${install[*]}"

cannot_install() {
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "$1 Run this line as root, then this script again:" >&2
    echo "    $as_root_line" >&2
    exit 1
}

# sudo asks for the password before it knows whether the user may run anything, so it is asked
# only on a terminal and for a member of a group that sudo usually admits; anyone else with sudo
# rights can open it with sudo -v first.
sudo_group=0
for group in $(id -nG); do
    case "$group" in sudo | admin | wheel) sudo_group=1 ;; esac
done
# sudo resets the environment; env carries the setting through.
if [ "$(id -u)" -eq 0 ]; then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
elif ! command -v sudo >/dev/null 2>&1; then
    cannot_install "Installing them needs root, and sudo is not installed."
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n env DEBIAN_FRONTEND=noninteractive)
elif [ "$sudo_group" -eq 1 ] && [ -t 0 ] && [ -t 2 ]; then
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
else
    cannot_install "Installing them needs root, and sudo does not open here without a password (with sudo rights, run sudo -v first and then this script again)."
fi

echo "Installing: ${missing[*]}"
if ! "${as_root[@]}" apt-get update -qq || ! "${as_root[@]}" "${install[@]}"; then
    cannot_install "Installing them failed."
fi
