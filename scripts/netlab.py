#!/usr/bin/env python3
"""Network lab scenarios: Pontiva and a stand-in editor on one host, kestrix-sim on another.

Runs inside the lab that scripts/netlab builds: this process, pontiva, ec-standin and the session
bus live in the editor's network namespace; kestrix-sim is started in KESTRIX's namespace with
`ip netns exec`. Scenarios:

  session  a scripted editor session for a given time over the lossy, delayed link: every request
           must be handled, the editor must never hear DebuggingStopped, and at the end the editor's
           last word must match KESTRIX's own state
  restart  KESTRIX restarted in the middle of a session: the editor hears DebuggingStopped, Pontiva
           connects and attaches again, and later requests are handled
  pool     a pool of a host that does not answer and the live one: Pontiva logs the first node's
           failure and connects to the second

The session is closed-loop, as a user works: each request is followed by a marker
(TextRequestA), and the next request goes out when the marker has come back. Prints its figures
and exits 1 when a check failed. Standard library only; shares its process helpers with the soak.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402  (Children, Editor, PontivaWatcher, helpers)
import soak_checks  # noqa: E402  (the lane's drop and refusal lines)

now = soak.now
MARKER_LIMIT = 60.0  # a request and its marker must be handled within this
RESTART_SETTLE = 60.0  # after a KESTRIX restart, Pontiva must be back within this


def log(text):
    print(f"netlab: {text}", flush=True)


class Failure(Exception):
    pass


class Lab:
    """The lab's names and addresses, as scripts/netlab passes them."""

    def __init__(self, args):
        self.kestrix_ns = args.kestrix_ns
        self.kestrix_addr = args.kestrix_addr
        self.silent_addr = args.silent_addr
        self.work = args.work
        self.build = os.path.abspath(args.build_dir)
        self.binaries = {
            "sim": os.path.join(self.build, "sim", "kestrix-sim"),
            "standin": os.path.join(self.build, "tools", "ec-standin", "ec-standin"),
            "pontiva": os.path.join(self.build, "app", "pontiva"),
            "ksx": os.path.join(self.build, "tools", "ksx", "ksx"),
        }

    def loss(self, on):
        """Turns the drop rules of both hosts on or off (scripts/netlab made them)."""
        for prefix in (["ip", "netns", "exec", self.kestrix_ns], []):
            subprocess.run(prefix + ["nft", "delete", "table", "inet", "netlab"], capture_output=True)
            if on:
                subprocess.run(prefix + ["nft", "-f", os.path.join(self.work, "loss.nft")], check=True)


class Kestrix(soak.Simulator):
    """kestrix-sim on KESTRIX's host, bound to its own address; each run traced and recorded."""

    def __init__(self, children, lab):
        super().__init__(children, lab.binaries["sim"], 1)
        self.lab = lab

    def start(self, faults=()):
        pcap = os.path.join(self.lab.work, f"kestrix-{self.incarnations + 1}.pcap")
        argv = ["ip", "netns", "exec", self.lab.kestrix_ns, self.binary, "--bind", self.lab.kestrix_addr,
                "--port", str(self.port), "--trace", "--pcap", pcap]
        for f in faults:
            argv += ["--fault", f]
        proc = self.children.start("kestrix-sim", argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   errors="replace")
        first = proc.stdout.readline().strip()
        m = re.search(r"listening on [\d.]+:(\d+)$", first)
        if not m:
            raise Failure(f"kestrix-sim did not start: {first!r} {proc.stderr.read()[-500:]!r}")
        self.port = int(m.group(1))
        with self.lock:
            self.proc = proc
            self.incarnations += 1
        threading.Thread(target=self._read_trace, args=(proc,), daemon=True).start()
        threading.Thread(target=proc.stdout.read, daemon=True).start()


