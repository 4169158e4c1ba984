#!/usr/bin/env bash
# Makes a footage library for camera-check-suite from the simulated line, as an integrator would
# from a line's cameras: four lines (frame sizes 640x480, 1280x720 and 800x600, the line's mild
# noise and fresh sensor noise of 2 to 4 grey levels, two master images cut on different
# rectangles), each recorded as a session by camera-check-record --sim under a virtual X
# server, driven with the mouse; then cut into clips (FFVHuff in .mkv, HuffYUV in .avi) and
# folders of numbered PNGs (one at half the rate, with its own options.txt), 21 items in all.
#
# The labels come from the line, never from the station: the simulated line runs OK, OK, NG from
# the camera's first frame, each part 195 frames apart, so every part's label follows from the
# frame it arrives at. camera-check-replay only says where parts arrived (its verdict and
# unjudged lines); each arrival is labelled by the line's part at that frame, and an item whose
# arrivals are not the line's parts one after the other (a part missed, one seen twice) stops
# the script: no label is guessed.
#
#   scripts/make-library.sh LIBRARY [SECONDS]    (SECONDS per recording, default 28)
# CAMERA_CHECK_BUILD names a build folder to take the tools from (else build/, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
library="${1:?usage: scripts/make-library.sh LIBRARY [SECONDS]}"
seconds="${2:-28}"
if [ -e "$library" ] && [ -n "$(ls -A "$library")" ]; then
  echo "make-library: $library is not empty" >&2
  exit 2
fi
mkdir -p "$library"
library="$(cd "$library" && pwd)"
if [ -n "${CAMERA_CHECK_BUILD:-}" ]; then
  bin="$(cd "$CAMERA_CHECK_BUILD" && pwd)"
else
  ./scripts/install-deps.sh --screenshots
  ./scripts/install-deps.sh --tests
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target camera-check-sim camera-check-record camera-check-replay >/dev/null
  bin="$PWD/build"
fi
for tool in xdotool ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "make-library: $tool is missing (scripts/install-deps.sh --tests)" >&2; exit 2; }
done

work="$(mktemp -d)"
trap stop_window_driver_and_remove_work EXIT
. scripts/window-driver.sh

part_frames=195  # 0.5 s in, 4.5 s at rest, 0.5 s out, 1 s of bare conveyor, at 30 fps

# Teaches a master image on camera-check-sim as an operator does: the camera opened, the first
# (OK) part at rest, the rectangle dragged, Capture Save. Leaves Master.txt and find.png in FOLDER.
#   teach FOLDER LEFT TOP RIGHT BOTTOM [LINE OPTIONS...]
teach() {
  local folder="$1" rect=("$2" "$3" "$4" "$5")
  shift 5
  mkdir -p "$folder"
  (cd "$folder" && exec "$bin/camera-check-sim" "$@" </dev/null >sim.out 2>sim.err) &
  station=$!
  wait_for_window
  click 150 35                        # Open/Close Camera: the line starts with an OK part
  sleep 2                             # at rest from 0.5 s to 5 s
  drag_master_region "${rect[@]}"
  xdotool mouseup 1
  sleep 0.3                           # a tick of update() takes the dragged rectangle
  click 697 158                       # Capture Save: find.png
  click 1260 20                       # X
  wait "$station" || true
  station=""
  rm -f "$folder/sim.out" "$folder/sim.err"
  [ -s "$folder/find.png" ] && [ -s "$folder/Master.txt" ] || { echo "make-library: teaching in $folder failed" >&2; exit 1; }
}

