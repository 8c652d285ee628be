"""scripts/netlab against signals and the leftovers of a run that was killed.

Runs the real lab (root: namespaces, taps, nftables) with the build folder's programs: a run ends at
once on SIGINT or SIGTERM and says it was interrupted; after SIGKILL its namespaces, their processes
and its folder stay, and the next run removes them, and not what a run still alive holds.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "netlab"
BUILD = os.environ.get("PONTIVA_NETLAB_BUILD_DIR", "")
WAIT = 120.0  # generous: the lab is built on a loaded machine
SCENARIO_SECONDS = 3600  # far longer than any wait here: a run that ends did not end on its own


def wait_until(condition, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def namespaces(run):
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return sorted(n for n in re.findall(r"^(netlab-[ken]-\d+)", listing, re.M) if n.endswith(f"-{run}"))


def namespace_pids(run):
    pids = []
    for ns in namespaces(run):
        pids += subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split()
    return [int(p) for p in pids]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def default_signals():
    """As a user's shell starts the lab: a signal ignored on entry (a runner that started this test
    in the background ignores SIGINT) could not be trapped by the script."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


class Lab:
    """One run of scripts/netlab; its output collected as it comes."""

    def __init__(self, tmpdir):
        env = dict(os.environ, TMPDIR=tmpdir, PONTIVA_NETLAB_NO_BUILD="1", PONTIVA_NETLAB_BUILD_DIR=BUILD)
        self.process = subprocess.Popen(["bash", str(SCRIPT), "--seconds", str(SCENARIO_SECONDS), "session"],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=default_signals)
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.process.stdout), daemon=True)
        self.reader.start()

    @property
    def run(self):
        return self.process.pid

    def output(self):
        return "".join(self.lines)

    def wait_for_line(self, pattern):
        return wait_until(lambda: any(re.search(pattern, line) for line in self.lines) or self.process.poll() is not None) \
            and any(re.search(pattern, line) for line in self.lines)

    def wait_until_running(self):
        """Until the scenario runs and KESTRIX's host has its simulator."""
        assert self.wait_for_line(r"netlab: scenario session"), self.output()
        assert wait_until(lambda: len(namespace_pids(self.run)) >= 4 or self.process.poll() is not None), self.output()
        assert self.process.poll() is None, self.output()

    def finish(self, drain=True):
        """The exit status (None when it does not end); with `drain`, also the end of its output,
        which a killed run's orphans hold open until they are gone."""
        try:
            status = self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            status = None
        if drain:
            self.reader.join(timeout=WAIT)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.finish(drain=False)


def usable():
    if os.geteuid() != 0:
        return "needs root"
    if not BUILD or not Path(BUILD, "app", "pontiva").exists():
        return "needs PONTIVA_NETLAB_BUILD_DIR with the programs built"
    for tool in ("ip", "nft", "vde_switch", "wirefilter", "dbus-run-session"):
        if not shutil.which(tool):
            return f"needs {tool}"
    return None


@unittest.skipIf(usable(), usable())
class NetworkLab(unittest.TestCase):
    def setUp(self):
        self.tmpdir = tempfile.mkdtemp(prefix="netlab-test-")
        self.labs = []

    def tearDown(self):
        for lab in self.labs:
            lab.stop()
        for lab in self.labs:  # a killed run's leftovers, should a check have failed before its removal
            for pid in namespace_pids(lab.run):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            for ns in namespaces(lab.run):
                subprocess.run(["ip", "netns", "delete", ns], capture_output=True)
        for lab in self.labs:
            lab.reader.join(timeout=WAIT)
            if not lab.reader.is_alive():
                lab.process.stdout.close()
        shutil.rmtree(self.tmpdir, ignore_errors=True)

    def start(self):
        lab = Lab(self.tmpdir)
        self.labs.append(lab)
        return lab

    def folders(self, run):
        return [name for name in os.listdir(self.tmpdir) if name.startswith(f"netlab-{run}.")]

    def assert_all_gone(self, lab, pids):
        self.assertEqual(namespaces(lab.run), [], lab.output())
        self.assertEqual(self.folders(lab.run), [], lab.output())
        self.assertTrue(wait_until(lambda: not any(alive(p) for p in pids)),
                        [p for p in pids if alive(p)])

    def test_a_signal_ends_the_run_at_once_and_it_says_it_was_interrupted(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(sig).name):
                lab = self.start()
                lab.wait_until_running()
                pids = namespace_pids(lab.run)
                self.assertEqual(len(self.folders(lab.run)), 1)
                lab.process.send_signal(sig)
                self.assertEqual(lab.finish(), status, lab.output())
                self.assertIn(f"netlab: interrupted by {signal.Signals(sig).name}", lab.output())
                self.assertNotIn("passed", lab.output())
                self.assert_all_gone(lab, pids)

    def test_a_run_removes_what_a_killed_run_left_and_nothing_of_a_live_one(self):
        live = self.start()
        live.wait_until_running()
        killed = self.start()
        killed.wait_until_running()
        left = namespace_pids(killed.run)
        killed.process.send_signal(signal.SIGKILL)
        self.assertEqual(killed.finish(drain=False), -signal.SIGKILL)
        self.assertEqual(len(namespaces(killed.run)), 3)
        self.assertEqual(len(self.folders(killed.run)), 1)

        later = self.start()
        self.assertTrue(later.wait_for_line(rf"netlab: removed what run {killed.run} left: namespaces: 3, "
                                            r"processes: [1-9]\d*, folders: 1$"), later.output())
        self.assert_all_gone(killed, left)
        self.assertNotIn(f"run {live.run} left", later.output())
        self.assertEqual(len(namespaces(live.run)), 3)
        self.assertEqual(len(self.folders(live.run)), 1)
        self.assertIsNone(live.process.poll(), live.output())


if __name__ == "__main__":
    unittest.main()
