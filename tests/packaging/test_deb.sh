#!/usr/bin/env bash
# Builds the .deb from a build folder, unpacks it into a temporary root and checks that
# everything a user needs is where it belongs.
#   tests/packaging/test_deb.sh BUILD_DIR
set -euo pipefail

build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/tvl-deb-XXXXXX)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/out/*.deb)"
dpkg-deb -x "$deb" "$work/root"

failures=0
check() { if ! "$@"; then echo "FAILED: $*"; failures=$((failures + 1)); fi; }

root="$work/root"
check test -x "$root/usr/bin/tarrowindviewerlite"
check test -x "$root/usr/lib/tarrowindviewerlite/TarrowindViewerLite"
check test -s "$root/usr/lib/tarrowindviewerlite/Resources/audio/beat.wav"
check test -s "$root/usr/lib/tarrowindviewerlite/Resources/audio/downbeat.wav"
check cmp -s "$root/usr/lib/tarrowindviewerlite/Resources/audio/beat.wav" "$build/bin/Resources/audio/beat.wav"
check test -s "$root/usr/share/applications/tarrowindviewerlite.desktop"
check test -s "$root/usr/share/icons/hicolor/scalable/apps/tarrowindviewerlite.svg"
check test -s "$root/usr/share/doc/tarrowindviewerlite/copyright"
check grep -q '^Exec=tarrowindviewerlite$' "$root/usr/share/applications/tarrowindviewerlite.desktop"

# the start script finds the program from wherever the tree is unpacked
resolved="$(sh -c 'dirname "$(readlink -f "$1")"' sh "$root/usr/bin/tarrowindviewerlite")/../lib/tarrowindviewerlite/TarrowindViewerLite"
check test -x "$resolved"

fields="$(dpkg-deb -f "$deb" Package Version Architecture Depends)"
check grep -q '^Package: tarrowindviewerlite$' <<<"$fields"
check grep -q '^Version: 1.0.0$' <<<"$fields"
check grep -q '^Architecture: amd64$' <<<"$fields"
for dep in libasound2 libgl1 libx11-6 libfreetype6 libjack-jackd2-0 liblo7 libcivetweb1; do
    check grep -q "$dep" <<<"$fields"
done

# the overlay's server links civetweb's shared library, which the dependency above brings
check grep -q 'NEEDED.*libcivetweb\.so\.1' <<<"$(readelf -d "$resolved")"

# nothing outside /usr
check test -z "$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; package: $deb"
    dpkg-deb -c "$deb"
    exit 1
fi
echo "package $(basename "$deb") checked: $(dpkg-deb -c "$deb" | wc -l) entries"