# Records a session with camera-check-record --sim in FOLDER (which holds the Master.txt and
# find.png it is judged with): Show_Teach unticked, the camera opened and Start Check pressed
# at once (it is enabled only once the camera is open), while the first part is still sliding
# in, so that every part from the first on is judged; then SECONDS of the line. One frames.mkv
# for the whole session (--single-file), which the clips are cut from.
#   record FOLDER SESSION [LINE OPTIONS...]
record() {
  local folder="$1" session="$2"
  shift 2
  (cd "$folder" && exec "$bin/camera-check-record" --sim "$@" --single-file --session "$session" </dev/null >record.out 2>record.err) &
  station=$!
  wait_for_window
  click 160 80                        # the Teaching page
  click 369 221                       # untick Show_Teach, as once teaching is done
  click 55 80                         # the Start page
  click 150 35                        # Open/Close Camera: the first part slides in for 0.5 s
  click 567 148                       # Start Check
  sleep "$seconds"
  click 1260 20                       # X: the session is completed
  wait "$station" || true
  station=""
  [ "$(session_field "$folder/$session" closed_cleanly)" = True ] || { echo "make-library: $session was not closed cleanly" >&2; exit 1; }
  # A dropped frame would shift every later frame off the line's own index, and its label.
  [ "$(session_field "$folder/$session" frames_dropped)" = 0 ] || { echo "make-library: $folder/$session dropped frames" >&2; exit 1; }
}

# A field of a session's session.json.
session_field() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1] + "/session.json"))[sys.argv[2]])' "$1" "$2"
}

# Frames FIRST to END (exclusive) of a session, counted as decoded, re-encoded losslessly into
# OUT (.mkv: FFVHuff; .avi: HuffYUV; a folder: frame_0000.png, ...) at 30 fps; with STEP 2 every
# other frame (for a folder replayed at 15 fps).
#   cut_footage SESSION FIRST END OUT [STEP]
cut_footage() {
  local session="$1" first="$2" end="$3" out="$4" step="${5:-1}"
  local size
  size="$(session_field "$session" frame_width)x$(session_field "$session" frame_height)"
  local pick="trim=start_frame=$first:end_frame=$end,setpts=N/30/TB"
  [ "$step" = 1 ] || pick="$pick,select=not(mod(n\\,$step))"
  local raw=(ffmpeg -nostdin -v error -i "$session/frames.mkv" -vf "$pick" -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -)
  local from_raw=(ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgr24 -s "$size" -r 30 -i -)
  case "$out" in
    *.mkv) "${raw[@]}" | "${from_raw[@]}" -c:v ffvhuff -pix_fmt gbrp "$out" ;;
    *.avi) "${raw[@]}" | "${from_raw[@]}" -c:v huffyuv -pix_fmt bgra "$out" ;;
    *) mkdir -p "$out" && "${raw[@]}" | "${from_raw[@]}" -start_number 0 "$out/frame_%04d.png" ;;
  esac
}

