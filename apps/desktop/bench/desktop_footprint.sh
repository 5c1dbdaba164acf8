#!/bin/bash
# Start-up, memory and idle CPU of tessarin-desktop beside a bare GTK 3 + WebKitGTK window in
# the same run. Run it on a display of its own with a keyring, from the build folder:
#   xvfb-run -a tests/support/keyring-session apps/desktop/bench/desktop_footprint.sh \
#     build/apps/desktop/tessarin-desktop build/apps/desktop/desktop_bare_webview [idle seconds]
# Start-up is the time until the window is mapped and viewable; memory is the PSS of the
# process and every process under it (WebKit's web and network processes) after 5 s idle;
# CPU is the share of one core that the same processes use over the idle period (60 s by
# default), with the dashboard shown and, started with --hidden, hidden. No agent runs.
set -euo pipefail

desktop=$(realpath "$1")
bare=$(realpath "$2")
idle=${3:-60}
settle=5

home=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home NO_AT_BRIDGE=1

now_ms() { date +%s%3N; }

# The process and all its descendants.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

pss_kib() {
  local total=0 pid kib
  for pid in $(tree "$1"); do
    kib=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# User and system clock ticks of the tree; children that ended count through cutime/cstime.
cpu_ticks() {
  local total=0 pid
  for pid in $(tree "$1"); do
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13 + $14 + $15}' /proc/"$pid"/stat 2>/dev/null || echo 0)))
  done
  echo "$total"
}

viewable() { xwininfo -name "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Starts "$@" and waits until the window titled $title is viewable; sets pid and startup_ms.
launch() {
  local title=$1
  shift
  local begin
  begin=$(now_ms)
  "$@" >"$home/$title.log" 2>&1 &
  pid=$!
  started+=("$pid")
  until viewable "$title"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$title ended before its window was shown:" >&2
      cat "$home/$title.log" >&2
      exit 1
    fi
    if (($(now_ms) - begin > 30000)); then echo "$title showed no window in 30 s" >&2; exit 1; fi
    sleep 0.01
  done
  startup_ms=$(($(now_ms) - begin))
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cpu_percent() {
  local pid=$1 before after hz
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$pid")
  sleep "$idle"
  after=$(cpu_ticks "$pid")
  awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

launch "bare webview" "$bare"
bare_startup=$startup_ms
sleep "$settle"
bare_pss=$(pss_kib "$pid")
stop "$pid"

launch Tessarin "$desktop"
desktop_startup=$startup_ms
sleep "$settle"
desktop_pss=$(pss_kib "$pid")
shown_cpu=$(cpu_percent "$pid")
stop "$pid"

"$desktop" --hidden >"$home/hidden.log" 2>&1 &
pid=$!
started+=("$pid")
sleep "$settle"
hidden_cpu=$(cpu_percent "$pid")
stop "$pid"

printf '%-34s %10s %10s %7s\n' "" "bare" "tessarin" "ratio"
printf '%-34s %8s ms %8s ms %7s\n' "start-up to the window shown" "$bare_startup" \
  "$desktop_startup" "$(ratio "$desktop_startup" "$bare_startup")"
printf '%-34s %7s KiB %7s KiB %7s\n' "PSS after ${settle} s idle" "$bare_pss" "$desktop_pss" \
  "$(ratio "$desktop_pss" "$bare_pss")"
printf '%-34s %21s %%\n' "CPU over ${idle} s idle, shown" "$shown_cpu"
printf '%-34s %21s %%\n' "CPU over ${idle} s idle, hidden" "$hidden_cpu"
