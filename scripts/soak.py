#!/usr/bin/env python3
"""Soak run: Pontiva against a faulty KESTRIX simulator and a busy stand-in editor.

Starts kestrix-sim on a free port with 16-byte packets (so that most replies take several) and
random faults (lost, duplicated and reordered reply packets, and in turn busy replies, a stale
toggle or a wrong message id), restarts it every 30 s and silences it for 8 s once a minute; starts
ec-standin, which fires a random mix of all 23 editor events at 50 a second (only queries while 16
tagged state-changing ones wait: an editor waits for those), with malformed and foreign signals in
between; and runs pontiva offscreen
with its timer, answering its prompts over its bus as a user would. At the end it stops the
faults, lets the follower settle, and compares what the editor was told with the simulator's own
state. It prints its figures and fails when Pontiva crashes, hangs, loses or repeats a log number,
loses or repeats an editor event, leaks memory steadily, or leaves the editor with a wrong state
(compared twice: with KESTRIX's last answers once the queued events are handled, and at the end),
or when one of the faults it injects never bit. The checks are in soak_checks.py. The three reply
faults that take turns need a whole restart period each, so a run shorter than SHORTEST_RUN (90 s)
is refused before anything starts.
Everything it starts is stopped in every case.

Run it through scripts/soak, which builds the programs and provides a session bus.
Standard library only.
"""

import argparse
import collections
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from soak_checks import (LOG_NUMBER, LOG_TAGS, TRACE_FAULTS, check_events, check_faults_exercised, check_hang, check_numbers,
                         check_state, final_editor_state, kestrix_state_from_trace, log_text, quiet_time, slope)

# Longest time Pontiva may go without a log line or a call to the editor, while it has work,
# before the run counts as hung. The longest quiet stretches the program allows itself: a
# breakpoint request against a KESTRIX that stops answering, three remote calls of 5 s each after
# its command line is logged (15 s); a connection attempt, twice ten 0.5 s handshakes (10 s), or,
# when KESTRIX accepts the connection but never synchronises, twice four synchronisations of up to
# six 0.5 s waits (24 s). 30 s lies above all of them, with room for a slow machine.
HANG_BOUND = 30.0
EVENTS_PER_SECOND = 50
RESTART_EVERY = 30.0
# Reply faults that take turns, one a KESTRIX incarnation (see Simulator.faults). A run must give each
# of them a whole turn, or one of them cannot bite and the run fails for it.
TURN_FAULTS = ["busy", "stale-toggle", "wrong-id"]
SHORTEST_RUN = len(TURN_FAULTS) * RESTART_EVERY
SILENT_SPELL = 8.0
SETTLE_QUIET = 3.0  # no editor call and no log line for this long: the follower has settled
DRAIN_LIMIT = 240.0  # at the end, the events still queued must be handled within this
# Memory that grows beyond what the log itself needs (every log line is kept for the life of the
# window) by more than this, fitted over the second half of the run, counts as a leak, once that
# growth amounts to more than LEAK_FLOOR_MB over the half (so that a short run does not take one
# allocation of a cache for a leak).
LEAK_BOUND_MB_PER_HOUR = 20.0
LEAK_FLOOR_MB = 1.0
# A half shorter than this still holds start-up allocations (caches, the full event queue): its slope
# is printed but not judged.
LEAK_MIN_HALF_SECONDS = 60
LOG_LINE_OVERHEAD = 12  # bytes the log store keeps per line besides its text

PONTIVA_BUS = ["--dest", "io.pontiva.Pontiva", "--object-path", "/io/pontiva/Pontiva"]

# Code lines of the simulator's built-in target (sim/targets/motor.target).
CODE_LINES = {
    "main.c": [24, 25, 26, 31, 32, 33, 38, 39, 44, 45, 48, 49, 50, 51],
    "motor.c": [19, 20, 21, 26, 27, 32, 33, 38, 43, 44, 46, 47, 48, 53, 55],
}
BREAKPOINT_EVENTS = ["AddBreakpoint", "RemoveBreakpoint", "EnableBreakpoint", "DisableBreakpoint"]
PLAIN_EVENTS = ["StepOver", "StepInto", "StepOut", "Exit", "StartDebugging", "Restart", "StopDebugging",
                "Break", "GoToSelection", "RequestA", "RequestB", "RequestC"]
TEXT_EVENTS = ["GetValue", "AddWatchVariable", "RemoveWatchVariable", "Init", "TextRequestA", "TextRequestB",
               "TextRequestC"]
ALL_EVENTS = BREAKPOINT_EVENTS + PLAIN_EVENTS + TEXT_EVENTS
assert len(ALL_EVENTS) == 23
# GoToSelection is not one: it moves the controller's location, so Pontiva never drops it.
QUERY_EVENTS = ["GetValue", "RequestA", "RequestB", "RequestC", "TextRequestA", "TextRequestB", "TextRequestC"]
# Pontiva never drops an event that changes the state; an editor waits for their answers, so while
# this many tagged ones are not yet seen handled the soak fires only queries (which it may drop).
CHANGE_BACKLOG = 16

