"""Running pontiva.exe under Wine for the tests, and reading its window through the test protocol
(pontiva-window.exe): a Wine prefix of the run's own, kestrix-sim.exe on a free loopback port,
ec-standin.exe registered as the editor's local server, and waits for what the window shows.

Wine is WINELOADER and WINESERVER when set, else wine and wineserver. The programs come from the
environment: PONTIVA_EXE, PONTIVA_WINDOW_EXE, EC_STANDIN_EXE,
KESTRIX_SIM_EXE (paths on this system; the simulator may also be the Linux one). WINEPREFIX, when set, is a prefix made for the test run;
otherwise one is made here and taken down at the end.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

DEADLINE = 60  # seconds: generous, CI may run on two busy cores
WINE = os.environ.get("WINELOADER", "wine")
WINESERVER = os.environ.get("WINESERVER", "wineserver")
LOG_LINE = re.compile(r"^\((\d+)\) \d{2}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}   (.*)$")


def unescape(text):
    """The protocol's C escapes back to text."""
    return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def wait_until(what, check, deadline=DEADLINE):
    """Calls `check` until it returns something true; fails with `what` after `deadline` seconds."""
    end = time.monotonic() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


def windows_path(path):
    """A path of this system as Wine's programs see it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """The Wine prefix and its persistent server for a test run."""

    def __init__(self, graphics="null", display=None):
        self.own = "WINEPREFIX" not in os.environ or graphics != "null"
        self.folder = tempfile.mkdtemp(prefix="pontiva-wine-") if self.own else None
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if self.own:
            self.env["WINEPREFIX"] = self.folder
        if display:
            self.env["DISPLAY"] = display
        if self.own:
            subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
            subprocess.run([WINESERVER, "-w"], env=self.env, check=True)
            fonts = os.path.join(self.folder, "drive_c", "windows", "Fonts")
            for name in os.listdir("/usr/share/wine/fonts"):
                shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
            if graphics == "null":
                self.wine(["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"])
            subprocess.run([WINESERVER, "-k"], env=self.env)
        subprocess.run([WINESERVER, "-p"], env=self.env)  # a server that runs already stays

    def wine(self, args, timeout=DEADLINE):
        """Runs a Windows program to its end. Its output goes through files: a pipe would stay open
        as long as any process Wine started beside it (its services) holds it."""
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            done = subprocess.run([WINE] + args, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def start(self, args, env=None):
        """Starts a Windows program; its output goes to a file (see wine)."""
        merged = dict(self.env)
        merged.update(env or {})
        output = tempfile.TemporaryFile("w+")
        process = subprocess.Popen([WINE] + args, env=merged, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT)
        process.output = output
        return process

    def close(self):
        if self.own:  # a prefix made for the whole run stays with its server
            subprocess.run([WINESERVER, "-k"], env=self.env)
            shutil.rmtree(self.folder, ignore_errors=True)


class Simulator:
    """kestrix-sim.exe on a free loopback port."""

    def __init__(self, prefix, port=0, args=()):
        self.prefix = prefix
        program = os.environ["KESTRIX_SIM_EXE"]
        command = [program, "--port", str(port)] + list(args)
        if program.endswith(".exe"):
            self.process = prefix.start(command)
        else:  # the Linux simulator: Wine's sockets are the host's
            output = tempfile.TemporaryFile("w+")
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
            self.process.output = output
        output = self.process.output

        def listening():
            output.seek(0)
            return re.search(r"listening on 127\.0\.0\.1:(\d+)", output.read())

        self.port = int(wait_until("kestrix-sim to listen", listening).group(1))

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.output.close()


class Editor:
    """ec-standin.exe registered as the editor's local server, with a script and a record."""

    def __init__(self, prefix, folder, script):
        self.prefix = prefix
        self.script = os.path.join(folder, "editor-script.txt")
        self.record = os.path.join(folder, "editor-calls.txt")
        with open(self.script, "w") as out:
            out.write(script)
        if os.path.exists(self.record):
            os.remove(self.record)
        done = prefix.wine([os.environ["EC_STANDIN_EXE"], "--script", windows_path(self.script), "--record",
                            windows_path(self.record), "--idle-exit", "60000", "-RegServer"])
        if done.returncode != 0:
            raise AssertionError(f"ec-standin.exe -RegServer: {done.stderr}")

    def calls(self):
        """The calls the editor received, oldest first (without the record's "pid" and "end" lines)."""
        try:
            with open(self.record) as record:
                lines = [line.rstrip("\r\n") for line in record]
                return [line for line in lines if not line.startswith(("pid ", "end: "))]
        except FileNotFoundError:
            return []

    def unregister(self):
        self.prefix.wine([os.environ["EC_STANDIN_EXE"], "-UnregServer"])


