# The demo's display and the key manager's window, sourced by run-demo.sh.
#
#   demo_display_start <work dir>   use $DISPLAY, or start Xvfb when there is
#                                   none; exports what the key manager needs
#   demo_display_stop               ends an Xvfb started here
#   demo_show_window <stage> <log dir>
#                                   waits for the key manager the daemon
#                                   started and shows its window the way a
#                                   person does: by starting it again
#   demo_shot <file>                under Xvfb: a picture of the window
#   demo_where                      one line: where the window is

demo_xvfb_pid=
demo_xvfb_display=

demo_display_start() { # work dir
  if [ -n "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
    return 0
  fi
  command -v Xvfb >/dev/null || { echo "run-demo: no display and no Xvfb (scripts/deps.sh installs it)"; return 1; }
  # Xvfb writes the number of the display it took into the descriptor given.
  local fifo="$1/xvfb-display"
  mkfifo "$fifo"
  Xvfb -displayfd 7 -screen 0 1024x768x24 -nolisten tcp 7>"$fifo" 2>"$1/xvfb.log" 8>&- 9<&- &
  demo_xvfb_pid=$!
  local n
  if ! read -r -t 10 n <"$fifo" || [ -z "$n" ]; then
    cat "$1/xvfb.log" >&2
    echo "run-demo: Xvfb did not start" >&2
    return 1
  fi
  demo_xvfb_display=":$n"
  export DISPLAY="$demo_xvfb_display"
  export QT_QPA_PLATFORM=xcb
  echo "run-demo: no display; the key manager's window is on Xvfb $DISPLAY (type shot for a picture)"
}

demo_display_stop() {
  if [ -n "$demo_xvfb_pid" ]; then
    kill "$demo_xvfb_pid" 2>/dev/null || true
    wait "$demo_xvfb_pid" 2>/dev/null || true
    demo_xvfb_pid=
  fi
}

demo_show_window() { # stage, log dir
  local manager="$1/bin/${brand}ukey" log="$2/zv_log.log" pid=
  for _ in $(seq 1 150); do
    pid="$(pgrep --ns $$ --nslist pid,mnt -x "${brand}ukey" | head -n1 || true)"
    if [ -n "$pid" ] && grep -q "Process($pid)_.*-->w\.\(hide\|show\)();" "$log" 2>/dev/null; then
      break
    fi
    pid=
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    echo "run-demo: the daemon started no key manager (see $log)" >&2
    return 1
  fi
  # A second start asks the running key manager to show its window, and ends.
  "$manager" >/dev/null 2>&1 9<&- 8>&- || true
  echo "run-demo: key manager $pid runs; log: $log"
}

demo_shot() { # file
  if [ -z "$demo_xvfb_display" ]; then
    echo "run-demo: the window is on your display $DISPLAY"
    return 0
  fi
  # The window stands in the middle of the otherwise black screen; without a
  # window manager it has no frame. It may take a moment to be painted.
  local full="$1.full.png" mean=0
  for _ in $(seq 1 40); do
    if ! import -display "$demo_xvfb_display" -window root "$full" 2>/dev/null; then
      echo "run-demo: no screenshot (scripts/deps.sh installs ImageMagick)" >&2
      return 1
    fi
    mean="$(convert "$full" -format '%[fx:mean>0.05]' info: 2>/dev/null || echo 1)"
    [ "$mean" = 1 ] && break
    sleep 0.25
  done
  convert "$full" -trim +repage "$1" 2>/dev/null || mv -f "$full" "$1"
  rm -f "$full"
  echo "run-demo: the key manager's window: $1"
}

demo_where() {
  if [ -n "$demo_xvfb_display" ]; then
    echo "run-demo: the window is on Xvfb $demo_xvfb_display; type shot for a picture"
  else
    echo "run-demo: the window and the tray icon are on your display $DISPLAY"
  fi
}
