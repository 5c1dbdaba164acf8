# The signed-in runs of desktop_footprint.sh, which sources this file and documents how to
# run it; it uses that script's functions and variables ($desktop, $home, $idle, $settle,
# started, launch, tree, pss_kib, cpu_ticks, percent, stop).

client_id=client_bench
selected_workspace=w-lab
keyring_window=12

bench_workspace() {
  printf '{"id":"%s","name":"%s","teamId":null,"syncError":null,"memberCount":1,"admin":true,' "$1" "$2"
  printf '"billing":{"plan":"free","granted":false}}'
}

# Ada with two workspaces, as the end-to-end test's backend serves her.
backend_script() {
  local home_space lab_space
  home_space=$(bench_workspace w-home Home)
  lab_space=$(bench_workspace w-lab Lab)
  cat <<EOF
{"functions": {
  "users:me": {"value": {"id": "user_01FAKE", "email": "ada@example.com", "name": "Ada Lovelace",
                         "billing": {"plan": "free", "granted": false}}},
  "users:ensureMe": {"value": "user_01FAKE"},
  "workspaces:listMine": {"value": {"workspaces": [$home_space, $lab_space], "isDone": true,
                                    "continueCursor": ""}},
  "workspaces:get": {"value": $lab_space}}}
EOF
}

# Starts the fake server "$@" as $1, its commands coming through a FIFO held open on the
# descriptor whose number goes into the variable "$1_in"; waits for its address line and
# sets the variable "$1_pid".
start_fake() {
  local name=$1 fd
  shift
  mkfifo "$home/$name.in"
  "$@" <"$home/$name.in" >"$home/$name.out" 2>"$home/$name.log" &
  started+=("$!")
  printf -v "${name}_pid" %s "$!"
  exec {fd}>"$home/$name.in"
  printf -v "${name}_in" %s "$fd"
  until [[ -s $home/$name.out ]]; do
    if ! kill -0 "$!" 2>/dev/null; then
      echo "$name ended before it listened:" >&2
      cat "$home/$name.log" >&2
      exit 1
    fi
    sleep 0.01
  done
}

# The first line the fake $1 printed: its address.
fake_address() { head -n 1 "$home/$1.out"; }

# Sends the fake $1 "record" (with $2 appended) and prints its answer line.
ask_record() {
  local name=$1 fd_var=${1}_in lines
  lines=$(wc -l <"$home/$name.out")
  echo "record${2:+ $2}" >&"${!fd_var}"
  until (($(wc -l <"$home/$name.out") > lines)); do sleep 0.01; done
  tail -n 1 "$home/$name.out"
}

# The process under $1 named `tessarin`: the daemon it started; empty when there is none.
daemon_of() {
  local pid
  for pid in $(tree "$1"); do
    if [[ $(cat /proc/"$pid"/comm 2>/dev/null) == tessarin ]]; then echo "$pid"; return; fi
  done
}

# "<name> <KiB>" of each process of the tree under $1, joined by commas.
pss_by_process() {
  local pid
  for pid in $(tree "$1"); do
    echo "$(cat /proc/"$pid"/comm) $(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup) KiB"
  done | paste -sd, | sed 's/,/, /g'
}

# The process owning the name $1 on the session bus.
bus_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$1" | awk '{ print $2 + 0 }'
}

# "<threads>/<descriptors>" of the process $1.
threads_fds() {
  echo "$(ls /proc/"$1"/task | wc -l)/$(ls /proc/"$1"/fd | wc -l)"
}

# Messages of a record of the fake backend, by type; a query added counts under its path.
message_counts() {
  jq -r '[.messages[] | if .type == "ModifyQuerySet" then
            (.modifications[] | "\(.type)\(if .udfPath then " " + .udfPath else "" end)")
          else .type end]
         | group_by(.) | map("\(length) \(.[0])") | join(", ")'
}

