#!/usr/bin/env bash
# The same ksx session across the systems: ksx.exe (Wine) against the Linux kestrix-sim, and the
# Linux ksx against kestrix-sim.exe (Wine); the texts and exit codes are the Linux ones, the Windows
# program ends its lines with "\r\n".
# Usage: cross_system_test.sh LINUX_SIM LINUX_KSX SIM_EXE KSX_EXE WINE_RUN
set -euo pipefail
linux_sim=$1 linux_ksx=$2 sim_exe=$3 ksx_exe=$4 wine_run=$5
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts a simulator (its command in "$@") on a free port; sets sim_pid and port.
start_sim() {
    # The files exist before the simulator's shell opens them, so the first look finds one.
    : >"$work/sim.out"
    : >"$work/sim.err"
    "$@" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    local deadline=$((SECONDS + 60))
    port=
    while [ -z "$port" ]; do
        port=$(sed -n 's/^kestrix-sim: listening on 127\.0\.0\.1:\([0-9]*\)\r\?$/\1/p' "$work/sim.out")
        [ -n "$port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(cat "$work/sim.err")"
        [ $SECONDS -lt $deadline ] || fail "the simulator did not say where it listens"
        sleep 0.05
    done
}

# The demo's session, one ksx run; prints its output as it came and ends with its exit code.
session() {
    "$@" --node 127.0.0.1 --port "$port" attach 1 cmd 'b.s \motor_c\55' message cmd 'do start' state
}
expected='attach: result=0
cmd: result=0
message: result=0 type=0 text="breakpoint set at \\motor_c\\55"
cmd: result=0
state: result=0 state=3'

check_session() {  # NAME OUTPUT_FILE CRLF(yes|no)
    local text
    text=$(tr -d '\r' <"$2")
    [ "$text" = "$expected" ] || fail "$1: got
$text"
    local lines crlf
    lines=$(wc -l <"$2")
    crlf=$(grep -c $'\r$' "$2" || true)
    if [ "$3" = yes ]; then
        [ "$crlf" -eq "$lines" ] || fail "$1: $crlf of $lines lines end with \\r\\n"
    else
        [ "$crlf" -eq 0 ] || fail "$1: a Linux program wrote \\r\\n"
    fi
    echo "ok: $1"
}

# 1. ksx.exe under Wine against the Linux simulator, and the Linux ksx after it on the same one.
start_sim "$linux_sim"
session "$wine_run" "$ksx_exe" >"$work/exe.out" || fail "ksx.exe ended with $?"
check_session "ksx.exe against kestrix-sim" "$work/exe.out" yes
status=0
"$wine_run" "$ksx_exe" --bogus state >"$work/usage.out" 2>"$work/usage.err" || status=$?
[ $status -eq 64 ] || fail "ksx.exe --bogus ended with $status"
[ "$(tr -d '\r' <"$work/usage.err")" = "ksx: unknown option --bogus
Try 'ksx --help' for more information." ] || fail "ksx.exe --bogus said: $(cat "$work/usage.err")"
echo "ok: ksx.exe names a bad option, status 64"
kill "$sim_pid"
wait "$sim_pid" || fail "kestrix-sim ended with $? on SIGTERM"
sim_pid=

# 2. The Linux ksx against kestrix-sim.exe under Wine.
start_sim "$wine_run" "$sim_exe"
session "$linux_ksx" >"$work/linux.out" || fail "ksx ended with $?"
check_session "ksx against kestrix-sim.exe" "$work/linux.out" no
# Ctrl+C reaches a console program under Wine as SIGINT; kestrix-sim.exe stops with 0.
kill -INT "$sim_pid"
status=0
wait "$sim_pid" || status=$?
sim_pid=
[ $status -eq 0 ] || fail "kestrix-sim.exe ended with $status on Ctrl+C"
echo "ok: kestrix-sim.exe stops on Ctrl+C with 0"

# 3. Nobody on the port: a datagram to a closed port gives no WSAECONNRESET under Wine, only the
# time-out (Windows reports the reset, which the link passes over the same way); either way ten
# connection requests go unanswered.
closed=$port
status=0
"$wine_run" "$ksx_exe" --node 127.0.0.1 --port "$closed" state >"$work/closed.out" 2>"$work/closed.err" || status=$?
[ $status -ne 0 ] || fail "ksx.exe against a closed port ended with 0"
tr -d '\r' <"$work/closed.err" | grep -q "not responding" || fail "ksx.exe against a closed port said: $(cat "$work/closed.err")"
echo "ok: ksx.exe against a closed port: not responding, status $status"
