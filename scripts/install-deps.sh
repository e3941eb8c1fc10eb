#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already installed.
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh --tools  also the Python packages of the generators and model training
# While another program holds the package manager's locks (unattended upgrades do, in the first
# minutes after boot), it waits, up to ZEMBRIK_APT_LOCK_TIMEOUT seconds in all (300 unless set).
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

lock_timeout=${ZEMBRIK_APT_LOCK_TIMEOUT:-300}
if [[ ! "$lock_timeout" =~ ^[0-9]+$ ]]; then
    echo "install-deps: ZEMBRIK_APT_LOCK_TIMEOUT must be a whole number of seconds, not '$lock_timeout'" >&2
    exit 2
fi
deadline=$((SECONDS + lock_timeout))

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs apt-get, waiting while another program holds one of its locks, until the deadline.
# apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout), but gives up at once on the package
# lists' lock (update) and the download folder's lock (install): on those it is run again every
# few seconds. Its messages are kept in English (LC_ALL=C) so that a lock error can be told from
# any other failure, which ends the script at once.
apt_get() {
    while true; do
        local remaining=$((deadline - SECONDS)) status=0
        (( remaining > 0 )) || remaining=0
        "${sudo_cmd[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$remaining" "$@" 2>&1 | tee "$log" || status=$?
        (( status != 0 )) || return 0
        grep -Eq '^E: (Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock )' "$log" || return "$status"

        local left=$((deadline - SECONDS))
        if (( left <= 0 )); then
            echo "install-deps: gave up after waiting ${lock_timeout} s for another program to release the package manager's lock (named above)." >&2
            echo "install-deps: let it finish (unattended upgrades take a few minutes after boot) and run this again, or wait longer with ZEMBRIK_APT_LOCK_TIMEOUT=SECONDS." >&2
            exit 1
        fi
        echo "install-deps: another program holds the package manager's lock; trying again in a few seconds (giving up in ${left} s)"
        sleep $(( left < 5 ? left : 5 ))
    done
}

echo "Installing: ${missing[*]}"
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