# Stops the process $1 and its daemon $2, if any. The daemon first: it runs in a process
# group of its own and would outlive the application, which reaps it.
stop_signed_in() {
  if [[ -n $2 ]]; then
    kill "$2" 2>/dev/null || true
    while [[ -e /proc/$2 && $(awk '{sub(/^.*\) /, ""); print $1}' /proc/"$2"/stat 2>/dev/null) != Z ]]; do
      sleep 0.05
    done
  fi
  stop "$1"
}

# Measures the running application $1 over the idle period; the results go into variables
# named signed_$2_... ($2 is shown or hidden).
measure_signed_in() {
  local pid=$1 run=signed_$2 daemon tree_before backend_before keyring_before bus_before
  local tree_after backend_after keyring_after bus_after threads_before record_before
  local workos_before record_after workos_after
  daemon=$(daemon_of "$pid")
  printf -v "${run}_daemon" %s "${daemon:-none}"
  threads_before="$(threads_fds "$pid")${daemon:+, daemon $(threads_fds "$daemon")}"
  record_before=$(ask_record backend 0)
  workos_before=$(ask_record workos)
  tree_before=$(cpu_ticks "$pid")
  backend_before=$(cpu_ticks "$backend_pid")
  keyring_before=$(cpu_ticks "$keyring_pid")
  bus_before=$(cpu_ticks "$bus_daemon_pid")
  sleep "$idle"
  tree_after=$(cpu_ticks "$pid")
  backend_after=$(cpu_ticks "$backend_pid")
  keyring_after=$(cpu_ticks "$keyring_pid")
  bus_after=$(cpu_ticks "$bus_daemon_pid")
  record_after=$(ask_record backend 0)
  workos_after=$(ask_record workos)
  printf -v "${run}_cpu" %s "$(percent "$tree_before" "$tree_after")"
  printf -v "${run}_backend_cpu" %s "$(percent "$backend_before" "$backend_after")"
  printf -v "${run}_keyring_cpu" %s "$(percent "$keyring_before" "$keyring_after")"
  printf -v "${run}_bus_cpu" %s "$(percent "$bus_before" "$bus_after")"
  printf -v "${run}_threads" %s \
    "$threads_before -> $(threads_fds "$pid")${daemon:+, daemon $(threads_fds "$daemon")}"
  printf -v "${run}_connections" %s \
    $(($(jq '.handshakes | length' <<<"$record_after") - $(jq '.handshakes | length' <<<"$record_before")))
  printf -v "${run}_workos" %s \
    $(($(jq '.requests | length' <<<"$workos_after") - $(jq '.requests | length' <<<"$workos_before")))
  # The messages of the period: those after the count at its start.
  printf -v "${run}_messages" %s "$(jq --argjson skip "$(jq '.messages | length' <<<"$record_before")" \
    '.messages |= .[$skip:]' <<<"$record_after" | message_counts)"
}

# The method calls that reach the keyring over $keyring_window seconds, by member and
# calling program.
keyring_calls() {
  local owner monitor count sender member
  owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets | tr -d "()',")
  dbus-monitor --session "type='method_call',destination='$owner'" >"$home/keyring.calls" 2>&1 &
  monitor=$!
  sleep "$keyring_window"
  kill "$monitor"
  wait "$monitor" 2>/dev/null || true
  sed -n 's/^method call .* sender=\([^ ]*\) .* member=\([A-Za-z]*\).*/\1 \2/p' \
    "$home/keyring.calls" | sort | uniq -c |
    while read -r count sender member; do
      echo "$count $member from $(cat /proc/"$(bus_pid "$sender")"/comm 2>/dev/null || echo "$sender")"
    done | paste -sd, | sed 's/,/, /g'
}

