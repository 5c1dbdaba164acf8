#!/bin/bash
# Start-up, memory and idle CPU of tessarin-desktop beside a bare GTK 3 + WebKitGTK window in
# the same run. Run it on a display of its own with a keyring, from the build folder:
#   xvfb-run -a tests/support/keyring-session apps/desktop/bench/desktop_footprint.sh \
#     build/apps/desktop/tessarin-desktop build/apps/desktop/desktop_bare_webview [idle seconds]
# Start-up is the time until the window is mapped and viewable; memory is the PSS of the
# process and every process under it (WebKit's web and network processes) after 5 s idle;
# CPU is the share of one core that the same processes use over the idle period (60 s by
# default), with the dashboard shown and, started with --hidden, hidden. No agent runs.
#
# Signed in, too, when FAKE_BACKEND, FAKE_WORKOS and BENCH_SIGN_IN name the build's
# tests/support/tessarin_fake_backend_server, tests/support/tessarin_fake_workos_server and
# apps/desktop/desktop_bench_sign_in. WorkOS's origin is built in, so this needs a build
# whose origin is a fixed loopback port, for instance:
#   make build BUILD_DIR=build-signed-in \
#     CMAKE_FLAGS=-DTESSARIN_WORKOS_API_ORIGIN=http://127.0.0.1:47831
#   cd build-signed-in && FAKE_BACKEND=tests/support/tessarin_fake_backend_server \
#     FAKE_WORKOS=tests/support/tessarin_fake_workos_server \
#     BENCH_SIGN_IN=apps/desktop/desktop_bench_sign_in xvfb-run -a \
#     ../tests/support/keyring-session ../apps/desktop/bench/desktop_footprint.sh \
#     apps/desktop/tessarin-desktop apps/desktop/desktop_bare_webview 30
# A fake WorkOS listens on that port and a fake backend on another, both on 127.0.0.1;
# a fresh HOME is signed in through the desktop's own sign-in (the refresh token in the
# keyring, the user and the workspace in session.toml) and the application runs again, shown
# and hidden, polling its snapshot, which lists the user's two workspaces on the backend. Its
# tree then also holds the daemon it starts. Beside the tree's CPU come the fake backend's,
# gnome-keyring-daemon's and the session bus's over the same period (what the poll costs
# outside the tree), what reached the fakes per poll, the application's threads and
# descriptors at the start and the end of the period, and, over a further 12 s, the calls
# that reached the keyring.
set -euo pipefail

desktop=$(realpath "$1")
bare=$(realpath "$2")
idle=${3:-60}
settle=5

signed_in=false
if [[ -n ${FAKE_BACKEND:-}${FAKE_WORKOS:-}${BENCH_SIGN_IN:-} ]]; then
  source "$(dirname "$(realpath "$0")")/signed_in_phase.sh"
  workos_port=$(signed_in_port)
  signed_in=true
fi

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

hz=$(getconf CLK_TCK)

# The share of one core that `after - before` clock ticks are over the idle period.
percent() {
  awk -v t=$(($2 - $1)) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

cpu_percent() {
  local before
  before=$(cpu_ticks "$1")
  sleep "$idle"
  percent "$before" "$(cpu_ticks "$1")"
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

if $signed_in; then signed_in_phase "$workos_port"; fi

printf '%-34s %10s %10s %7s\n' "" "bare" "tessarin" "ratio"
printf '%-34s %8s ms %8s ms %7s\n' "start-up to the window shown" "$bare_startup" \
  "$desktop_startup" "$(ratio "$desktop_startup" "$bare_startup")"
printf '%-34s %7s KiB %7s KiB %7s\n' "PSS after ${settle} s idle" "$bare_pss" "$desktop_pss" \
  "$(ratio "$desktop_pss" "$bare_pss")"
printf '%-34s %21s %%\n' "CPU over ${idle} s idle, shown" "$shown_cpu"
printf '%-34s %21s %%\n' "CPU over ${idle} s idle, hidden" "$hidden_cpu"
if $signed_in; then signed_in_table; fi
