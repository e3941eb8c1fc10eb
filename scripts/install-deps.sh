#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already installed.
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh --tools  also the Python packages of the generators and model training
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxrender-dev libpng-dev libjpeg-dev zlib1g-dev
    fonts-dejavu-core libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libeigen3-dev
    xvfb xauth
)

if [[ "${1:-}" == "--tools" ]]; then
    packages+=(python3-torch python3-numpy python3-scipy python3-matplotlib python3-cairo python3-pil fonts-urw-base35 fontconfig)
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if (( ${#missing[@]} == 0 )); then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