# The port of the fake WorkOS: the one of the loopback origin built into the application.
# Fails, saying why, when a program is missing or the origin is no such address.
signed_in_port() {
  if [[ -z ${FAKE_BACKEND:-} || -z ${FAKE_WORKOS:-} || -z ${BENCH_SIGN_IN:-} ]]; then
    echo "Signed in needs FAKE_BACKEND, FAKE_WORKOS and BENCH_SIGN_IN, all three." >&2
    return 1
  fi
  local origin
  origin=$("$BENCH_SIGN_IN" --workos-origin)
  if [[ ! $origin =~ ^http://127\.0\.0\.1:([0-9]+)$ ]]; then
    echo "This build reaches WorkOS at $origin; the signed-in runs need a build configured" \
      "with -DTESSARIN_WORKOS_API_ORIGIN=http://127.0.0.1:PORT." >&2
    return 1
  fi
  echo "${BASH_REMATCH[1]}"
}

# Signs a HOME of its own in and measures the application there on the WorkOS port $1.
signed_in_phase() {
  local port=$1
  export HOME=$home/signed-in
  mkdir -p "$HOME"
  start_fake workos "$(realpath "$FAKE_WORKOS")" "$port"
  start_fake backend "$(realpath "$FAKE_BACKEND")" "$(backend_script)"
  unset TESSARIN_WORKSPACE
  export TESSARIN_CONVEX_URL TESSARIN_WORKOS_CLIENT_ID=$client_id
  TESSARIN_CONVEX_URL=$(fake_address backend)
  "$BENCH_SIGN_IN" "$selected_workspace" >"$home/sign-in.log" 2>&1 || {
    echo "The sign-in failed:" >&2
    cat "$home/sign-in.log" >&2
    exit 1
  }
  keyring_pid=$(bus_pid org.freedesktop.secrets)
  bus_daemon_pid=$(bus_pid org.freedesktop.DBus)

  launch Tessarin "$desktop"
  sleep "$settle"
  signed_pss=$(pss_kib "$pid")
  signed_pss_parts=$(pss_by_process "$pid")
  measure_signed_in "$pid" shown
  signed_keyring_calls=$(keyring_calls)
  stop_signed_in "$pid" "$(daemon_of "$pid")"

  "$desktop" --hidden >"$home/signed-in-hidden.log" 2>&1 &
  pid=$!
  started+=("$pid")
  sleep "$settle"
  measure_signed_in "$pid" hidden
  stop_signed_in "$pid" "$(daemon_of "$pid")"
}

signed_in_table() {
  local run
  printf '%s\n' "signed in (fakes on 127.0.0.1; each poll lists 2 workspaces)"
  printf '%-34s %10s %7s KiB %7s\n' "PSS after ${settle} s idle" "" "$signed_pss" \
    "$(ratio "$signed_pss" "$bare_pss")"
  printf '  %s\n' "by process: $signed_pss_parts"
  for run in shown hidden; do
    local cpu=signed_${run}_cpu backend=signed_${run}_backend_cpu
    local keyring=signed_${run}_keyring_cpu bus=signed_${run}_bus_cpu
    printf '%-34s %21s %%\n' "CPU over ${idle} s idle, $run" "${!cpu}"
    printf '%-34s %21s %%\n' "  fake backend, $run" "${!backend}"
    printf '%-34s %21s %%\n' "  gnome-keyring-daemon, $run" "${!keyring}"
    printf '%-34s %21s %%\n' "  session bus daemon, $run" "${!bus}"
  done
  for run in shown hidden; do
    local daemon=signed_${run}_daemon threads=signed_${run}_threads
    local connections=signed_${run}_connections workos=signed_${run}_workos
    local messages=signed_${run}_messages
    printf '%s\n' "over ${idle} s idle, $run (about $((idle / 3)) polls):"
    printf '  %s\n' "daemon started by the application: pid ${!daemon}" \
      "threads/descriptors of the application: ${!threads}" \
      "backend connections opened: ${!connections}; WorkOS requests: ${!workos}" \
      "backend messages: ${!messages:-none}"
  done
  printf '%s\n' "keyring calls over ${keyring_window} s, shown: ${signed_keyring_calls:-none}"
}