def now():
    return time.monotonic()


def log(text):
    print(f"soak: {text}", flush=True)


class SoakFailure(Exception):
    pass


# ---- Text forms ---------------------------------------------------------------------------------

def quote(text):
    """A text as the stand-in's script writes it."""
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def split_call(line):
    """The stand-in's printed call: name, then texts (quoted, C escapes) and numbers."""
    name, _, rest = line.partition(" ")
    args, i = [], 0
    while i < len(rest):
        if rest[i] == " ":
            i += 1
        elif rest[i] == '"':
            i += 1
            text = []
            while i < len(rest) and rest[i] != '"':
                if rest[i] == "\\" and i + 1 < len(rest):
                    esc = rest[i + 1]
                    if esc in "01234567":
                        text.append(chr(int(rest[i + 1:i + 4], 8)))
                        i += 4
                        continue
                    text.append({"n": "\n", "t": "\t", "r": "\r"}.get(esc, esc))
                    i += 2
                else:
                    text.append(rest[i])
                    i += 1
            args.append("".join(text))
            i += 1
        else:
            j = rest.find(" ", i)
            j = len(rest) if j < 0 else j
            try:
                args.append(int(rest[i:j], 0))
            except ValueError:
                args.append(rest[i:j])
            i = j
    return name, args


