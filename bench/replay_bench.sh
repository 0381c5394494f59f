#!/usr/bin/env bash
# The whole demo on the software renderer, as fast as it runs: the full
# replay (demo/replays/full.txt, 4,700 frames from the title through every
# scene) headless on the frame clock, in a private copy of the game folder.
# Prints the wall, user and system seconds of the run. They include the
# headless window's own copy of every presented frame (it keeps the last
# frame for captures, 1280 x 720 x 4 bytes a present): about half (53 %) of
# the bytes the run writes are that copy, which a window on screen does not
# make (it pays its own present instead), so the figure is above the game's
# own work by that much.
#
#   bench/replay_bench.sh [GAME_DIR [CAPTURE_DIR]]
#
# With KIV_FRAME_TIMES=FILE set, the run writes each frame's work time there
# ("FRAME MS CPU_MS": the game thread's wall and CPU ms from its input to its
# present) and the five longest frames are printed after the times.
#
# GAME_DIR defaults to build/demo-game. With CAPTURE_DIR every 25th frame
# (188 PNGs) and the run's sound (sound.wav) are kept there, so two builds'
# runs can be compared file by file (diff -r).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
game=$(cd "${1:-$here/build/demo-game}" && pwd)
captures=${2:-}
frames=4700

dir=$(mktemp -d /tmp/kiv-replay-XXXXXX)
trap 'rm -rf "$dir"' EXIT
# As the replay tests set it up: the program copied (it finds its folder
# from its own path), the engine, the data and the platform library linked,
# no opening movie (demo.pac stays out: the script's frames count without it).
cp "$game/Orvane" "$dir/Orvane"
for d in dll data lib; do ln -s "$game/$d" "$dir/$d"; done
mkdir -p "$dir/save" "$dir/runtime"
chmod 700 "$dir/runtime"

env=(KIV_HEADLESS=1 KIV_HEADLESS_CLOCK=virtual "KIV_INPUT_SCRIPT=$here/demo/replays/full.txt"
     "KIV_RUN_FRAMES=$frames" "XDG_RUNTIME_DIR=$dir/runtime" TZ=UTC)
if [ -n "$captures" ]; then
  mkdir -p "$captures"
  captures=$(cd "$captures" && pwd)
  env+=("KIV_CAPTURE_FRAMES=$(seq -s, 25 25 $frames)" "KIV_CAPTURE_DIR=$captures"
        "KIV_CAPTURE_SOUND=$captures/sound.wav")
fi
TIMEFORMAT='replay: %R s wall, %U s user, %S s system'
time env -u KIV_FORCE_GPU -u KIV_HEADLESS_GPU "${env[@]}" "$dir/Orvane" >"$dir/out.txt" 2>&1 || {
  echo "replay failed:" >&2
  tail -20 "$dir/out.txt" >&2
  exit 1
}
if [ -n "${KIV_FRAME_TIMES:-}" ]; then
  echo "longest frames (frame, ms, CPU ms):"
  sort -k2 -g -r "$KIV_FRAME_TIMES" | head -5
fi