class Session:
    """Pontiva, the stand-in editor and the watcher of Pontiva's bus, for one scenario."""

    def __init__(self, lab, children, kestrix, node):
        self.lab = lab
        self.children = children
        self.editor = soak.Editor(children, lab.binaries["standin"])
        if not self.editor.ready.wait(20):
            raise Failure("ec-standin did not take its bus name: " + "; ".join(self.editor.errors[-3:]))
        self.watcher = soak.PontivaWatcher(children, 1)
        time.sleep(0.3)  # the monitor is listening before the first line
        home = os.path.join(lab.work, "home")
        os.makedirs(home, mode=0o700, exist_ok=True)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                   XDG_RUNTIME_DIR=home, PONTIVA_LINK_TRACE=os.path.join(lab.work, "pontiva.pcap"))
        self.pontiva = children.start("pontiva", [lab.binaries["pontiva"], f"-ksxn{node}", f"-ksxp{kestrix.port}"],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                      errors="replace")
        self.errors = []
        threading.Thread(target=lambda: [self.errors.append(l.rstrip()) for l in self.pontiva.stderr],
                         daemon=True).start()
        self.seq = 0
        self.started = now()

    def alive(self):
        code = self.pontiva.poll()
        if code is not None:
            raise Failure(f"pontiva ended with status {code}: " + " | ".join(self.errors[-5:]))

    def log_texts(self):
        return [soak.log_text(text) for _, _, text in self.watcher.snapshot()[0]]

    def wait_log(self, pattern, limit, after=0):
        """The first log text at index >= after that matches, waiting up to `limit` seconds."""
        deadline = now() + limit
        regex = re.compile(pattern)
        while now() < deadline:
            self.alive()
            texts = self.log_texts()
            for i in range(after, len(texts)):
                if regex.search(texts[i]):
                    return i
            time.sleep(0.1)
        return None

    def calls(self, name):
        return [c for c in self.editor.snapshot()[0] if c[1] == name]

    def request(self, line, limit=MARKER_LIMIT):
        """Fires one editor request and its marker; the time until the marker came back, or None."""
        self.seq += 1
        marker = f"t{self.seq}"
        fired = now()
        self.editor.fire(line.replace("{n}", str(self.seq)))
        self.editor.fire(f'TextRequestA "{marker}"')
        confirm = f'ConfirmTextRequestA "{marker}" 1'
        while now() - fired < limit:
            self.alive()
            calls, _ = self.editor.snapshot()
            if any(raw == confirm for _, _, _, raw in reversed(calls)):
                return now() - fired
            time.sleep(0.02)
        return None

    def stop(self):
        self.pontiva.send_signal(signal.SIGTERM)
        try:
            return self.pontiva.wait(30)
        except subprocess.TimeoutExpired:
            return None


# One round of a user's work; "{n}" is the request's number, so the log shows which was handled.
ROUND = [
    ("breakpoint", r'AddBreakpoint "C:\\lab\\e{n}\\motor.c" 55', r"CDebugger::AddBreakpoint : Filename: 'C:\\lab\\e(\d+)\\"),
    ("value", 'GetValue "v{n}"', r"print v\.value\(v(\d+)\)$"),
    ("watch", 'AddWatchVariable "w{n}"', r'CDebugger::AddWatchVariable: "w(\d+)"$'),
    ("run", "Restart", None),
    ("break", "Break", None),
    ("step", "StepOver", None),
    ("step", "StepInto", None),
    ("step", "StepOut", None),
    ("watch", 'RemoveWatchVariable "w{n}"', r'CDebugger::RemoveWatchVariable: "w(\d+)"$'),
    ("breakpoint", r'RemoveBreakpoint "C:\\lab\\e{n}\\motor.c" 55',
     r"CDebugger::RemoveBreakpoint : Filename: 'C:\\lab\\e(\d+)\\"),
    ("value", 'GetValue "counter"', None),
]


def run_requests(session, seconds, figures, problems):
    """Closed-loop requests for `seconds`; returns the number handled."""
    handled = 0
    tagged = {}
    times = []
    end = now() + seconds
    last_report = now()
    i = 0
    while now() < end:
        kind, line, tag = ROUND[i % len(ROUND)]
        i += 1
        took = session.request(line)
        if took is None:
            problems.append(f"request {session.seq} ({line.replace('{n}', str(session.seq))}) not handled within "
                            f"{MARKER_LIMIT:.0f} s")
            return handled
        handled += 1
        times.append(took)
        if tag:
            tagged[session.seq] = re.compile(tag)
        if now() - last_report >= 60:
            log(f"{handled} requests handled")
            last_report = now()
    texts = session.log_texts()
    seen = set()
    for text in texts:
        for seq, pattern in tagged.items():
            m = pattern.search(text)
            if m and int(m.group(1)) == seq:
                seen.add(seq)
    missing = sorted(set(tagged) - seen)
    if missing:
        problems.append(f"{len(missing)} requests without their log line (e.g. #{missing[0]})")
    dropped = [t for t in texts if soak_checks.DROPPED.match(t) or soak_checks.REFUSED.match(t)]
    if dropped:
        problems.append(f"editor events dropped: {dropped[0]}")
    times.sort()
    if times:
        figures["request time"] = (f"median {1000 * times[len(times) // 2]:.0f} ms, "
                                   f"slowest {1000 * times[-1]:.0f} ms (request and its marker)")
    return handled


