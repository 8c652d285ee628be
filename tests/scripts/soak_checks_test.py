"""The soak run's checks (scripts/soak_checks.py) on recorded streams: a clean stream passes, and
a stream that holds one fault (an event lost, repeated or out of order, a log number lost, a hang,
a wrong final state, a fault that never bit) fails the check that is there to find it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import soak_checks as sc  # noqa: E402


def log(number, text, at=None):
    """One streamed log line: (time, number, line)."""
    return (float(number) if at is None else at, number, f"({number}) 18.12.26 21:00:00   {text}")


def call(at, raw):
    """One call the editor received: (time, name, args, raw)."""
    name, _, rest = raw.partition(" ")
    args = []
    if name == "ShowStopLocation":
        file, line = rest.rsplit(" ", 1)
        args = [file.strip('"'), int(line)]
    return (at, name, args, raw)


BREAKPOINT = "CDebugger::AddBreakpoint : Filename: 'C:\\soak\\e{}\\motor.c'"
VALUE = "print v.value(v{})"
WATCH = 'CDebugger::AddWatchVariable: "w{}"'

# A clean run: four tagged events handled in order, one query dropped and reported.
TAGGED = {1: ("breakpoint", "AddBreakpoint"), 2: ("value", "GetValue"), 3: ("text", "TextRequestA"),
          4: ("watch", "AddWatchVariable"), 5: ("value", "GetValue")}
CLEAN_LOG = [log(1, BREAKPOINT.format(1)), log(2, VALUE.format(2)),
             log(3, "CMainFrame: editor event GetValue dropped: 32 queries were waiting for KESTRIX"),
             log(4, WATCH.format(4))]
CLEAN_CALLS = [call(2.5, 'ConfirmTextRequestA "t3" 1')]


def event_problems(tagged, lines, calls):
    problems = []
    sc.check_events(tagged, lines, calls, problems)
    return problems


class EventChecks(unittest.TestCase):
    def test_streams(self):
        cases = [
            ("clean", TAGGED, CLEAN_LOG, CLEAN_CALLS, None),
            ("a state-changing event lost", TAGGED, [l for l in CLEAN_LOG if "AddWatch" not in l[2]], CLEAN_CALLS,
             "1 AddWatchVariable events never handled (e.g. #4), but 0 reported dropped or refused"),
            ("a query lost beyond the drops reported",
             {**TAGGED, 6: ("value", "GetValue")}, CLEAN_LOG, CLEAN_CALLS,
             "2 GetValue events never handled (e.g. #5), but 1 reported dropped or refused"),
            ("a drop of another event does not count", TAGGED,
             [l if "dropped" not in l[2] else log(3, "CMainFrame: editor event RequestB dropped: 32 queries")
              for l in CLEAN_LOG], CLEAN_CALLS, "1 GetValue events never handled"),
            ("a refusal accounts for a state change",
             {**TAGGED, 6: ("breakpoint", "AddBreakpoint")},
             CLEAN_LOG + [log(5, "CMainFrame: editor event AddBreakpoint refused: 4096 events that change the state")],
             CLEAN_CALLS, None),
            ("an event handled twice", TAGGED, CLEAN_LOG + [log(5, BREAKPOINT.format(1))], CLEAN_CALLS,
             "handled twice (e.g. #1)"),
            ("events out of order", TAGGED, [CLEAN_LOG[1], CLEAN_LOG[0]] + CLEAN_LOG[2:], CLEAN_CALLS,
             "1 editor events handled out of order"),
            ("a text request lost", TAGGED, CLEAN_LOG, [], "1 TextRequestA events never handled (e.g. #3)"),
        ]
        for name, tagged, lines, calls, expected in cases:
            with self.subTest(name):
                problems = event_problems(tagged, lines, calls)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)


class NumberChecks(unittest.TestCase):
    def test_streams(self):
        cases = [
            ("clean", [1, 2, 3, 4], None),
            ("a number lost", [1, 2, 4], "line number 4 where 3 was due"),
            ("a number repeated", [1, 2, 2, 3], "line number 2 where 3 was due"),
            ("numbers reordered", [1, 3, 2], "line number 3 where 2 was due"),
            ("a line without its number", [1, None], "a line without its number"),
            ("not from one", [2, 3], "line number 2 where 1 was due"),
        ]
        for name, numbers, expected in cases:
            with self.subTest(name):
                problems = []
                sc.check_numbers(numbers, "stream", problems)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(problems, [f"stream: {expected}"])


class HangChecks(unittest.TestCase):
    def test_streams(self):
        activity = [float(t) for t in range(0, 100, 5)]
        cases = [
            ("steady", activity, [], None),
            ("a hang", [t for t in activity if not 40 <= t <= 80], [], "quiet for 50 s from 35 s"),
            ("a prompt standing covers the quiet", [t for t in activity if not 40 <= t <= 80], [(36.0, 84.0)], None),
            ("a prompt answered early does not cover the rest", [t for t in activity if not 40 <= t <= 80],
             [(36.0, 40.0)], "quiet for 46 s from 35 s"),
            ("a prompt that still stands", [t for t in activity if t < 40], [(36.0, None)], None),
            ("quiet up to the end", [t for t in activity if t < 40], [], "quiet for 64 s from 35 s"),
        ]
        for name, times, prompts, expected in cases:
            with self.subTest(name):
                problems = []
                sc.check_hang(times, prompts, 0.0, 99.0, 30.0, problems)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])


class StateChecks(unittest.TestCase):
    def test_told_against_kestrix(self):
        halted = ("halted", ("motor.c", 55))
        cases = [
            ("halted where KESTRIX stopped", halted, halted, True),
            ("halted at another line", ("halted", ("motor.c", 56)), halted, False),
            ("running while KESTRIX stopped", ("running", ("motor.c", 55)), halted, False),
            ("running", ("running", None), ("running", None), True),
            ("halted while KESTRIX runs", halted, ("running", None), False),
            ("told nothing, KESTRIX running", (None, None), ("running", None), False),
            ("down", (None, None), ("down", None), True),
        ]
        for name, told, kestrix, ok in cases:
            with self.subTest(name):
                problems = []
                sc.check_state(told, kestrix, "end", problems)
                self.assertEqual(problems == [], ok, problems)

    def test_what_the_editor_was_told_last(self):
        calls = [call(1.0, "TargetRunning"), call(2.0, "TargetHalted"), call(2.1, 'ShowStopLocation "motor.c" 55'),
                 call(5.0, "TargetRunning")]
        self.assertEqual(sc.final_editor_state(calls, 3.0), ("halted", ("motor.c", 55)))
        self.assertEqual(sc.final_editor_state(calls, 6.0)[0], "running")

    def test_kestrix_state_as_it_last_answered(self):
        trace = ["read state -> 3", "read state -> 2", "read pc -> 0x000200dc",
                 "source of 0x000200dc -> motor.c:55", "read state -> 2", "read state -> 2"]
        self.assertEqual(sc.kestrix_state_from_trace(trace), ("halted", ("motor.c", 55)))
        self.assertEqual(sc.kestrix_state_from_trace(trace + ["read state -> 3"]), ("running", None))
        self.assertEqual(sc.kestrix_state_from_trace(trace + ["read state -> 0"])[0], "down")


class FaultChecks(unittest.TestCase):
    def test_every_named_fault_must_bite(self):
        every = {name: 1 for name, _ in sc.TRACE_FAULTS}
        problems = []
        sc.check_faults_exercised(every, problems)
        self.assertEqual(problems, [])
        for name, _ in sc.TRACE_FAULTS:
            with self.subTest(name):
                problems = []
                sc.check_faults_exercised({**every, name: 0}, problems)
                self.assertEqual(problems, [f"faults that never bit: {name}"])


if __name__ == "__main__":
    unittest.main()