class Window:
    """pontiva.exe with its test protocol under a pipe name of the test's own."""

    count = 0

    def __init__(self, prefix, args, program=None):
        Window.count += 1
        self.prefix = prefix
        self.pipe = f"pontiva-test-{os.getpid()}-{Window.count}"
        self.process = prefix.start([program or os.environ["PONTIVA_EXE"]] + list(args),
                                    env={"PONTIVA_WINDOW_PIPE": self.pipe})

    def request(self, *requests):
        """The replies' lines (each without its leading "ok"), one list per request."""
        # Now and then Wine loses a console program's whole output: requests that only read are asked
        # again; one that acts is not.
        reading = all(r.split(" ")[0] in ("log", "status", "menu", "prompt", "prompts", "window") for r in requests)
        for _ in range(3 if reading else 1):
            done = self.prefix.wine([os.environ["PONTIVA_WINDOW_EXE"], self.pipe] + list(requests))
            if done.returncode == 2:
                raise ConnectionError(done.stderr.strip())
            if done.stdout.strip():
                break
        else:
            raise AssertionError(f"pontiva-window.exe said nothing (status {done.returncode}): {done.stderr!r}")
        replies, current = [], None
        for line in done.stdout.splitlines():
            if line == "ok" or line.startswith("error"):
                current = [] if line == "ok" else [line]
                replies.append(current)
            else:
                current.append(line)
        return replies

    def one(self, request):
        return self.request(request)[0]

    def status(self):
        """The status reply as a dict (panes as a list)."""
        status = {"pane": []}
        for line in self.one("status"):
            key, _, value = line.partition(" ")
            if key == "pane":
                status["pane"].append(unescape(value))
            else:
                status[key] = unescape(value)
        return status

    def log(self):
        """Every log line held, as shown."""
        return [unescape(line[5:]) for line in self.one("log")[1:]]

    def log_texts(self):
        texts = []
        for line in self.log():
            match = LOG_LINE.match(line)
            texts.append(match.group(2) if match else line)
        return texts

    def prompt(self):
        """(caption, text, buttons) of the box on screen, or None."""
        reply = self.one("prompt")
        if not reply or reply[0] == "none":
            return None
        caption, text, buttons = reply[0][len("prompt "):].split("\t")
        return unescape(caption), unescape(text), buttons

    def menu(self):
        """{command id: (text, enabled, checked)}"""
        items = {}
        for line in self.one("menu"):
            _, text, command, enabled, checked = line[len("item "):].split("\t")
            items[int(command)] = (unescape(text), enabled == "enabled", checked == "checked")
        return items

    def wait_for_window(self):
        wait_until("the main window", lambda: self.one("window") == ["yes"])

    def wait_for_state(self, pattern):
        return wait_until(f"the state pane to read {pattern!r}",
                          lambda: re.search(pattern, self.status()["state"]) is not None)

    def wait_for_prompt(self):
        return wait_until("a box", self.prompt)

    def close(self):
        """Asks the window to close; returns the seconds until the process had ended."""
        start = time.monotonic()
        self.request("close")
        self.process.wait(timeout=DEADLINE)
        return time.monotonic() - start

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.output.close()