def gvariant_strings(text):
    """Every string literal in GVariant text form (gdbus output), in order."""
    out, i = [], 0
    while i < len(text):
        q = text[i]
        if q not in "'\"":
            i += 1
            continue
        i += 1
        chars = []
        while i < len(text) and text[i] != q:
            c = text[i]
            if c == "\\" and i + 1 < len(text):
                e = text[i + 1]
                if e == "u":
                    chars.append(chr(int(text[i + 2:i + 6], 16)))
                    i += 6
                    continue
                if e == "U":
                    chars.append(chr(int(text[i + 2:i + 10], 16)))
                    i += 10
                    continue
                chars.append({"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}.get(e, e))
                i += 2
            else:
                chars.append(c)
                i += 1
        out.append("".join(chars))
        i += 1
    return out


# ---- Children -----------------------------------------------------------------------------------

class Children:
    """Every process the run starts; all of them are stopped at the end, whatever happened."""

    def __init__(self):
        self.lock = threading.Lock()
        self.procs = []

    def start(self, name, argv, **kw):
        proc = subprocess.Popen(argv, **kw)
        with self.lock:
            self.procs.append((name, proc))
        return proc

    def stop(self, proc, grace=10.0):
        if proc.poll() is None:
            try:
                if proc.stdin:
                    proc.stdin.close()
            except OSError:
                pass
            proc.send_signal(signal.SIGCONT)
            proc.terminate()
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return proc.returncode

    def stop_all(self):
        with self.lock:
            procs = list(reversed(self.procs))
        for _, proc in procs:
            self.stop(proc, grace=5.0)


def gdbus(args, timeout=15):
    try:
        return subprocess.run(["gdbus"] + args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def pontiva_call(method, *args, timeout=15):
    result = gdbus(["call", "--session"] + PONTIVA_BUS + ["--method", "io.pontiva.Pontiva." + method] + list(args),
                   timeout=timeout)
    if result is None or result.returncode != 0:
        return None
    return result.stdout.strip()


# ---- The simulator --------------------------------------------------------------------------------

class Simulator:
    """kestrix-sim incarnations on one port, each with its own faults; the trace is counted."""

    CALL = re.compile(r"^kestrix-sim: call ([0-9a-f]{2})/([0-9a-f]{2}) id (\d+) status (\d+)( \(repeat\))?: (.*)$")

    def __init__(self, children, binary, seed):
        self.children = children
        self.binary = binary
        self.random = random.Random(seed)
        self.port = 0
        self.proc = None
        self.paused = False
        self.lock = threading.Lock()
        self.incarnations = 0
        self.statuses = collections.Counter()
        self.calls = 0
        self.repeats = 0
        self.busy = 0
        self.dropped = 0
        self.reordered = 0
        self.fault_counts = collections.Counter()  # TRACE_FAULTS name -> packets or replies it bit
        self.summaries = []  # (incarnation, summary) of every call answered
        self.faults_started = 0
        self.connects = 0
        self.call_times = []  # (incarnation, time) of every call answered
        self.exchanges = []  # (incarnation, time, "request" | "reply")
        self.keep_trace = False
        self.trace = []

    def faults(self):
        """A run's faults: lost, duplicated and reordered packets throughout, and for its first
        calls one of busy replies, stale toggles or wrong message ids (one at a time: a busy reply
        makes the client forget its toggle, so a stale one would never bite beside it); and the
        peers below."""
        r = self.random
        faults = [f"loss=0.05,seed={r.randrange(1, 1 << 30)}", f"duplicate={r.randint(15, 40)}",
                  f"reorder={r.randint(3, 8)}"]
        # In turn, so that a run of a few restarts has each of them.
        pick = TURN_FAULTS[self.faults_started % len(TURN_FAULTS)]
        self.faults_started += 1
        if pick == "busy":
            faults.append(f"busy={r.randint(1, 3)},calls={r.randint(3, 30)}")
        elif pick == "stale-toggle":
            # Right after a connection the client knows no toggle yet: the first call never bites.
            faults.append(f"stale-toggle,calls={r.randint(3, 12)}")
        else:
            faults.append(f"wrong-id,calls={r.randint(1, 4)}")
        # Peers the protocol allows: every incarnation moves its numbering at each sync and holds
        # one reply past the link's 5 s wait (caught by the synchronisation after it, or by the one
        # before the next call); every other one answers from another port of its address.
        faults.append(f"renumber={r.randint(1, 5000)}")
        faults.append(f"late={r.randint(5600, 8400)},calls=1,after={r.randint(5, 40)}")
        if self.faults_started % 2 == 0:
            faults.append("other-port")
        return faults

    def start(self, faults):
        # The shortest packets: most replies take two or more, so reordering them can bite.
        argv = [self.binary, "--port", str(self.port), "--packlen", "16", "--trace"]
        for f in faults:
            argv += ["--fault", f]
        proc = self.children.start("kestrix-sim", argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, errors="replace")
        first = proc.stdout.readline().strip()
        m = re.search(r"listening on [\d.]+:(\d+)$", first)
        if not m:
            raise SoakFailure(f"kestrix-sim did not start: {first!r} {proc.stderr.read()[-500:]!r}")
        self.port = int(m.group(1))
        with self.lock:
            self.proc = proc
            self.paused = False
            self.incarnations += 1
        threading.Thread(target=self._read_trace, args=(proc,), daemon=True).start()
        threading.Thread(target=proc.stdout.read, daemon=True).start()

    def stop(self):
        with self.lock:
            proc, self.proc = self.proc, None
        if proc:
            self.children.stop(proc)

    def restart(self, faults, down_for):
        self.stop()
        time.sleep(down_for)
        self.start(faults)

    def pause(self):
        with self.lock:
            if self.proc and not self.paused:
                self.proc.send_signal(signal.SIGSTOP)
                self.paused = True

    def resume(self):
        with self.lock:
            if self.proc and self.paused:
                self.proc.send_signal(signal.SIGCONT)
                self.paused = False

    def _read_trace(self, proc):
        for line in proc.stderr:
            line = line.rstrip("\n")
            if self.keep_trace:
                self.trace.append(f"{now():.3f} {line}")
            m = self.CALL.match(line)
            with self.lock:
                if m:
                    self.calls += 1
                    self.call_times.append((self.incarnations, now()))
                    self.summaries.append((self.incarnations, m.group(6)))
                    self.statuses[int(m.group(4))] += 1
                    if m.group(5):
                        self.repeats += 1
                    continue
                if line.startswith("kestrix-sim: in ") and line.endswith("(request complete)"):
                    self.exchanges.append((self.incarnations, now(), "request"))
                if line.startswith("kestrix-sim: out "):
                    for name, note in TRACE_FAULTS:
                        # A reordered reply counts once, on its first packet out.
                        if note in line and (name != "reordered replies" or "(reply" in line):
                            self.fault_counts[name] += 1
                    if "(reply" in line and "dropped by fault" not in line:
                        self.exchanges.append((self.incarnations, now(), "reply"))
                    if "dropped by fault" in line:
                        self.dropped += 1
                    if "reordered" in line:
                        self.reordered += 1
                    if line.endswith("(busy)") or "(busy," in line:
                        self.busy += 1
                elif line.startswith("kestrix-sim: in ") and line.endswith("(connect)"):
                    self.connects += 1


# ---- The stand-in editor ------------------------------------------------------------------------

class Editor:
    """ec-standin: events go in on its standard input, the calls it receives come out."""

    def __init__(self, children, binary):
        self.proc = children.start("ec-standin", [binary, "--stay"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace", bufsize=1)
        self.lock = threading.Lock()
        self.calls = []  # (time, name, args)
        self.last_call = now()
        self.errors = []
        self.ready = threading.Event()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def fire(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def _read_out(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            name, args = split_call(line)
            with self.lock:
                self.calls.append((now(), name, args, line))
                self.last_call = now()

    def _read_err(self):
        for line in self.proc.stderr:
            line = line.rstrip("\n")
            if "serving io.pontiva.EcDebug" in line:
                self.ready.set()
            elif line:
                with self.lock:
                    self.errors.append(line)

    def snapshot(self):
        with self.lock:
            return list(self.calls), self.last_call


# ---- Pontiva's bus: log lines and prompts ---------------------------------------------------------

class PontivaWatcher:
    """Follows LogLineAdded and PromptShown; answers each prompt as a user would, after a moment."""

    def __init__(self, children, seed):
        self.proc = children.start("gdbus monitor", ["gdbus", "monitor", "--session"] + PONTIVA_BUS,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        self.random = random.Random(seed)
        self.lock = threading.Lock()
        self.lines = []  # (time, number, text) of every LogLineAdded, in arrival order
        self.log_bytes = []  # (time, cumulative bytes of log text)
        self.total_bytes = 0
        self.last_line = now()
        self.prompts = collections.Counter()
        self.answers = collections.Counter()
        self.spans = []  # [shown, answered or None] of every prompt
        self.tags_seen = set()  # seqs of tagged events the log shows handled
        self.late = 0  # prompts found on screen that were never announced
        self.pending = queue.Queue()
        self.stopping = threading.Event()
        # gdbus asks for the name's owner after it has added its match rule, and the bus daemon
        # answers a connection's messages in order: once it reports the owner, no signal is missed.
        self.listening = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._answer, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("The name io.pontiva.Pontiva "):
                self.listening.set()
            if ": io.pontiva.Pontiva.LogLineAdded (" in line:
                texts = gvariant_strings(line.split(".LogLineAdded ", 1)[1])
                if not texts:
                    continue
                text = texts[0]
                m = LOG_NUMBER.match(text)
                tags = [int(t.group(1)) for _, pattern in LOG_TAGS if (t := pattern.search(log_text(text)))]
                with self.lock:
                    self.tags_seen.update(tags)
                    self.lines.append((now(), int(m.group(1)) if m else None, text))
                    self.total_bytes += len(text.encode("utf-8", "replace")) + LOG_LINE_OVERHEAD
                    self.log_bytes.append((now(), self.total_bytes))
                    self.last_line = now()
            elif ": io.pontiva.Pontiva.PromptShown (" in line:
                texts = gvariant_strings(line.split(".PromptShown ", 1)[1])
                caption, text = (texts + ["", ""])[:2]
                key = re.sub(r"Module for File .* not found!", "Module for File ... not found!", text.split("\n")[0])
                with self.lock:
                    self.prompts[key] += 1
                    self.spans.append([now(), None])
                self.pending.put((caption, text))

    def _answer(self):
        while not self.stopping.is_set():
            try:
                caption, text = self.pending.get(timeout=0.5)
            except queue.Empty:
                continue
            time.sleep(self.random.uniform(0.02, 0.2))
            retry_cancel = text.startswith("Error Initializing KESTRIX!") or text.startswith("Error Attaching ICE!")
            button = ("Retry" if self.random.random() < 0.3 else "Cancel") if retry_cancel else "Ok"
            answer = pontiva_call("AnswerPrompt", button)
            with self.lock:
                self.answers[button if answer and "true" in answer else "missed"] += 1
                self.close_span()

    def close_span(self):
        """The oldest prompt still standing is gone (under the lock)."""
        for span in self.spans:
            if span[1] is None:
                span[1] = now()
                return

    def sweep(self):
        """Answers a prompt that is on screen although its announcement was missed."""
        for button in ("Ok", "Cancel"):
            answer = pontiva_call("AnswerPrompt", button, timeout=5)
            if answer and "true" in answer:
                with self.lock:
                    self.answers["late " + button] += 1
                    self.late += 1
                return True
        return False

    def snapshot(self):
        with self.lock:
            return list(self.lines), self.last_line

    def handled_tags(self):
        with self.lock:
            return set(self.tags_seen)

    def prompt_spans(self):
        with self.lock:
            return [tuple(span) for span in self.spans]


# ---- Memory -------------------------------------------------------------------------------------

class MemorySampler:
    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (time, rss kB)
        self.hwm = 0
        self.stopping = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while not self.stopping.wait(1.0):
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    status = f.read()
            except OSError:
                return
            rss = re.search(r"^VmRSS:\s+(\d+) kB", status, re.M)
            hwm = re.search(r"^VmHWM:\s+(\d+) kB", status, re.M)
            if rss:
                self.samples.append((now(), int(rss.group(1))))
            if hwm:
                self.hwm = max(self.hwm, int(hwm.group(1)))


# ---- Events -------------------------------------------------------------------------------------

class EventSource:
    """A random mix of all 23 events; the ones with a text carry their number, so the log and the
    editor show which of them Pontiva handled, and in what order."""

    def __init__(self, editor, seed, handled=lambda: set()):
        self.editor = editor
        self.handled = handled  # seqs of tagged events seen handled so far
        self.random = random.Random(seed)
        self.seq = 0
        self.fired = collections.Counter()
        self.fired_at = []  # seq -> time
        self.tagged = {}  # seq -> (kind, event name) of what must show up
        self.outstanding = []  # tagged state-changing events fired and not yet seen handled
        self.foreign = 0

    def next_line(self):
        r = self.random
        self.seq += 1
        seq = self.seq
        name = r.choice(ALL_EVENTS)
        if name not in QUERY_EVENTS and self.backlog() >= CHANGE_BACKLOG:
            name = r.choice(QUERY_EVENTS)
        self.fired[name] += 1
        self.fired_at.append(now())
        if name in BREAKPOINT_EVENTS:
            pick = r.random()
            if pick < 0.04:
                base, line = "nothing.c", 5  # no module: a "Notification" box
            else:
                base = r.choice(list(CODE_LINES))
                line = r.choice(CODE_LINES[base]) if pick > 0.08 else 2  # line 2 holds no code
            self.tagged[seq] = ("breakpoint", name)
            self.outstanding.append(seq)
            path = "C:\\soak\\e" + str(seq) + "\\" + base
            return f"{name} {quote(path)} {line}"
        if name == "GetValue":
            if r.random() < 0.5:
                return f"{name} {quote(r.choice(['counter', 'speed', 'duty', 'cycles']))}"
            self.tagged[seq] = ("value", name)
            return f"{name} {quote(f'v{seq}')}"
        if name in ("AddWatchVariable", "RemoveWatchVariable"):
            self.tagged[seq] = ("watch", name)
            self.outstanding.append(seq)
            return f"{name} {quote(f'w{seq}')}"
        if name == "Init":
            self.tagged[seq] = ("init", name)
            return f"{name} {quote(f'm{seq}')}"
        if name.startswith("TextRequest"):
            self.tagged[seq] = ("text", name)
            return f"{name} {quote(f't{seq}')}"
        return name

    def backlog(self):
        """Tagged state-changing events fired and not yet seen handled."""
        handled = self.handled()
        self.outstanding = [seq for seq in self.outstanding if seq not in handled]
        return len(self.outstanding)

    def fire(self):
        self.editor.fire(self.next_line())

    def fire_marker(self, name="TextRequestA"):
        self.seq += 1
        self.fired_at.append(now())
        self.fired[name] += 1
        self.tagged[self.seq] = ("text", name)
        self.editor.fire(f"{name} {quote(f't{self.seq}')}")
        return self.seq

    def fire_plain(self, name):
        self.seq += 1
        self.fired_at.append(now())
        self.fired[name] += 1
        self.editor.fire(name)


FOREIGN_SIGNALS = [
    # The right signature from a connection that is not the editor's: never handled.
    ["AddBreakpoint", "'C:\\\\foreign\\\\f{n}\\\\motor.c'", "43"],
    ["TextRequestA", "'foreign{n}'"],
    # Wrong signatures, an unknown event.
    ["AddBreakpoint", "42"],
    ["GetValue", "7", "8"],
    ["Init", "true"],
    ["Frobnicate"],
]


def emit_foreign(n, rng):
    member, *args = rng.choice(FOREIGN_SIGNALS)
    argv = ["emit", "--session", "--object-path", "/io/pontiva/EcDebug", "--signal",
            "io.pontiva.IEcDebugEvents." + member] + [a.replace("{n}", str(n)) for a in args]
    gdbus(argv, timeout=5)


# ---- Checks (the checks themselves are in soak_checks.py) -------------------------------------

def sim_state(ksx, port):
    out = subprocess.run([ksx, "--port", str(port), "state", "pc"], capture_output=True, text=True, timeout=30)
    state = re.search(r"state: result=0 state=(\d+)", out.stdout)
    pc = re.search(r"pc: result=0 pc=(0x[0-9a-f]+)", out.stdout)
    if not state:
        raise SoakFailure(f"cannot read the simulator's state: {out.stdout!r} {out.stderr!r}")
    location = None
    if pc and state.group(1) == "2":
        src = subprocess.run([ksx, "--port", str(port), "source", pc.group(1)], capture_output=True, text=True,
                             timeout=30)
        m = re.search(r'source: result=0 line=(\d+) file="(.*)"', src.stdout)
        if m:
            location = (m.group(2), int(m.group(1)))
    return {"0": "down", "2": "halted", "3": "running"}.get(state.group(1), "state " + state.group(1)), location


# ---- The run ------------------------------------------------------------------------------------

def keep(folder, scope):
    """Writes what the run saw (log lines, editor calls, the simulator's trace) into `folder`."""
    os.makedirs(folder, exist_ok=True)
    if "watcher" in scope:
        with open(os.path.join(folder, "pontiva.log"), "w") as f:
            for at, _, text in scope["watcher"].snapshot()[0]:
                f.write(f"{at:.3f} {text}\n")
    if "editor" in scope:
        with open(os.path.join(folder, "editor.calls"), "w") as f:
            for at, _, _, raw in scope["editor"].snapshot()[0]:
                f.write(f"{at:.3f} {raw}\n")
    if "sim" in scope:
        with open(os.path.join(folder, "kestrix.trace"), "w") as f:
            f.writelines(line + "\n" for line in scope["sim"].trace)


def run(args):
    build = os.path.abspath(args.build_dir)
    binaries = {
        "sim": os.path.join(build, "sim", "kestrix-sim"),
        "standin": os.path.join(build, "tools", "ec-standin", "ec-standin"),
        "pontiva": os.path.join(build, "app", "pontiva"),
        "ksx": os.path.join(build, "tools", "ksx", "ksx"),
    }
    for name, path in binaries.items():
        if not os.access(path, os.X_OK):
            raise SoakFailure(f"{path} is missing: build the default preset first")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise SoakFailure("no session bus (scripts/soak starts one)")
    for name in ("io.pontiva.EcDebug", "io.pontiva.Pontiva"):
        owner = gdbus(["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                       "--method", "org.freedesktop.DBus.NameHasOwner", name])
        if owner and "true" in owner.stdout:
            raise SoakFailure(f"{name} is already owned on this session bus")

    rng = random.Random(args.seed)
    children = Children()
    home = tempfile.mkdtemp(prefix="pontiva-soak-")
    problems = []
    figures = {}
    try:
        sim = Simulator(children, binaries["sim"], rng.randrange(1 << 30))
        sim.keep_trace = bool(args.keep)
        sim.start(sim.faults())
        editor = Editor(children, binaries["standin"])
        if not editor.ready.wait(20):
            raise SoakFailure("ec-standin did not take its bus name: " + "; ".join(editor.errors[-3:]))
        watcher = PontivaWatcher(children, rng.randrange(1 << 30))
        if not watcher.listening.wait(20):
            raise SoakFailure("gdbus monitor did not start listening for Pontiva's signals within 20 s")

        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                   XDG_RUNTIME_DIR=home)
        os.chmod(home, 0o700)
        pontiva = children.start("pontiva", [binaries["pontiva"], f"-ksxp{sim.port}"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        pontiva_err = collections.deque(maxlen=50)
        threading.Thread(target=lambda: [pontiva_err.append(l.rstrip()) for l in pontiva.stderr], daemon=True).start()
        memory = MemorySampler(pontiva.pid)
        events = EventSource(editor, rng.randrange(1 << 30), watcher.handled_tags)
        log(f"kestrix-sim on 127.0.0.1:{sim.port}, pontiva pid {pontiva.pid}, {args.seconds:.0f} s, seed {args.seed}")

        def alive():
            code = pontiva.poll()
            if code is not None:
                raise SoakFailure(f"pontiva ended during the run with status {code}: " + " | ".join(pontiva_err))

        def watch_hang(what):
            # Quiet time counts while no prompt stands; a prompt that was never announced is
            # answered, and counted as a fault at the end (it does not excuse the quiet).
            last = max(watcher.snapshot()[1], editor.snapshot()[1])
            quiet = quiet_time([], watcher.prompt_spans(), last, now())
            if quiet > HANG_BOUND:
                if watcher.sweep():
                    return
                raise SoakFailure(f"pontiva wrote no log line for {quiet:.0f} s ({what})")

        # Wait for the first line, so the clock of the hang check starts with Pontiva.
        deadline = now() + 30
        while not watcher.snapshot()[0]:
            alive()
            if now() > deadline:
                raise SoakFailure("pontiva wrote no log line within 30 s of its start")
            time.sleep(0.1)

        start = now()
        end = start + args.seconds
        next_event = start
        next_restart = start + RESTART_EVERY
        next_foreign = start + rng.uniform(1, 3)
        silence_at = start + RESTART_EVERY / 2 if args.seconds >= RESTART_EVERY / 2 + SILENT_SPELL else None
        silence_until = None
        silences = restarts = 0
        spells = []  # (incarnation, end) of each silent spell
        last_report = start
        while now() < end:
            t = now()
            alive()
            watch_hang("during the run")
            if silence_at is not None and t >= silence_at and silence_until is None:
                sim.pause()
                silence_until = t + SILENT_SPELL
                silences += 1
            if silence_until is not None and t >= silence_until:
                sim.resume()
                spells.append((sim.incarnations, silence_until))
                silence_until = None
                silence_at += 2 * RESTART_EVERY
            if t >= next_restart and silence_until is None and t < end - 5:
                sim.restart(sim.faults(), rng.uniform(0.5, 3.0))
                restarts += 1
                next_restart += RESTART_EVERY
            if t >= next_foreign:
                events.foreign += 1
                threading.Thread(target=emit_foreign, args=(events.foreign, random.Random(events.foreign)),
                                 daemon=True).start()
                next_foreign = t + rng.uniform(1, 3)
            while next_event <= now() and now() < end:
                events.fire()
                next_event += 1.0 / EVENTS_PER_SECOND
            if t - last_report >= 30:
                lines, _ = watcher.snapshot()
                log(f"{t - start:.0f} s: {events.seq} events fired, {len(lines)} log lines, "
                    f"{sim.calls} remote calls, rss {memory.samples[-1][1] // 1024 if memory.samples else 0} MB")
                last_report = t
            time.sleep(max(0.0, min(next_event - now(), 0.02)))
        run_end = now()
        sim.resume()

        # The end: the faults stop, the queued events are handled, the follower settles, and the
        # editor's last word is compared with the simulator's own state.
        sim.restart([], 0.2)

        def confirmed(seq):
            calls, _ = editor.snapshot()
            return any(raw == f'ConfirmTextRequestA "t{seq}" 1' for _, _, _, raw in calls)

        def handled(names, what):
            """Fires `names` and a marker, again every 2 s while the queue is full and drops them,
            until a marker comes back: then everything fired before it has been handled."""
            deadline = now() + DRAIN_LIMIT
            markers = []
            while True:
                for name in names:
                    events.fire_plain(name)
                markers.append(events.fire_marker())
                again = now() + 2
                while now() < again:
                    alive()
                    watch_hang(what)
                    if any(confirmed(m) for m in markers):
                        return
                    if now() > deadline:
                        raise SoakFailure(f"the events still queued were not handled within {DRAIN_LIMIT:.0f} s")
                    time.sleep(0.1)

        drain_start = now()
        handled([], "while the queued events were handled")
        drained = now() - drain_start
        handled(["StartDebugging"], "after StartDebugging")

        def settle(what):
            since = now()
            limit = since + 60
            while True:
                alive()
                calls, last_call = editor.snapshot()
                _, last_line = watcher.snapshot()
                if now() - max(last_call, last_line, since) >= SETTLE_QUIET:
                    return
                if now() > limit:
                    raise SoakFailure(f"the follower did not settle ({what})")
                time.sleep(0.2)

        settle("after the queued events")
        # KESTRIX's state as it last answered Pontiva, against what the editor was told.
        calls, _ = editor.snapshot()
        with sim.lock:
            answered = [summary for inc, summary in sim.summaries if inc == sim.incarnations]
        check_state(final_editor_state(calls, now()), kestrix_state_from_trace(answered), "after the queued events",
                    problems)
        handled(["Break"], "after the final break")
        settle("after the final break")
        told_until = now()
        log_lines_bus = pontiva_call("LogLines", timeout=60)
        stream_at_call, _ = watcher.snapshot()

        pontiva.send_signal(signal.SIGTERM)
        try:
            code = pontiva.wait(30)
        except subprocess.TimeoutExpired:
            problems.append("pontiva did not end within 30 s of SIGTERM")
            code = None
        if code not in (0, None):
            problems.append(f"pontiva ended with status {code} after SIGTERM")
        memory.stopping.set()
        watcher.stopping.set()
        kestrix_state = sim_state(binaries["ksx"], sim.port)

        # ---- Figures and checks.
        calls, _ = editor.snapshot()
        lines, _ = watcher.snapshot()
        told = final_editor_state(calls, told_until)
        check_state(told, kestrix_state, "at the end", problems)
        with sim.lock:
            answered = [summary for inc, summary in sim.summaries if inc == sim.incarnations]
        check_state(told, kestrix_state_from_trace(answered), "at the end, as KESTRIX last answered", problems)

        stream_numbers = [n for _, n, _ in lines]
        check_numbers(stream_numbers, "LogLineAdded stream", problems)
        if log_lines_bus is None:
            problems.append("LogLines could not be read at the end")
            bus_lines = []
        else:
            bus_lines = gvariant_strings(log_lines_bus)
            check_numbers([int(m.group(1)) if (m := LOG_NUMBER.match(l)) else None for l in bus_lines], "LogLines",
                          problems)
            streamed = [text for _, _, text in stream_at_call]
            if bus_lines[:len(streamed)] != streamed[:len(bus_lines)]:
                problems.append("LogLines and the LogLineAdded stream differ")

        dropped, seen, repeated, out_of_order = check_events(events.tagged, lines, calls, problems)
        drops = [at for at, _, l in lines if log_text(l).startswith("CMainFrame: editor event ")]
        activity = sorted([at for at, _, _ in lines] + [at for at, _, _, _ in calls])
        check_hang(activity, watcher.prompt_spans(), start, run_end, HANG_BOUND, problems)
        if watcher.late:
            problems.append(f"{watcher.late} prompts stood on screen without their PromptShown announcement")
        check_faults_exercised(sim.fault_counts, problems)
        foreign_handled = [l for _, _, l in lines if "foreign" in l] + [raw for _, _, _, raw in calls if "foreign" in raw]
        if foreign_handled:
            problems.append(f"a signal from a foreign connection was handled: {foreign_handled[0]!r}")

        # Handled during the run: every event up to the last one seen handled by the run's end,
        # less those dropped before it.
        seen_by_end = [s for s, hits in seen.items() if min(at for _, at in hits) <= run_end]
        handled_in_run = (max(seen_by_end) if seen_by_end else 0) - sum(1 for at in drops if at <= run_end)
        run_seconds = run_end - start

        samples = memory.samples
        half = [p for p in samples if p[0] >= start + run_seconds / 2 and p[0] <= run_end]
        rss_growth = slope(half) * 3600 / 1024  # MB per hour
        log_half = [(t, b / 1024) for t, b in watcher.log_bytes if start + run_seconds / 2 <= t <= run_end]
        log_growth = slope(log_half) * 3600 / 1024
        excess = rss_growth - log_growth
        half_hours = (run_seconds / 2) / 3600
        if (len(half) >= 10 and run_seconds / 2 >= LEAK_MIN_HALF_SECONDS and excess > LEAK_BOUND_MB_PER_HOUR
                and excess * half_hours > LEAK_FLOOR_MB):
            problems.append(f"memory grows by {excess:.1f} MB/h beyond what the log needs")

        attaches = sum(1 for _, _, l in lines if log_text(l) == "CDebugger::Init: KsxAttach: result=0")
        lost_links = sum(1 for _, name, _, _ in calls if name == "DebuggingStopped")
        # A restart or a silent spell is survived when Pontiva's calls reach KESTRIX again afterwards.
        served = {inc for inc, at in sim.call_times if at <= run_end}
        restarts_survived = sum(1 for inc in range(2, restarts + 2) if inc in served)
        spells_survived = sum(1 for inc, end_at in spells
                              if any(i == inc and end_at < at <= run_end for i, at in sim.call_times)
                              or inc + 1 in served)
        if restarts_survived < restarts or spells_survived < len(spells):
            problems.append(f"Pontiva did not come back after {restarts - restarts_survived} restarts and "
                            f"{len(spells) - spells_survived} silent spells of KESTRIX")
        # A call that Pontiva gave up on shows as a reply followed by its next request only after
        # the 5 s reply wait (it has work all through the run, so it never pauses by itself).
        timed_out = sum(1 for (i1, t1, k1), (i2, t2, k2) in zip(sim.exchanges, sim.exchanges[1:])
                        if k1 == "reply" and k2 == "request" and i1 == i2 and t2 - t1 >= 4.5 and t2 <= run_end)
        run_calls = sum(1 for _, at in sim.call_times if at <= run_end)
        figures = [
            ("run", f"{run_seconds:.0f} s, seed {args.seed}; queued events handled {drained:.1f} s after the faults stopped"),
            ("events fired", f"{events.seq} ({events.seq / max(run_seconds, 1):.1f}/s; "
                             f"{len(events.fired)} kinds), foreign or malformed signals {events.foreign}"),
            ("events handled", f"{handled_in_run} by the end of the run ({handled_in_run / max(run_seconds, 1):.1f}/s), "
                               f"{events.seq - dropped} in all; {dropped} dropped (queries) or refused by the lane "
                               f"and reported in the log; repeated {len(repeated)}, out of order {out_of_order}"),
            ("KESTRIX", f"{sim.incarnations} runs ({restarts} restarts), {silences} silent spells of {SILENT_SPELL:.0f} s, "
                        f"{sim.connects} connection requests"),
            ("reconnections", f"came back after {restarts_survived} of {restarts} restarts and {spells_survived} of "
                              f"{len(spells)} silent spells; {attaches} sessions opened, "
                              f"editor told DebuggingStopped {lost_links} times"),
            ("remote calls", f"{sim.calls} answered by KESTRIX; status " +
                             ", ".join(f"{k}: {v}" for k, v in sorted(sim.statuses.items())) +
                             f"; busy replies {sim.busy}; asked again (stale toggle, lost packet) {sim.repeats}"),
            ("faults", ", ".join(f"{name} {sim.fault_counts[name]}" for name, _ in TRACE_FAULTS)),
            ("failed calls", f"{sim.dropped} reply packets lost and {sim.reordered} replies reordered on the way; "
                             f"{timed_out} of the {run_calls} calls of the run ended in Pontiva's 5 s reply wait "
                             f"({100.0 * timed_out / max(run_calls, 1):.0f}%), besides those KESTRIX never saw "
                             f"while silent or restarting; the session came back after each"),
            ("prompts", ", ".join(f"{k!r}: {v}" for k, v in watcher.prompts.most_common()) or "none"),
            ("answers", ", ".join(f"{k}: {v}" for k, v in sorted(watcher.answers.items())) or "none"),
            ("memory", f"peak (VmHWM) {memory.hwm / 1024:.1f} MB; RSS growth over the second half "
                       f"{rss_growth:+.1f} MB/h, of which the log {log_growth:+.1f} MB/h, rest {excess:+.1f} MB/h"),
            ("log", f"{len(lines)} lines streamed, {len(bus_lines)} in LogLines at the end"),
            ("final state", f"editor told {told[0]} {told[1] or ''}, KESTRIX {kestrix_state[0]} {kestrix_state[1] or ''}"),
        ]
    except SoakFailure as failure:
        problems.append(str(failure))
    finally:
        children.stop_all()
        shutil.rmtree(home, ignore_errors=True)
        if args.keep:
            keep(args.keep, locals())

    for name, value in figures:
        print(f"  {name + ':':16} {value}", flush=True)
    if problems:
        for p in problems:
            log("FAILED: " + p)
        return 1
    log("passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", nargs="?", type=float, default=300.0)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", metavar="DIR", help="write the log, the editor's calls and KESTRIX's trace here")
    parser.add_argument("--check-arguments", action="store_true", help="only check the arguments (scripts/soak "
                        "does, before it builds anything)")
    args = parser.parse_args()
    if not args.seconds >= SHORTEST_RUN:
        print(f"soak: a run of {args.seconds:g} s is too short: the shortest run is {SHORTEST_RUN:.0f} s, "
              f"in which each of the {len(TURN_FAULTS)} reply faults that take turns ({', '.join(TURN_FAULTS)}) has "
              f"a whole {RESTART_EVERY:.0f} s turn to bite", file=sys.stderr)
        return 64
    if args.check_arguments:
        return 0
    if args.seed is None:
        args.seed = random.randrange(1 << 30)

    def stop(signum, _frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        return run(args)
    except KeyboardInterrupt:
        log("interrupted")
        return 130


if __name__ == "__main__":
    sys.exit(main())
