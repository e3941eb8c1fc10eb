#!/usr/bin/env bash
# Installs what is missing, builds the plug-in (Release), installs the LV2 and VST3 bundles into
# the user's plug-in folders (~/.lv2 and ~/.vst3) and renders a demo through the installed VST3
# into out/demo.wav.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

if [[ ! -f build/CMakeCache.txt ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build --target Zembrik_LV2 Zembrik_VST3 Zembrik_Standalone ZembrikRender

artefacts=build/Zembrik_artefacts/Release

install_bundle() {
    local bundle=$1 destination=$2
    mkdir -p "$destination"
    local target="$destination/$(basename "$bundle")"
    if [[ -d "$target" ]] && diff -rq "$bundle" "$target" > /dev/null 2>&1; then
        echo "up to date: $target"
    else
        rm -rf "$target"
        cp -R "$bundle" "$target"
        echo "installed:  $target"
    fi
}

install_bundle "$artefacts/LV2/Zembrik.lv2" "$HOME/.lv2"
install_bundle "$artefacts/VST3/Zembrik.vst3" "$HOME/.vst3"
echo "standalone: $artefacts/Standalone/Zembrik"

mkdir -p out
build/tools/render/ZembrikRender_artefacts/Release/zembrik-render out/demo.wav --plugin "$HOME/.vst3/Zembrik.vst3"