def kestrix_state(lab, port):
    ksx = lab.binaries["ksx"]
    base = [ksx, "--node", lab.kestrix_addr, "--port", str(port)]
    out = subprocess.run(base + ["state", "pc"], capture_output=True, text=True, timeout=60)
    state = re.search(r"state: result=0 state=(\d+)", out.stdout)
    pc = re.search(r"pc: result=0 pc=(0x[0-9a-f]+)", out.stdout)
    if not state:
        raise Failure(f"cannot read KESTRIX's state: {out.stdout!r} {out.stderr!r}")
    location = None
    if pc and state.group(1) == "2":
        src = subprocess.run(base + ["source", pc.group(1)], capture_output=True, text=True, timeout=60)
        m = re.search(r'source: result=0 line=(\d+) file="(.*)"', src.stdout)
        if m:
            location = (m.group(2), int(m.group(1)))
    return {"0": "down", "2": "halted", "3": "running"}.get(state.group(1), "state " + state.group(1)), location


def timed_out_calls(kestrix, since, until):
    """Calls Pontiva gave up on: a reply followed by the next request only after the 5 s wait (the
    follower asks every 500 ms, so Pontiva never pauses that long by itself)."""
    ex = [e for e in kestrix.exchanges if since <= e[1] <= until]
    return sum(1 for (i1, t1, k1), (i2, t2, k2) in zip(ex, ex[1:])
               if k1 == "reply" and k2 == "request" and i1 == i2 and t2 - t1 >= 4.5)


# The session's KESTRIX is one of the peers the protocol allows that a simulator would not be by
# itself: it answers from another port, moves its numbering at every sync and holds one reply past
# Pontiva's 5 s wait (answering what comes meanwhile behind it).
SESSION_PEER = ["other-port", "renumber=100", "late=7000,calls=1,after=40"]


def scenario_session(lab, children, args, figures, problems):
    kestrix = Kestrix(children, lab)
    kestrix.start(SESSION_PEER)
    session = Session(lab, children, kestrix, lab.kestrix_addr)
    if session.wait_log(r"^CDebugger::Init: KsxAttach: result=0$", 60) is None:
        raise Failure("pontiva did not attach to KESTRIX within 60 s")
    lab.loss(True)
    session.request("StartDebugging")
    start = now()
    handled = run_requests(session, args.seconds, figures, problems)
    run_end = now()
    run_seconds = run_end - start
    stopped = len(session.calls("DebuggingStopped"))
    calls_run = sum(1 for _, at in kestrix.call_times if start <= at <= run_end)
    timed_out = timed_out_calls(kestrix, start, run_end)
    connects = kestrix.connects

    # The end: the loss stops, the follower settles, and the editor's last word is KESTRIX's state.
    lab.loss(False)
    session.request("Break")
    quiet_since = now()
    while now() - max(session.editor.snapshot()[1], session.watcher.snapshot()[1], quiet_since) < 3.0:
        session.alive()
        if now() - quiet_since > 60:
            problems.append("the follower did not settle")
            break
        time.sleep(0.2)
    told_until = now()
    code = session.stop()
    if code not in (0,):
        problems.append(f"pontiva ended with status {code} after SIGTERM")
    state = kestrix_state(lab, kestrix.port)
    told = soak.final_editor_state(session.editor.snapshot()[0], told_until)
    if state[0] == "halted":
        right = told == state
    elif state[0] == "running":
        right = told[0] == "running"
    else:
        right = True
    if not right:
        problems.append(f"the editor was told {told}, KESTRIX is {state}")
    if stopped:
        problems.append(f"the editor heard DebuggingStopped {stopped} times while KESTRIX kept running")
    resyncs = sum(1 for t in session.log_texts() if "synchronised again" in t or "synchronized again" in t)
    figures.update({
        "run": f"{run_seconds:.0f} s over the lossy link",
        "requests handled": f"{handled} ({handled / max(run_seconds, 1):.2f}/s), every one followed by its marker",
        "remote calls": f"{calls_run} answered by KESTRIX ({calls_run / max(run_seconds, 1):.1f}/s)",
        "5 s waits": f"{timed_out} calls ended in Pontiva's 5 s reply wait "
                     f"({100.0 * timed_out / max(calls_run, 1):.1f}% of calls); link synchronised again {resyncs} times",
        "sessions lost": f"{stopped} (DebuggingStopped heard), {connects - 1} connections beyond the first",
        "final state": f"editor told {told[0]} {told[1] or ''}, KESTRIX {state[0]} {state[1] or ''}",
        "peer": " ".join(SESSION_PEER) + f"; late replies sent {kestrix.fault_counts['late replies']}",
    })


