#!/usr/bin/env python3
"""pontiva.exe under Wine, read and driven through its window's test protocol: start-up, the command
line, registration, the menu's rules, the prompts, the log's format, closing in every state, and a
whole session with KESTRIX killed and back, against kestrix-sim.exe and ec-standin.exe over COM."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_window as ww  # noqa: E402

APP_ID = "{2079744D-1056-4593-899D-78167D3F0319}"
PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = ww.Prefix()


def tearDownModule():
    PREFIX.close()


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pontiva-window-test-")
        self.things = []

    def tearDown(self):
        for thing in reversed(self.things):
            if isinstance(thing, ww.Window):
                thing.kill()
            elif isinstance(thing, ww.Simulator):
                thing.stop()
            elif isinstance(thing, ww.Editor):
                thing.unregister()

    def simulator(self, port=0):
        sim = ww.Simulator(PREFIX, port)
        self.things.append(sim)
        return sim

    def editor(self, script="wait ConfirmStart 60000\n"):
        editor = ww.Editor(PREFIX, self.folder, script)
        self.things.append(editor)
        return editor

    def window(self, *args):
        window = ww.Window(PREFIX, list(args))
        self.things.append(window)
        return window

    def connected_window(self, *extra):
        sim = self.simulator()
        editor = self.editor()
        window = self.window("-ksxd", "-ksxn127.0.0.1", f"-ksxp{sim.port}", *extra)
        window.wait_for_window()
        window.wait_for_state(r"^Halted at main\.c:44$")
        return sim, editor, window


class StartUp(WindowCase):
    def test_the_window_comes_up_in_order(self):
        sim, editor, window = self.connected_window()
        status = window.status()
        self.assertEqual(status["title"], "Pontiva - EasyCODE to KESTRIX Communication Channel")
        self.assertEqual(status["show"], "normal")
        self.assertEqual(status["place"], "0 0 500 250")
        self.assertEqual(status["statusbar"], "shown")
        self.assertEqual(status["timer"], "on")
        # The panes in order: message, the session's state, caps lock, num lock, scroll lock.
        self.assertEqual(len(status["pane"]), 5)
        self.assertEqual(status["pane"][0], "Idle")
        self.assertEqual(status["pane"][1], "Halted at main.c:44")
        self.assertEqual((status["link"], status["target"], status["stop"]), ("Connected", "Halted", "main.c\t44"))
        # The editor's Init("") first, then the state report; the log's first step is the controller's Init.
        ww.wait_until("the state report", lambda: "ConfirmStart \"\"" in editor.calls())
        self.assertEqual(editor.calls()[0], 'Init ""')
        self.assertEqual(window.log_texts()[:3], ['CDebugger::Init: Modul: ""', "CDebugger::Init: KsxInit: result=0",
                                                  "CDebugger::Init: KsxAttach: result=0"])

    def test_the_log_is_numbered_from_one_and_time_stamped(self):
        sim, editor, window = self.connected_window()
        window.request("command 32780")  # the value of testVariable: more lines
        lines = ww.wait_until("the command's lines", lambda: len(window.log()) > 3 and window.log())
        for number, line in enumerate(lines, 1):
            match = ww.LOG_LINE.match(line)
            self.assertIsNotNone(match, line)
            self.assertEqual(int(match.group(1)), number, line)


class CommandLine(WindowCase):
    def test_show_states_of_the_command_line(self):
        sim = self.simulator()
        self.editor()
        for args, shown in [([], "minimized"), (["-ksxd"], "normal"), (["-KSXD"], "minimized"),
                            (["-ksxdanything"], "normal")]:
            with self.subTest(args=args):
                window = self.window("-ksxn127.0.0.1", f"-ksxp{sim.port}", *args)
                window.wait_for_window()
                self.assertEqual(window.status()["show"], shown)
                window.close()

    def registry_has(self, key):
        # reg says 0 for a key it found and 1 for one it did not; anything else is no answer.
        done = PREFIX.wine(["reg", "query", key])
        if done.returncode not in (0, 1):
            raise AssertionError(f"reg query {key} gave no answer (status {done.returncode}): {done.stderr!r}")
        return done.returncode == 0

    def test_registration_switches(self):
        app_key = "HKEY_CLASSES_ROOT\\AppID\\" + APP_ID
        exe_key = "HKEY_CLASSES_ROOT\\AppID\\VevazIdezov.EXE"
        self.addCleanup(self.unregister)
        done = PREFIX.wine([os.environ["PONTIVA_EXE"], "/regserver"])
        self.assertEqual(done.returncode, 0)
        self.assertTrue(self.registry_has(app_key))
        value = PREFIX.wine(["reg", "query", exe_key, "/v", "AppID"]).stdout
        self.assertIn(APP_ID, value)
        # Not last on the line: no script runs; the framework's parser deletes its profile, says so
        # in a box of its own, and start-up ends without a window.
        window = self.window("-UnregServer", "-ksxd")
        caption, text, buttons = window.wait_for_prompt()
        self.assertEqual((caption, buttons), ("Pontiva", "Ok"))
        self.assertIn("Systemregistrierungseinträge", text)
        self.assertEqual(window.one("window"), ["no"])
        window.request("answer Ok")
        self.assertEqual(window.process.wait(timeout=ww.DEADLINE), 0)
        self.assertTrue(self.registry_has(app_key))
        done = PREFIX.wine([os.environ["PONTIVA_EXE"], "-UnregServer"])
        self.assertEqual(done.returncode, 0)
        self.assertFalse(self.registry_has(app_key))
        self.assertFalse(self.registry_has(exe_key))
        self.assertTrue(self.registry_has("HKEY_CLASSES_ROOT\\AppID"))

    def unregister(self):
        PREFIX.wine([os.environ["PONTIVA_EXE"], "-UnregServer"])

    def test_registration_not_last_ends_without_a_window(self):
        self.unregister()  # the prefix may be shared with an earlier run
        done = PREFIX.wine([os.environ["PONTIVA_EXE"], "-RegServer", "-ksxd"])
        self.assertEqual(done.returncode, 0)
        self.assertFalse(self.registry_has("HKEY_CLASSES_ROOT\\AppID\\" + APP_ID))

    def test_embedding_runs_without_a_window(self):
        editor = self.editor()
        window = self.window("-Embedding")
        # Answered from the message loop: start-up is over, and it made no window.
        self.assertEqual(window.one("window"), ["no"])
        self.assertEqual(window.one("status"), ["error no window"])
        self.assertEqual(editor.calls(), [])


class Menu(WindowCase):
    def test_rules_follow_the_state(self):
        sim, editor, window = self.connected_window()
        ww.wait_until("the menu to follow", lambda: not window.menu()[32781][1])
        menu = window.menu()
        self.assertEqual(menu[32781], ("&Activate debug mode", False, False))
        self.assertEqual(menu[32782], ("&Deactivate debug mode", True, False))
        self.assertEqual(menu[59393], ("S&tatus line", True, True))
        self.assertEqual([text for text, _, _ in menu.values()],
                         ["&New\tStrg+N", "&Exit", "&Activate debug mode", "&Deactivate debug mode", "&Symbol line",
                          "S&tatus line", "About Pontiva..."])
        # Stopped: step into is not run, start is.
        self.assertEqual(window.one("command 32777"), ["refused"])
        self.assertEqual(window.one("command 1234"), ["unknown"])
        self.assertEqual(window.one("command 32772"), ["ran"])
        window.wait_for_state("running")
        self.assertEqual(window.one("command 32772"), ["refused"])  # start only while stopped
        self.assertEqual(window.one("command 32775"), ["ran"])  # break, while running
        window.wait_for_state("Halted")

    def test_status_line_hides_and_shows_the_bar(self):
        sim, editor, window = self.connected_window()
        self.assertEqual(window.one("command 59393"), ["ran"])
        ww.wait_until("the bar to go", lambda: window.status()["statusbar"] == "hidden")
        self.assertFalse(window.menu()[59393][2])
        window.request("command 59393")
        ww.wait_until("the bar to come back", lambda: window.status()["statusbar"] == "shown")

    def test_a_failing_command_puts_its_text_into_the_message_pane(self):
        sim, editor, window = self.connected_window()
        editor_calls_before = len(editor.calls())
        window.request("command 32774")  # stop debugging: the editor hears DebuggingStopped
        ww.wait_until("DebuggingStopped", lambda: "DebuggingStopped" in editor.calls()[editor_calls_before:])
        window.wait_for_state("Debugging stopped")
        # After StopDebugging the client refuses Init: "Activate debug mode" fails.
        ww.wait_until("the menu", lambda: window.menu()[32781][1])
        window.request("command 32781")
        ww.wait_until("the failure text", lambda: window.status()["message"] == "CMainFrame::OnInit(): Fehler bei Init!")


class Prompts(WindowCase):
    def test_editor_not_registered(self):
        sim = self.simulator()
        window = self.window("-ksxd", "-ksxn127.0.0.1", f"-ksxp{sim.port}")
        caption, text, buttons = window.wait_for_prompt()
        self.assertEqual((caption, buttons), ("Pontiva", "Ok"))
        self.assertTrue(text.endswith("hr==80040154"), text)
        self.assertEqual(window.one("window"), ["no"])  # the box comes before the window
        self.assertEqual(window.one("answer Retry"), ["none"])  # it has no such button
        self.assertEqual(window.one("answer Ok"), ["answered"])

    def test_kestrix_absent_asks_retry_or_cancel(self):
        sim = self.simulator()
        port = sim.port
        sim.stop()
        self.things.remove(sim)
        self.editor()
        window = self.window("-ksxd", "-ksxn127.0.0.1", f"-ksxp{port}")
        caption, text, buttons = window.wait_for_prompt()
        self.assertEqual((caption, buttons), ("Pontiva", "RetryCancel"))
        self.assertEqual(window.one("answer Cancel"), ["answered"])

        def answered_all():  # what follows a Cancel is a notice with OK
            prompt = window.prompt()
            if prompt is None:
                return True
            window.request("answer Ok" if prompt[2] == "Ok" else "answer Cancel")
            return False

        ww.wait_until("the boxes to go", answered_all)
        window.wait_for_window()
        self.assertTrue(any(p.endswith("\tRetryCancel") for p in window.one("prompts")))


class Closing(WindowCase):
    def assert_closes(self, window, editor, state):
        seconds = window.close()
        print(f"closing while {state}: {seconds:.2f} s", file=sys.stderr)
        self.assertEqual(window.process.returncode, 0)
        if editor is not None:
            ww.wait_until("DebuggingStopped", lambda: "DebuggingStopped" in editor.calls())

    def test_closing_in_every_state(self):
        sim, editor, window = self.connected_window()
        self.assert_closes(window, editor, "halted")

        sim, editor, window = self.connected_window()
        window.request("command 32772")
        window.wait_for_state("running")
        self.assert_closes(window, editor, "running")

        sim, editor, window = self.connected_window()
        sim.stop()
        self.things.remove(sim)
        window.wait_for_state("not responding|Connecting|Not connected")
        # The editor heard DebuggingStopped when KESTRIX went (once: each state is told only once).
        self.assert_closes(window, None, "KESTRIX gone")

        sim = self.simulator()
        port = sim.port
        sim.stop()
        self.things.remove(sim)
        editor = self.editor()
        window = self.window("-ksxd", "-ksxn127.0.0.1", f"-ksxp{port}")
        window.wait_for_prompt()
        self.assert_closes(window, None, "a box stands")


class WholeSession(WindowCase):
    def test_session_with_kestrix_killed_and_back(self):
        script = ("wait ConfirmStart 60000\nInit \"\"\nAddBreakpoint motor.c 55\nwait ConfirmAddBreakpoint\n"
                  "StartDebugging\nsleep 2000\nStepOver\nwait ConfirmStepOver\nGetValue counter\n"
                  "wait ShowValue\nwait DebuggingStopped 120000\nwait TargetHalted 120000\n")
        sim = self.simulator()
        editor = self.editor(script)
        window = self.window("-ksxd", "-ksxn127.0.0.1", f"-ksxp{sim.port}")
        window.wait_for_window()
        ww.wait_until("the value", lambda: any(c.startswith('ShowValue "counter"') for c in editor.calls()))
        calls = editor.calls()
        self.assertIn('ConfirmAddBreakpoint "motor.c" 55 1 1', calls)
        self.assertIn('ShowStopLocation "motor.c" 55', calls)
        self.assertTrue(any(re.match(r'^ConfirmStepOver "[^"]+" \d+$', c) for c in calls), calls)
        self.assertIn("b.s \\motor_c\\55", window.log_texts())
        # KESTRIX goes: the editor hears DebuggingStopped, Pontiva retries silently (no box).
        port = sim.port
        heard = len(editor.calls())
        sim.stop()
        self.things.remove(sim)
        ww.wait_until("DebuggingStopped", lambda: "DebuggingStopped" in editor.calls()[heard:])
        self.assertIsNone(window.prompt())
        # ... and comes back on the same port: the session is there again without a word.
        self.things.append(ww.Simulator(PREFIX, port))
        window.wait_for_state(r"^Halted at main\.c:44$")
        ww.wait_until("the new state report", lambda: "DebuggingStarted" in editor.calls()[heard:])
        self.assertIsNone(window.prompt())
        seconds = window.close()
        print(f"closing after the session: {seconds:.2f} s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
