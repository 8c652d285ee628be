"""The soak run's checks, as functions of what the run recorded (log lines, the editor's calls,
the simulator's trace, prompts, memory samples), so that each of them can be tried on recorded
streams that hold the very fault it is there to find (tests/scripts/soak_checks_test.py).

Each check appends a sentence to `problems` for every fault it finds. Standard library only.
"""

import collections
import re

LOG_NUMBER = re.compile(r"^\((\d+)\) ")
# The lane logs each query it drops and each state-changing event it refuses, by name.
DROPPED = re.compile(r"^CMainFrame: editor event (\w+) dropped: ")
REFUSED = re.compile(r"^CMainFrame: editor event (\w+) refused: ")

# Where a tagged event shows that Pontiva handled it.
LOG_TAGS = [
    ("breakpoint", re.compile(r"CDebugger::\w+Breakpoint : Filename: 'C:\\soak\\e(\d+)\\")),
    ("value", re.compile(r"print v\.value\(v(\d+)\)$")),
    ("watch", re.compile(r'CDebugger::(?:Add|Remove)WatchVariable: "w(\d+)"$')),
    ("init", re.compile(r'CDebugger::Init: Modul: "m(\d+)"$')),
]
EDITOR_TAGS = [("text", re.compile(r'^ConfirmTextRequest[ABC] "t(\d+)" 1$'))]
MANDATORY_KINDS = {"breakpoint", "value", "watch", "text"}  # Init is refused without a trace after StopDebugging

# Faults the soak names, and how the simulator's trace shows that one bit.
TRACE_FAULTS = [
    ("lost reply packets", ", dropped by fault"),
    ("duplicated reply packets", ", duplicate"),
    ("reordered replies", ", reordered"),
    ("busy replies", "(busy"),
    ("replies with a stale toggle", "(reply with the previous toggle"),
    ("replies with a wrong message id", "(reply with a wrong message id"),
    ("late replies", ", held late"),
]


def log_text(line):
    """A log line without "(n) dd.mm.yy hh:mm:ss   "."""
    m = re.match(r"^\(\d+\) (?:\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d   |Invalid DateTime)", line)
    return line[m.end():] if m else line


def observed_tags(log_lines, editor_calls):
    """seq -> list of (kind, time) for every tagged event seen handled, and the number of tags
    that came before a smaller one in their own stream (the log, the editor's calls).
    log_lines: (time, number, line); editor_calls: (time, name, args, raw)."""
    seen = collections.defaultdict(list)
    out_of_order = 0
    streams = [((at, log_text(line)) for at, _, line in log_lines), ((at, raw) for at, _, _, raw in editor_calls)]
    for stream, patterns in zip(streams, (LOG_TAGS, EDITOR_TAGS)):
        highest = 0
        for at, text in stream:
            for kind, pattern in patterns:
                m = pattern.search(text)
                if m:
                    seq = int(m.group(1))
                    if seq < highest:
                        out_of_order += 1
                    highest = max(highest, seq)
                    seen[seq].append((kind, at))
    return seen, out_of_order


def check_numbers(numbers, what, problems):
    """Log numbers must run 1, 2, 3, ... without a gap, a repeat or a missing number."""
    expected = 1
    for n in numbers:
        if n is None:
            problems.append(f"{what}: a line without its number")
            return
        if n != expected:
            problems.append(f"{what}: line number {n} where {expected} was due")
            return
        expected += 1


