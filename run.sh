#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the program.
# With a display: the window. Without one: a demonstration send in the terminal.
set -euo pipefail
cd "$(dirname "$0")"
./deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target brenvik-sms modem-sim
bin=build/bin/brenvik-sms
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi
echo "No display found: running a demonstration send in the terminal with the built-in demo modem."
echo
"$bin" send --demo --message-file examples/message.txt --list examples/numbers.txt
echo
echo "To start the window, run ./run.sh on a desktop (or: $bin, or $bin --demo to try it with the demo modem)."
echo "To send through a real modem:  $bin devices   then"
echo "  BRENVIK_SMS_PIN=1234 $bin send -d /dev/ttyUSB0 -s 115200 -f message.txt -l numbers.txt"
