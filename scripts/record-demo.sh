#!/usr/bin/env bash
# Records sessions of camera-check-record on the simulated line under a virtual X server,
# driven with the mouse as an operator would, and replays each with camera-check-replay:
#   1. without a master image: open the camera, Start Check, let parts pass, exit with X;
#   2. with a master image: teach it on an OK part at rest, untick Show_Teach, Start Check,
#      let parts pass, exit with X;
#   3. a recorder killed with -9 a few seconds after Start Check.
# For 1 and 2 the replay's ok and ng must equal what the station's counters gained, exactly;
# frames.mkv must hold, byte for byte, the frames the line delivered, as many as the replay
# judged. For 3 the replay must run (exit 0) and count what the events say was counted up to
# the frame where it stops being exact. The sessions are kept in the folder printed at the end.
#   scripts/record-demo.sh [SECONDS_PER_SESSION]   (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-25}"
./scripts/install-deps.sh --screenshots
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target camera-check-record camera-check-replay session-frames-check >/dev/null
bin="$PWD/build"

work="$(mktemp -d)"
trap stop_window_driver EXIT
. scripts/window-driver.sh
failed=0

counter() {  # the station's stored counter OK or NG
  sed -n "s/^$1=//p" "$XDG_CONFIG_HOME/settingName.conf" 2>/dev/null | head -1 | grep . || echo 0
}

start_station() {  # session folder
  # One frames.mkv, which session-frames-check compares with the line.
  (cd "$work" && exec "$bin/camera-check-record" --sim --single-file --session "$1" </dev/null >"$1.out" 2>"$1.err") &
  station=$!
  wait_for_window
}

teach_master_image() {
  drag_master_region
  xdotool mouseup 1
  sleep 0.3                           # a tick of update() takes the dragged rectangle
  click 697 158                       # Capture Save: find.png
  click 369 221                       # untick Show_Teach before checking
  click 55 80                         # the Start page
}

replay_and_compare() {  # session, ok gained, ng gained
  local summary
  (cd "$work" && "$bin/camera-check-replay" "$1") >"$1.replay" 2>"$1.replay-err"
  summary="$(tail -1 "$1.replay")"
  echo "  replay: $summary"
  local ok ng frames written
  ok="$(sed -n 's/.*"ok":\([0-9]*\).*/\1/p' <<<"$summary")"
  ng="$(sed -n 's/.*"ng":\([0-9]*\).*/\1/p' <<<"$summary")"
  frames="$(sed -n 's/.*"frames":\([0-9]*\).*/\1/p' <<<"$summary")"
  written="$(sed -n 's/.*"frames_written": \([0-9]*\).*/\1/p' "$1/session.json")"
  echo "  station's counters gained: ok $2 ng $3; the replay counted ok $ok ng $ng"
  [ "$ok" = "$2" ] && [ "$ng" = "$3" ] || { echo "  MISMATCH"; failed=1; }
  grep -q '"exact":true' <<<"$summary" || { echo "  the replay is not exact"; failed=1; }
  echo "  frames.mkv: $("$bin/tests/session-frames-check" "$1"); written $written; the replay judged $frames"
  "$bin/tests/session-frames-check" "$1" >/dev/null || { echo "  frames.mkv differs from the line's frames"; failed=1; }
  [ "$frames" = "$written" ] || { echo "  the replay judged another number of frames"; failed=1; }
}

record_session() {  # name, teach (0/1)
  local session="$work/$1" ok0 ng0
  ok0="$(counter OK)"; ng0="$(counter NG)"
  rm -f "$work/find.png"
  start_station "$session"
  click 150 35                        # Open/Close Camera: the line starts with an OK part
  if [ "$2" = 1 ]; then
    sleep 2                           # the part is at rest from 0.5 s to 5 s
    teach_master_image
  fi
  click 567 148                       # Start Check
  sleep "$seconds"
  click 1260 20                       # X: the station ends (status 1)
  wait "$station" || true
  station=""
  echo "== $1: $(grep -c . "$session/events.jsonl") events, $(tr -d ' \n' <"$session/session.json" | grep -o '"closed_cleanly":[a-z]*')"
  replay_and_compare "$session" $(( $(counter OK) - ok0 )) $(( $(counter NG) - ng0 ))
}

record_session no-master 0
record_session with-master 1

# A recorder killed with -9 a few seconds after Start Check.
session="$work/killed"
rm -f "$work/find.png"
start_station "$session"
click 150 35
sleep 2
teach_master_image
click 567 148
sleep 8
kill -9 "$station"
wait "$station" 2>/dev/null || true
station=""
echo "== killed: $(grep -c . "$session/events.jsonl") event lines, frames.mkv $(stat -c %s "$session/frames.mkv") bytes"
rc=0
(cd "$work" && "$bin/camera-check-replay" "$session") >"$session.replay" 2>"$session.replay-err" || rc=$?
summary="$(tail -1 "$session.replay")"
echo "  replay exit $rc: $summary"
through="$(sed -n 's/.*"exact_through_frame":\([0-9]*\).*/\1/p' <<<"$summary")"
counted="$(grep '"counted"' "$session/events.jsonl" | sed -n 's/.*"frame":\([0-9]*\).*/\1/p' \
  | awk -v t="$through" '$1 <= t' | wc -l)"
replayed="$(grep -c '"verdict"' "$session.replay" || true)"
echo "  verdicts the station counted through frame $through: $counted; the replay counted $replayed"
[ "$rc" = 0 ] && [ -n "$through" ] && [ "$counted" = "$replayed" ] || { echo "  MISMATCH"; failed=1; }
echo "  frames.mkv: $("$bin/tests/session-frames-check" "$session" || true)"

echo "sessions kept in $work"
exit "$failed"
