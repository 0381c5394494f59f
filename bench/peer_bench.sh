#!/usr/bin/env bash
# The whole program beside a peer: the game (Orvane) and ONScripter (the
# Debian package `onscripter`, installed with apt-get when missing; neither
# the build nor CI needs it) each show the same minimal scene: a 1280 x 720
# background, one line of text in a message window and a blinking
# click-wait icon. Both run under one Xvfb (1280 x 720, so each window fills
# the screen at 0,0), one at a time, in interleaved rounds (the order
# alternates), with the same face (IPAGothic) and SDL's dummy audio driver.
#
# For each program it prints the median over the rounds of:
#   start    exec to the first drawn frame. A poller (Python, ctypes on
#            libX11) starts the program and reads one pixel of the root
#            window (640,100: background, above the message window) with
#            XGetImage every millisecond (a read costs about 0.01 ms), until
#            it holds the background's colour there (within 6 of 255 per
#            channel). Xvfb's root starts black (-br) and neither window
#            is drawn with the background before its first frame shows it.
#   idle CPU the process's user + system time (all threads, /proc/PID/stat)
#            over 10 s of the still line with its blinking icon, taken 3 s
#            after the first frame (the line has stood up by then), in % of
#            one core.
#   RSS      VmRSS at the end of that idle time.
#   threads  the process's thread count then.
# and the ratios game / peer.
#
#   bench/peer_bench.sh [ROUNDS [BUILD_DIR]]
#
# ROUNDS defaults to 5, BUILD_DIR to build (it needs Orvane, kasm and
# ge_encode built: cmake --build build --target Orvane kasm ge_encode).
# Needs Xvfb, ImageMagick (convert), python3 and libX11. With
# PEER_BENCH_SHOTS=DIR the screen of each program's still scene is kept
# there (game.png, ONScripter.png) to check that both show the same scene.
#
# Our scene is made by our own tools: bench/peer_scene/scene.kas assembled
# by kasm, its pictures drawn by ImageMagick and encoded by ge_encode. The
# peer's is its own plain text script (bench/peer_scene/0.txt) with the same
# background as a PNG and its cursor strip as a BMP.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
build=$(cd "${2:-$here/build}" && pwd)
game=$build/demo-game
kasm=$build/tools/script_assembler/kasm
ge_encode=$build/tools/image_encoder/ge_encode
for f in "$game/Orvane" "$kasm" "$ge_encode"; do
  [ -x "$f" ] || { echo "missing $f (build Orvane, kasm and ge_encode)" >&2; exit 1; }
done
peer=$(command -v onscripter || true)
[ -n "$peer" ] || peer=/usr/games/onscripter
if [ ! -x "$peer" ]; then
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y onscripter >/dev/null
fi
face=$(fc-match IPAGothic -f '%{file}')

dir=$(mktemp -d /tmp/kiv-peer-XXXXXX)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The pictures: a diagonal colour ramp with some texture (so neither side
# decodes a flat picture), and a triangle icon.
convert -size 1280x720 gradient:'#1c3f78-#e8b070' \( -size 1280x720 pattern:checkerboard -blur 0x3 \) \
  -compose softlight -composite PNG32:"$dir/bg.png"
expect=$(convert "$dir/bg.png" -crop 1x1+640+100 -depth 8 rgb:- | od -An -tu1 | tr -s ' ' | sed 's/^ //')
icon_cell() {  # alpha level -> one 16 x 16 cell
  convert -size 16x16 xc:none -fill "rgba(255,224,128,$1)" -draw 'polygon 2,4 14,4 8,12' PNG32:"$2"
}
icon_cell 0.55 "$dir/c0.png"; icon_cell 0.8 "$dir/c1.png"; icon_cell 1.0 "$dir/c2.png"
convert "$dir/c0.png" "$dir/c1.png" "$dir/c2.png" "$dir/c1.png" +append PNG32:"$dir/icon.png"

# Our game folder: the program copied (it finds its folder from its own
# path), the engine and the platform library linked, the scene assembled.
mkdir -p "$dir/ours/data" "$dir/ours/save" "$dir/runtime"
chmod 700 "$dir/runtime"
cp "$game/Orvane" "$dir/ours/Orvane"
for d in dll lib; do ln -s "$game/$d" "$dir/ours/$d"; done
"$kasm" "$here/bench/peer_scene/scene.kas" "$dir/ours/data" >/dev/null
"$ge_encode" ge "$dir/bg.png" "$dir/ours/data/BG.PGD" >/dev/null
"$ge_encode" ge --cell 16 16 "$dir/icon.png" "$dir/ours/data/WAIT_ICON.PGD" >/dev/null

# The peer's: its script in Shift_JIS, the same background, its wait cursor
# (three cells on black, the colour its cursor leaves out) and the face.
mkdir -p "$dir/peer"
iconv -f UTF-8 -t CP932 "$here/bench/peer_scene/0.txt" >"$dir/peer/0.txt"
cp "$dir/bg.png" "$dir/peer/"
convert "$dir/c0.png" "$dir/c1.png" "$dir/c2.png" +append -background '#000000' -alpha remove \
  -type truecolor BMP3:"$dir/peer/cursor0.bmp"
ln -s "$face" "$dir/peer/default.ttf"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x720x24 -br -nolisten tcp >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

export DISPLAY=$display SDL_AUDIODRIVER=dummy
python3 - "$rounds" "$expect" "$dir" "$peer" <<'EOF'
import ctypes, ctypes.util, os, statistics, subprocess, sys, time

rounds, expect, d, peer = int(sys.argv[1]), [int(v) for v in sys.argv[2].split()], sys.argv[3], sys.argv[4]
shots = os.environ.get("PEER_BENCH_SHOTS")
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
dpy = x.XOpenDisplay(os.environ["DISPLAY"].encode())
root = x.XDefaultRootWindow(dpy)
tick = os.sysconf("SC_CLK_TCK")

def pixel():
    im = x.XGetImage(dpy, root, 640, 100, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
    if not im:
        return None
    p = x.XGetPixel(im, 0, 0)
    x.XDestroyImage(im)
    return [(p >> 16) & 255, (p >> 8) & 255, p & 255]

def shows_background():
    p = pixel()
    return p is not None and all(abs(a - b) <= 6 for a, b in zip(p, expect))

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime

def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])