# Labels ITEM from the line: the replay's arrivals (verdict and unjudged lines), each the line's
# part at the frame it came at (FIRST: the item's first frame on the line's clock; STEP: line
# frames per item frame), must be the line's parts one after the other; expected.txt then holds
# their labels, OK, OK, NG repeating from the line's part 0. FOOTAGE is the item's footage.
#   label ITEM FOOTAGE FIRST [STEP]
label() {
  local item="$1" footage="$2" first="$3" step="${4:-1}"
  local values="$item" run="$work/replay-$(basename "$item")"
  [ -f "$item/Master.txt" ] || values="$library"
  mkdir -p "$run"
  cp "$values/Master.txt" "$values/find.png" "$run/"
  # The options the suite gives it: a session's own widgets, else its options.txt or the library's.
  local options=() file="$library/options.txt"
  [ -f "$item/options.txt" ] && file="$item/options.txt"
  [ -f "$footage/session.json" ] || read -r -a options <<<"$(grep -v '^#' "$file" | tr '\n' ' ')"
  (cd "$run" && "$bin/camera-check-replay" "${options[@]}" "$footage") >"$run/out.jsonl" 2>"$run/err.txt" || true
  python3 - "$run/out.jsonl" "$first" "$step" "$part_frames" "$item" <<'EOF'
import json, sys
out, first, step, part_frames, item = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
lines = [json.loads(l) for l in open(out) if l.strip()]
if not any(l["event"] == "summary" for l in lines):
    sys.exit(f"make-library: the replay of {item} did not finish")
arrivals = [l["frame"] if l["event"] == "verdict" else l["arrived"] for l in lines if l["event"] in ("verdict", "unjudged")]
parts = [(first + frame * step) // part_frames for frame in arrivals]
if not parts or parts != list(range(parts[0], parts[0] + len(parts))):
    sys.exit(f"make-library: the arrivals in {item} are not the line's parts one after the other: {parts}")
with open(f"{item}/expected.txt", "w") as f:
    f.writelines("NG\n" if p % 3 == 2 else "OK\n" for p in parts)
EOF
}

# The lines: name, options of the simulated line, the master image's rectangle.
declare -A line_options=(
  [a]=""
  [b]="--size 1280x720 --noise 3 --noise-seed 5"
  [c]="--size 800x600 --noise 2 --noise-seed 9"
  [d]="--noise 4 --noise-seed 13"
)
# Lines a, b and d are judged with the library's values, taught on line a; line c with values
# of its own, a master image cut on a narrower rectangle of the mark, taught on line c.
echo "make-library: teaching the library's master image"
teach "$work/teach-library" 380 185 440 262
cp "$work/teach-library/Master.txt" "$work/teach-library/find.png" "$library/"
printf '# footage of normal production\n--show-teach off\n' >"$library/options.txt"
# shellcheck disable=SC2086
teach "$work/teach-c" 386 192 434 258 ${line_options[c]}

for line in a b c d; do
  folder="$work/line-$line"
  mkdir -p "$folder"
  if [ "$line" = c ]; then cp "$work/teach-c/Master.txt" "$work/teach-c/find.png" "$folder/"; else cp "$library/Master.txt" "$library/find.png" "$folder/"; fi
  echo "make-library: recording line $line (${line_options[$line]:-640x480, mild noise}) for $seconds s"
  # shellcheck disable=SC2086
  record "$folder" session ${line_options[$line]}
done

# ITEM KIND LINE FIRST_PART LAST_PART [STEP]: frames from 20 before the first part's arrival
# (the gap before it) to 10 before the next part after the last, so each item holds whole
# parts; a session item is the whole session.
add_item() {
  local name="$1" kind="$2" line="$3"
  local item="$library/$name" session="$work/line-$line/session"
  mkdir -p "$item"
  if [ "$kind" = session ]; then
    cp -r "$session" "$item/session"  # judged with the values and master image it recorded
    label "$item" "$item/session" 0
    return
  fi
  if [ "$line" = c ]; then cp "$work/teach-c/Master.txt" "$work/teach-c/find.png" "$item/"; fi
  local first=$(($4 * part_frames - 20)) end=$((($5 + 1) * part_frames - 10)) step="${6:-1}"
  [ "$first" -ge 0 ] || first=0
  local footage="$item/clip.$kind"
  [ "$kind" = images ] && footage="$item/frames"
  cut_footage "$session" "$first" "$end" "$footage" "$step"
  [ "$step" = 1 ] || printf -- '--show-teach off\n--fps %s\n' "$((30 / step))" >"$item/options.txt"
  label "$item" "$footage" "$first" "$step"
}

echo "make-library: cutting the items"
add_item a-session session a
add_item a-clip-0-1 mkv a 0 1
add_item a-clip-1-3 avi a 1 3
add_item a-clip-2-3 mkv a 2 3
add_item a-images-1-2 images a 1 2
add_item a-images-15fps-0-1 images a 0 1 2
add_item b-session session b
add_item b-clip-0-1 mkv b 0 1
add_item b-clip-1-2 avi b 1 2
add_item b-clip-0-3 mkv b 0 3
add_item b-clip-2-3 mkv b 2 3
add_item c-session session c
add_item c-clip-0-2 mkv c 0 2
add_item c-clip-1-3 avi c 1 3
add_item c-clip-2-3 mkv c 2 3
add_item c-images-3 images c 3 3
add_item d-session session d
add_item d-clip-0-1 mkv d 0 1
add_item d-clip-1-2 avi d 1 2
add_item d-clip-0-3 mkv d 0 3
add_item d-images-2 images d 2 2
echo "make-library: $(ls -d "$library"/*/ | wc -l) items in $library ($(du -sh "$library" | cut -f1))"