def scenario_restart(lab, children, args, figures, problems):
    kestrix = Kestrix(children, lab)
    kestrix.start()
    session = Session(lab, children, kestrix, lab.kestrix_addr)
    if session.wait_log(r"^CDebugger::Init: KsxAttach: result=0$", 60) is None:
        raise Failure("pontiva did not attach to KESTRIX within 60 s")
    # Delay without loss: what is looked at is the restart alone.
    session.request("StartDebugging")
    run_requests(session, args.seconds / 2, figures, problems)
    before = len(session.log_texts())
    restarted = now()
    kestrix.restart([], 1.0)
    # Noticed: the editor hears DebuggingStopped; reconnected: a new attach, then requests work.
    deadline = now() + RESTART_SETTLE
    def stopped_since():
        return [c for c in session.calls("DebuggingStopped") if c[0] >= restarted]

    while not stopped_since() and now() < deadline:
        session.alive()
        time.sleep(0.1)
    stopped = stopped_since()
    if not stopped:
        problems.append(f"the restart was not noticed within {RESTART_SETTLE:.0f} s (no DebuggingStopped)")
    attach = session.wait_log(r"^CDebugger::Init: KsxAttach: result=0$", RESTART_SETTLE, before)
    if attach is None:
        problems.append(f"pontiva did not attach again within {RESTART_SETTLE:.0f} s of the restart")
    back = now() - restarted
    handled = run_requests(session, args.seconds / 2, figures, problems)
    served = sum(1 for inc, _ in kestrix.call_times if inc == 2)
    if served == 0:
        problems.append("the restarted KESTRIX served no call")
    session.stop()
    figures.update({
        "restart": f"noticed {stopped[0][0] - restarted:.1f} s after it" if stopped else "not noticed",
        "reconnected": f"attached again {back:.1f} s after the restart" if attach is not None else "no",
        "after it": f"{handled} requests handled, {served} calls served by the new KESTRIX",
    })


def scenario_pool(lab, children, args, figures, problems):
    kestrix = Kestrix(children, lab)
    kestrix.start()
    pool = f"{lab.silent_addr},{lab.kestrix_addr}"
    started = now()
    session = Session(lab, children, kestrix, pool)
    failure = session.wait_log(rf"^{re.escape(lab.silent_addr)}: KESTRIX \({re.escape(lab.silent_addr)}\) "
                               r"not responding$", 60)
    connected = session.wait_log(rf"^{re.escape(lab.kestrix_addr)}: connected\.$", 60)
    attach = session.wait_log(r"^CDebugger::Init: KsxAttach: result=0$", 60)
    if failure is None:
        problems.append("the silent node's failure is not in Pontiva's log")
    if connected is None or (failure is not None and connected < failure):
        problems.append("Pontiva did not log the connection to the second node after the first one's failure")
    if attach is None:
        problems.append("Pontiva did not attach through the second node")
    took = session.request('GetValue "counter"')
    if took is None:
        problems.append("a request after connecting through the pool was not handled")
    session.stop()
    figures.update({
        "pool": pool,
        "log": " | ".join(t for t in session.log_texts() if t.startswith(lab.silent_addr) or
                          t.startswith(lab.kestrix_addr)),
        "connected": f"attached {now() - started:.1f} s after start" if attach is not None else "no",
    })


SCENARIOS = {"session": scenario_session, "restart": scenario_restart, "pool": scenario_pool}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--kestrix-ns", required=True)
    parser.add_argument("--kestrix-addr", required=True)
    parser.add_argument("--silent-addr", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    lab = Lab(args)

    def stop(signum, _frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    children = soak.Children()
    figures, problems = {}, []
    log(f"scenario {args.scenario}")
    try:
        SCENARIOS[args.scenario](lab, children, args, figures, problems)
    except Failure as failure:
        problems.append(str(failure))
    except KeyboardInterrupt:
        problems.append("interrupted")
    finally:
        children.stop_all()
    for name, value in figures.items():
        print(f"  {name + ':':18} {value}", flush=True)
    for p in problems:
        log(f"FAILED ({args.scenario}): {p}")
    if not problems:
        log(f"{args.scenario} passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