def wait_black():
    for _ in range(2000):
        p = pixel()
        if p == [0, 0, 0]:
            return
        time.sleep(0.001)

env = dict(os.environ)
for k in ("KIV_FORCE_GPU", "KIV_HEADLESS_GPU", "KIV_HEADLESS"):
    env.pop(k, None)
ours_env = dict(env, XDG_RUNTIME_DIR=f"{d}/runtime")
programs = {
    "game": ([f"{d}/ours/Orvane"], f"{d}/ours", ours_env),
    "ONScripter": ([peer, "-r", f"{d}/peer/"], f"{d}/peer", env),
}

def run(name):
    argv, cwd, e = programs[name]
    wait_black()
    log = open(f"{d}/{name}.log", "w")
    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=e, stdout=log, stderr=subprocess.STDOUT)
    start = None
    while time.perf_counter() - t0 < 20:
        if shows_background():
            start = time.perf_counter() - t0
            break
        if proc.poll() is not None:
            break
        time.sleep(0.001)
    if start is None:
        proc.kill()
        proc.wait()
        sys.exit(f"{name} drew no background within 20 s (see its log in {d}/{name}.log)")
    time.sleep(3)
    c0, w0 = cpu_seconds(proc.pid), time.perf_counter()
    time.sleep(10)
    c1, w1 = cpu_seconds(proc.pid), time.perf_counter()
    rss, threads = status(proc.pid, "VmRSS"), status(proc.pid, "Threads")
    if shots:
        subprocess.run(["import", "-window", "root", f"{shots}/{name}.png"], check=False)
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return start, 100 * (c1 - c0) / (w1 - w0), rss / 1024, threads

results = {name: [] for name in programs}
order = list(programs)
for r in range(rounds):
    for name in (order if r % 2 == 0 else order[::-1]):
        s, cpu, rss, th = run(name)
        results[name].append((s, cpu, rss, th))
        print(f"round {r + 1} {name:<10} start {s:.3f} s  idle CPU {cpu:5.2f} %  RSS {rss:6.1f} MiB  threads {th}",
              flush=True)

med = {n: [statistics.median(v[i] for v in results[n]) for i in range(4)] for n in programs}
print()
print(f"{'median':<11}{'start':>10}{'idle CPU':>11}{'RSS':>11}{'threads':>9}")
for n in programs:
    s, cpu, rss, th = med[n]
    print(f"{n:<11}{s:>8.3f} s{cpu:>9.2f} %{rss:>7.1f} MiB{th:>9.0f}")
g, p = med["game"], med["ONScripter"]
print(f"{'game/peer':<11}{g[0] / p[0]:>9.2f}x{g[1] / p[1]:>10.2f}x{g[2] / p[2]:>10.2f}x{g[3] / p[3]:>8.2f}x")
EOF
