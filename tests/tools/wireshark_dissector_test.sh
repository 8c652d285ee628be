#!/usr/bin/env bash
# The Wireshark dissector against real traces: ksx talks to kestrix-sim on loopback (a refused
# connection, then a session with every kind of call, replies of several packets with ACKs, and the
# disconnect); both sides record a trace (PONTIVA_LINK_TRACE, kestrix-sim --pcap), and tshark with
# the dissector must decode every packet as KESTRIX, none of them malformed or with an error.
# A trace file that cannot be made (either side) is reported once and the calls still work.
# Usage: wireshark_dissector_test.sh KESTRIX_SIM KSX DISSECTOR
set -euo pipefail
sim=$1 ksx=$2 dissector=$3
command -v tshark >/dev/null || { echo "tshark is missing: run scripts/install-deps"; exit 1; }
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$sim" --port 0 --packlen 32 --ack-every 1 --fault refuse=0.0.0.0,calls=1 --pcap "$work/sim.pcap" \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 600); do
    grep -q 'listening on' "$work/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || fail "kestrix-sim ended: $(cat "$work/sim.err")"
    sleep 0.1
done
port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\)$/\1/p' "$work/sim.out")
[ -n "$port" ] || fail "kestrix-sim did not say its port"

ksx_args=(--node 127.0.0.1 --port "$port" --packlen 32)
status=0
"$ksx" "${ksx_args[@]}" state >"$work/refused.out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "the first connection was not refused (status $status): $(cat "$work/refused.out")"

PONTIVA_LINK_TRACE="$work/ksx.pcap" "$ksx" "${ksx_args[@]}" attach 1 state pc cmd 'b.s \motor_c\55' message \
    symbol '\motor_c\1' source 0x200dc selection step 129 run halt cmd 'print v.value(counter)' message \
    >"$work/session.out" 2>&1 || fail "the session failed: $(cat "$work/session.out")"

# A trace that cannot be made: one line on stderr, the calls go on.
PONTIVA_LINK_TRACE="$work/no-such-dir/x.pcap" "$ksx" "${ksx_args[@]}" state >"$work/bad.out" 2>"$work/bad.err" ||
    fail "a bad trace path stopped ksx: $(cat "$work/bad.err")"
[ "$(grep -c 'PONTIVA_LINK_TRACE' "$work/bad.err")" = 1 ] || fail "bad trace path not reported once: $(cat "$work/bad.err")"
grep -q 'state: result=0' "$work/bad.out" || fail "no state with a bad trace path: $(cat "$work/bad.out")"

# A FIFO (nobody reading) or a symbolic link at the path: refused at once, never waited on, never
# followed; what the link points at keeps its content.
mkfifo "$work/fifo.pcap"
echo precious >"$work/victim"
ln -s "$work/victim" "$work/link.pcap"
for trace in fifo.pcap link.pcap; do
    timeout 60 env PONTIVA_LINK_TRACE="$work/$trace" "$ksx" "${ksx_args[@]}" state >"$work/$trace.out" \
        2>"$work/$trace.err" || fail "a trace at $trace stopped ksx: $(cat "$work/$trace.err")"
    [ "$(grep -c 'PONTIVA_LINK_TRACE' "$work/$trace.err")" = 1 ] || fail "$trace not refused once: $(cat "$work/$trace.err")"
    grep -q 'state: result=0' "$work/$trace.out" || fail "no state with a trace at $trace: $(cat "$work/$trace.out")"
done
[ "$(cat "$work/victim")" = precious ] || fail "the trace was written through the symbolic link"

kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

# The same on the simulator's side: said once, and it serves on.
"$sim" --port 0 --pcap "$work/no-such-dir/sim.pcap" >"$work/sim2.out" 2>"$work/sim2.err" &
sim_pid=$!
for _ in $(seq 600); do
    grep -q 'listening on' "$work/sim2.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || fail "kestrix-sim with a bad --pcap ended: $(cat "$work/sim2.err")"
    sleep 0.1
done
port2=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\)$/\1/p' "$work/sim2.out")
"$ksx" --node 127.0.0.1 --port "$port2" state >/dev/null || fail "kestrix-sim with a bad --pcap does not serve"
[ "$(grep -c 'no trace is written' "$work/sim2.err")" = 1 ] || fail "bad --pcap not reported once: $(cat "$work/sim2.err")"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

tshark_run() { tshark -X "lua_script:$dissector" -o "kestrix.port:$port" -r "$1" "${@:2}" 2>"$work/tshark.err"; }
for trace in "$work/sim.pcap" "$work/ksx.pcap"; do
    name=$(basename "$trace")
    tshark_run "$trace" -T fields -e frame.number -e frame.protocols >"$work/protocols" ||
        fail "tshark could not read $name: $(cat "$work/tshark.err")"
    packets=$(wc -l <"$work/protocols")
    [ "$packets" -ge 20 ] || fail "$name holds only $packets packets"
    undecoded=$(grep -v ':udp:kestrix$' "$work/protocols" || true)
    [ -z "$undecoded" ] || fail "$name: packets not decoded as KESTRIX: $undecoded"
    bad=$(tshark_run "$trace" -Y '_ws.malformed || _ws.expert.severity >= "Warning" || _ws.lua' || true)
    [ -z "$bad" ] || fail "$name: malformed packets or errors: $bad"
    grep -q 'Lua' "$work/tshark.err" && fail "$name: Lua errors: $(cat "$work/tshark.err")"
    tshark_run "$trace" -T fields -e kestrix.type -e kestrix.call -e kestrix.message.packets >"$work/fields"
    for type in 0x03 0x13 0x02 0x12 0x22 0x11 0x01 0x07 0x04; do
        grep -q "^$type" "$work/fields" || fail "$name holds no packet of type $type"
    done
    for call in KsxAttach KsxReadState KsxReadProgramCounter KsxCommand KsxReadMessage KsxLookupSymbol \
        KsxSourceOfAddress KsxReadSelection KsxSingleStep KsxRunTarget KsxHaltTarget; do
        grep -q "$call" "$work/fields" || fail "$name: no $call named"
    done
    awk -F'\t' '$3 > 1 { found = 1 } END { exit !found }' "$work/fields" || fail "$name: no message of several packets"
    echo "$name: $packets packets, all decoded"
done
# Without the port preference: found by the magic of the connection, then by its conversation.
tshark -X "lua_script:$dissector" -r "$work/ksx.pcap" -T fields -e frame.protocols 2>"$work/tshark.err" |
    grep -Ev ':udp:kestrix(:kestrix)?$' >"$work/undecoded" || true  # a heuristic find lists its layer twice
[ ! -s "$work/undecoded" ] || fail "ksx.pcap without the port preference: $(head -3 "$work/undecoded")"
# The refused connection is only on the simulator's side (ksx did not trace it).
tshark_run "$work/sim.pcap" -T fields -e kestrix.refused.text | grep -q 'KESTRIX access refused' ||
    fail "sim.pcap: the refusal is not named"
# The message text put together from its packets.
tshark_run "$work/ksx.pcap" -T fields -e kestrix.reply.text | grep -q 'breakpoint set at \\motor_c\\55' ||
    fail "ksx.pcap: the message text is not put together"
echo passed
