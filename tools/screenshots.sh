#!/usr/bin/env bash
# Pictures of the window for the README, and a look at the layout after a change:
#   tools/screenshots.sh [OUTPUT_FOLDER]     (default: docs/screenshots)
# Starts the window under Xvfb with the demo modem and a sample list of numbers, and saves the
# Messaging tab in the middle of a send run, the About tab and the dialogs as PNG files.
# BUILD_DIR chooses the build folder (default: build); the picture starter is built there first.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")
build=${BUILD_DIR:-build}

command -v xvfb-run > /dev/null || { echo "screenshots.sh: xvfb-run is missing (./deps.sh installs it)" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target brenvik-window-try -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A sample list long enough for the progress bar to stop part-way in the picture.
for i in $(seq 0 39); do printf '030012345%02d\r\n' "$i"; done > "$work/sample-list.txt"

mkdir -p "$out"
# A fixed, ordinary desktop: 96 dots per inch, no theme of the machine it runs on.
(cd "$work" && env -u QT_QPA_PLATFORM -u QT_STYLE_OVERRIDE QT_FONT_DPI=96 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
    "$OLDPWD/$build/bin/brenvik-window-try" --demo --list "$work/sample-list.txt" --grab "$out")
for picture in messaging about pincode options recvoptions; do
    [ -s "$out/$picture.png" ] || { echo "screenshots.sh: $picture.png was not saved" >&2; exit 1; }
done
echo "Saved in $out: messaging.png (mid-run), reports.png, about.png, pincode.png, options.png, recvoptions.png"
