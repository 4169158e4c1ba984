# Sourced by the scripts that drive the station's real window under a virtual X server with the
# mouse, as an operator would (screenshots.sh, record-demo.sh). Starts Xvfb on a display of its
# own and sets DISPLAY, XDG_CONFIG_HOME and TMPDIR into the folder $work, which the caller
# made; the caller's EXIT trap runs stop_window_driver.

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp &
xserver=$!
export DISPLAY="$display" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
unset QT_QPA_PLATFORM
sleep 1

stop_window_driver() {
  kill "${station:-}" "${xserver:-}" 2>/dev/null || true
  wait 2>/dev/null || true
}

# The EXIT trap of a script that keeps nothing of $work: the window driver stopped, $work removed.
stop_window_driver_and_remove_work() {
  stop_window_driver
  rm -rf "$work"
}

wait_for_window() {  # sets $window once the station's window shows
  window=""
  for _ in $(seq 50); do
    window="$(xdotool search --name '^Camera-Arbelon$' 2>/dev/null | head -1)" && [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "the station's window did not show" >&2; exit 1; }
  sleep 1
}

# Window coordinates of the widgets; the picture (label_2) starts at (790, 100).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
on_picture() { echo $((790 + $1)) $((100 + $2)); }

# On the Teaching page, chooses "Cắt ảnh mẫu" and presses on the top-left corner of a rectangle
# of the picture, by default the OK part's mark (380,185)-(440,262), then drags to its
# bottom-right corner; the button stays down (the caller releases it with `xdotool mouseup 1`).
#   drag_master_region [LEFT TOP RIGHT BOTTOM]
drag_master_region() {
  local left="${1:-380}" top="${2:-185}" right="${3:-440}" bottom="${4:-262}"
  click 160 80                        # the Teaching page
  click 30 172                        # "Cắt ảnh mẫu": the master-image region
  local x y
  read -r x y <<<"$(on_picture "$left" "$top")"
  xdotool mousemove --window "$window" "$x" "$y" mousedown 1
  for step in 1 2 3 4 5 6; do
    read -r x y <<<"$(on_picture $((left + (right - left) * step / 6)) $((top + (bottom - top) * step / 6)))"
    xdotool mousemove --window "$window" "$x" "$y"
    sleep 0.05
  done
}