def check_events(tagged, log_lines, editor_calls, problems):
    """Every tagged event of a mandatory kind was handled once, in firing order; one that was not
    handled must be accounted for by a log line of its own that names its event (a query dropped,
    a state-changing event refused). tagged: seq -> (kind, event name). Returns the number of
    events the log says were dropped or refused."""
    seen, out_of_order = observed_tags(log_lines, editor_calls)
    gone = collections.Counter()
    for _, _, line in log_lines:
        text = log_text(line)
        m = DROPPED.match(text) or REFUSED.match(text)
        if m:
            gone[m.group(1)] += 1
    lost = collections.Counter(name for seq, (kind, name) in tagged.items()
                               if kind in MANDATORY_KINDS and not seen.get(seq))
    for name, count in sorted(lost.items()):
        if count > gone[name]:
            example = min(seq for seq, (kind, n) in tagged.items()
                          if n == name and kind in MANDATORY_KINDS and not seen.get(seq))
            problems.append(f"{count} {name} events never handled (e.g. #{example}), "
                            f"but {gone[name]} reported dropped or refused")
    repeated = [s for s, hits in seen.items() if any(c > 1 for c in collections.Counter(k for k, _ in hits).values())]
    if repeated:
        problems.append(f"{len(repeated)} editor events handled twice (e.g. #{min(repeated)})")
    if out_of_order:
        problems.append(f"{out_of_order} editor events handled out of order")
    return sum(gone.values()), seen, repeated, out_of_order


def quiet_time(activity, prompts, since, until):
    """How long Pontiva was quiet between `since` (its last activity) and `until`, not counting the
    time a prompt was on screen (the program waits for the user then). prompts: (shown, answered)
    with answered None while it stands."""
    quiet = until - since
    for shown, answered in prompts:
        end = until if answered is None else answered
        overlap = min(end, until) - max(shown, since)
        if overlap > 0:
            quiet -= overlap
    return quiet


def check_hang(activity, prompts, start, end, bound, problems):
    """No stretch between `start` and `end` longer than `bound` without a log line or a call to the
    editor, prompts on screen aside. activity: sorted times."""
    times = [start] + [t for t in activity if start <= t <= end] + [end]
    for a, b in zip(times, times[1:]):
        quiet = quiet_time(activity, prompts, a, b)
        if quiet > bound:
            problems.append(f"pontiva was quiet for {quiet:.0f} s from {a - start:.0f} s into the run")
            return


def final_editor_state(calls, before):
    """The run state and stop location the editor was told last, before `before`."""
    state, location = None, None
    for at, name, args, _ in calls:
        if at > before:
            break
        if name == "TargetHalted":
            state = "halted"
        elif name == "TargetRunning":
            state = "running"
        elif name == "ShowStopLocation" and len(args) == 2:
            location = (args[0], args[1])
    return state, location


def check_state(told, kestrix, what, problems):
    """What the editor was told last (state, location) must be KESTRIX's state (state, location)."""
    if kestrix[0] == "halted":
        ok = told[0] == "halted" and told[1] == kestrix[1]
    elif kestrix[0] == "running":
        ok = told[0] == "running"
    else:
        ok = told[0] is None or kestrix[0] == "down"
    if not ok:
        problems.append(f"{what}: the editor was told {told}, the simulator is {kestrix}")


SOURCE = re.compile(r"source of 0x[0-9a-f]+ -> (.*):(\d+)$")
STATE = re.compile(r"read state -> (\d+)$")


def kestrix_state_from_trace(trace):
    """KESTRIX's state as it last answered it to Pontiva: the last "read state" and, when stopped,
    the last "source of" answer since the stop began. trace: the simulator's call summaries, in order."""
    state, location = None, None
    for summary in trace:
        m = STATE.search(summary)
        if m:
            new = {"0": "down", "1": "down", "2": "halted", "3": "running"}.get(m.group(1), "halted")
            if new != state:
                location = None  # a stop reads its location once, when it begins
            state = new
            continue
        m = SOURCE.search(summary)
        if m and state == "halted":
            location = (m.group(1), int(m.group(2)))
    return state, location


def check_faults_exercised(counts, problems):
    """Every fault the soak names bit at least once. counts: fault name -> times seen."""
    missing = [name for name, _ in TRACE_FAULTS if counts.get(name, 0) == 0]
    if missing:
        problems.append("faults that never bit: " + ", ".join(missing))


def slope(points):
    """Least-squares slope of (x, y) points; 0 for fewer than two."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    if sxx == 0:
        return 0.0
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx
