#!/usr/bin/env python3
"""Screenshots of pontiva.exe in each state of a session, under a real X server (Xvfb) through Wine's
X11 driver: a box standing at start-up, halted, running, KESTRIX gone, debugging stopped. Each is
saved to SCREENSHOT_DIR for a reader to look at (every pane whole, the log readable); the test
checks that each was taken and shows the state it is named for."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_window as ww  # noqa: E402


class Screenshots(unittest.TestCase):
    def test_each_state(self):
        out = os.environ.get("SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="pontiva-screenshots-")
        os.makedirs(out, exist_ok=True)
        prefix = ww.Prefix(graphics="x11", display=os.environ["DISPLAY"])
        things = []
        try:
            def shot(window, name, state):
                path = os.path.join(out, f"window-{name}.png")
                if os.path.exists(path):
                    os.remove(path)
                self.assertEqual(window.one(f"screenshot {ww.windows_path(path)}"), ["saved"])
                self.assertGreater(os.path.getsize(path), 1000)
                print(f"{name}: {state} -> {path}", file=sys.stderr)

            sim = ww.Simulator(prefix)
            port = sim.port
            sim.stop()
            folder = tempfile.mkdtemp(prefix="pontiva-screenshots-editor-")
            editor = ww.Editor(prefix, folder, "wait ConfirmStart 120000\n")
            things.append(editor)
            window = ww.Window(prefix, ["-ksxd", "-ksxn127.0.0.1", f"-ksxp{port}"])
            things.append(window)
            window.wait_for_prompt()
            window.wait_for_window()
            shot(window, "box", window.status()["state"])
            window.close()  # the close request answers the box, and the program ends in order
            self.assertEqual(window.process.returncode, 0)

            sim = ww.Simulator(prefix)
            things.append(sim)
            window = ww.Window(prefix, ["-ksxd", "-ksxn127.0.0.1", f"-ksxp{sim.port}"])
            things.append(window)
            window.wait_for_window()
            window.wait_for_state("Halted at main.c:44")
            shot(window, "halted", "Halted at main.c:44")
            window.request("command 32772")
            window.wait_for_state("running")
            shot(window, "running", "Connected - running")
            sim.stop()
            things.remove(sim)
            state = window.wait_for_state("not responding|Connecting|Not connected") and window.status()["state"]
            shot(window, "kestrix-gone", state)
            sim = ww.Simulator(prefix, sim.port)
            things.append(sim)
            window.wait_for_state("Halted|running")
            window.request("command 32774")
            window.wait_for_state("Debugging stopped")
            shot(window, "stopped", "Debugging stopped")
        finally:
            for thing in reversed(things):
                if isinstance(thing, ww.Window):
                    thing.kill()
                elif isinstance(thing, ww.Simulator):
                    thing.stop()
                elif isinstance(thing, ww.Editor):
                    thing.unregister()
            prefix.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
