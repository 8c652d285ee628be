"""The soak's length: a run too short for every fault to bite is refused before anything starts."""

import os
import random
import re
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing of the test lands beside the scripts
sys.path.insert(0, str(ROOT / "scripts"))
import soak  # noqa: E402


def check(*args):
    return subprocess.run([sys.executable, str(ROOT / "scripts" / "soak.py"), "--check-arguments", *args],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))


class SoakLength(unittest.TestCase):
    def test_the_shortest_run_gives_each_fault_that_takes_turns_a_whole_turn(self):
        self.assertEqual(soak.SHORTEST_RUN, len(soak.TURN_FAULTS) * soak.RESTART_EVERY)
        faults = soak.Simulator.__new__(soak.Simulator)
        faults.random, faults.faults_started = random.Random(1), 0
        turns = [next(f.split(",")[0].split("=")[0] for f in faults.faults()[3:]) for _ in soak.TURN_FAULTS]
        self.assertEqual(sorted(turns), sorted(soak.TURN_FAULTS))

    def test_shorter_runs_are_refused_with_the_shortest_and_longer_ones_pass(self):
        shortest = f"{soak.SHORTEST_RUN:.0f}"
        for seconds, refused in (("0", True), ("60", True), (str(soak.SHORTEST_RUN - 0.5), True), ("-5", True),
                                 ("nan", True), (shortest, False), ("150", False)):
            with self.subTest(seconds):
                result = check(seconds)
                self.assertEqual(result.returncode, 64 if refused else 0, result.stderr)
                if refused:
                    self.assertIn(f"the shortest run is {shortest} s", result.stderr)

    def test_the_script_refuses_before_it_installs_or_builds(self):
        result = subprocess.run(["bash", str(ROOT / "scripts" / "soak"), "60"], capture_output=True, text=True,
                                timeout=60, env={"PATH": "/usr/bin:/bin", "PONTIVA_SOAK_BUILD_DIR": "/nonexistent",
                                                              "PYTHONDONTWRITEBYTECODE": "1"})
        self.assertEqual(result.returncode, 64, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^soak: a run of 60 s is too short")

    def test_ci_soaks_at_least_the_shortest_run(self):
        lengths = re.findall(r"scripts/soak (\S+)", (ROOT / ".ci" / "run").read_text())
        self.assertTrue(lengths)
        for seconds in lengths:
            self.assertEqual(check(seconds).returncode, 0, seconds)


if __name__ == "__main__":
    unittest.main()
