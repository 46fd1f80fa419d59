# Shared by the project's scripts: package installation and the build.
# shellcheck shell=bash

TVL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What the build needs.
TVL_BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    juce-modules-source libmsgpack-cxx-dev
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libfreetype-dev libfontconfig1-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libbenchmark-dev
    ableton-link-dev libasio-dev
    libjack-jackd2-dev
    liblo-dev
    libcivetweb-dev
)

# What the tests need besides: a private network, an X server with a window manager
# and Mesa's OpenGL, a paced audio server, screenshots, clicks and recordings.
TVL_TEST_PACKAGES=(
    iproute2 util-linux
    libgl1-mesa-dri xvfb xauth x11-utils xdotool imagemagick openbox wmctrl
    pulseaudio pulseaudio-utils libasound2-plugins sox python3 python3-msgpack
    clang libclang-rt-14-dev
    ableton-link-utils jackd2 jack-midi-clock tmux
    liblo-tools
    chromium python3-websocket
)

tvl_say() { printf '==> %s\n' "$*"; }

tvl_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Installing packages needs root: run as root or install sudo." >&2
        return 1
    fi
}

# Installs, with apt-get, those of the named Debian packages that are missing.
tvl_ensure_packages() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    tvl_say "Installing ${missing[*]}"
    # a transient network error (a name that did not resolve, say) gets one more try
    local attempt
    for attempt in 1 2; do
        if tvl_as_root apt-get update -qq &&
            tvl_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
            return 0
        fi
        [ "$attempt" -eq 1 ] && { tvl_say "Package installation failed; trying again in 10 s"; sleep 10; }
    done
    echo "Could not install ${missing[*]}." >&2
    return 1
}

# How many compile or test jobs this machine carries: one per core, as long as each has
# about 1.5 GiB of memory (a JUCE GUI module takes over 1 GiB to compile), and at least two.
tvl_jobs() {
    local cores mem_kib by_memory
    cores=$(nproc 2>/dev/null || echo 2)
    mem_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
    by_memory=$((mem_kib / (1536 * 1024)))
    [ "$by_memory" -lt "$cores" ] && cores=$by_memory
    [ "$cores" -lt 2 ] && cores=2
    echo "$cores"
}

# tvl_build DIR [cmake options...]: configures DIR (once) and builds it with tvl_jobs jobs;
# only the targets named in TVL_BUILD_TARGETS (space-separated) where that is set.
tvl_build() {
    local dir="$1"; shift
    mkdir -p "$dir"
    cmake -S "$TVL_ROOT" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log" >&2
        return 1
    }
    local targets=()
    [ -n "${TVL_BUILD_TARGETS:-}" ] && read -r -a targets <<<"$TVL_BUILD_TARGETS"
    cmake --build "$dir" -j"$(tvl_jobs)" ${targets[@]+--target "${targets[@]}"}
}
