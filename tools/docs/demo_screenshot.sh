#!/usr/bin/env bash
# Takes docs/images/demo.png: the viewer's window with deck-sim's demo running, under Xvfb
# and openbox, in a private network namespace and a home folder of its own.
#
#   tools/docs/demo_screenshot.sh [BUILD_DIR]    (default: build; scripts/demo builds it)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/netns.sh"
bin="$(cd "${1:-$root/build}" && pwd)/bin"
out="$root/docs/images/demo.png"

if [ "${TVL_SHOT_INSIDE:-}" != 1 ]; then
    TVL_SHOT_INSIDE=1 tvl_in_private_net "$0" "${1:-$root/build}"
    exit
fi

work="$(mktemp -d)"
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

data="$work/home/.config/TarrowindViewer"
mkdir -p "$data"
cat > "$data/settings_lite.json" <<'JSON'
{ "ipAddress": "127.0.0.1", "listenMulticast": false, "port": 3650, "midiDevice": "", "audioDevice": "", "mtGain": 1.0 }
JSON

n=57
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
display=":$n"
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
timeout 10 sh -c 'until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done'
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

HOME="$work/home" "$bin/deck-sim" --port 3650 --track-seconds 45 >/dev/null 2>&1 &
pids+=($!)
HOME="$work/home" "$bin/TarrowindViewerLite" >/dev/null 2>&1 &
viewer=$!
pids+=($viewer)
wid="$(timeout 20 xdotool search --sync --onlyvisible --pid "$viewer" | head -1)"
# both waveforms arrive within a second; JUCE's splash screen goes after 4 s
sleep 8

# the window with openbox's frame: the client's origin less the frame's offsets
info="$(xwininfo -id "$wid")"
field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
x=$(($(field 'Absolute upper-left X') - $(field 'Relative upper-left X')))
y=$(($(field 'Absolute upper-left Y') - $(field 'Relative upper-left Y')))
w=$(($(field 'Width') + 2 * $(field 'Relative upper-left X')))
h=$(($(field 'Height') + $(field 'Relative upper-left Y') + $(field 'Relative upper-left X')))
import -window root "$work/root.png"
/usr/bin/convert "$work/root.png" -crop "${w}x${h}+${x}+${y}" +repage "$out"
echo "wrote $out (${w}x${h})"
