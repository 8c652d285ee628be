#!/usr/bin/env python3
"""The Windows installer under Wine: built with makensis from the cross build's programs, a silent
install puts the programs, the sample target, the Start menu entry and the uninstall entry in place
and registers; the program starts from Program Files; a silent uninstall (waited for: it returns
before it has finished) leaves no file, folder or key behind.

Environment: PONTIVA_EXE, PONTIVA_WINDOW_EXE, PONTIVA_DAP_EXE, KSX_EXE, KESTRIX_SIM_EXE, PONTIVA_ICON,
PONTIVA_SOURCE (the source tree), PONTIVA_VERSION."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_window as ww  # noqa: E402

APP_ID_KEY = r"HKEY_CLASSES_ROOT\AppID\{2079744D-1056-4593-899D-78167D3F0319}"
UNINSTALL_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pontiva"
PROGRAMS = {"pontiva.exe": "PONTIVA_EXE", "pontiva-dap.exe": "PONTIVA_DAP_EXE", "ksx.exe": "KSX_EXE",
            "kestrix-sim.exe": "KESTRIX_SIM_EXE"}


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pontiva-installer-test-")
        bin_dir = os.path.join(cls.folder, "bin")
        os.makedirs(bin_dir)
        for name, variable in PROGRAMS.items():
            shutil.copy(os.environ[variable], os.path.join(bin_dir, name))
        source = os.environ["PONTIVA_SOURCE"]
        cls.installer = os.path.join(cls.folder, f"pontiva_{os.environ['PONTIVA_VERSION']}_amd64.exe")
        subprocess.run(["makensis", "-V2", f"-DVERSION={os.environ['PONTIVA_VERSION']}", f"-DBINDIR={bin_dir}",
                        f"-DTARGETDIR={os.path.join(source, 'sim', 'targets')}", f"-DICON={os.environ['PONTIVA_ICON']}",
                        f"-DOUTFILE={cls.installer}", os.path.join(source, "data", "windows", "pontiva.nsi")],
                       check=True, stdout=subprocess.DEVNULL)
        cls.prefix = ww.Prefix()
        cls.drive = os.path.join(cls.prefix.env["WINEPREFIX"], "drive_c")
        cls.home = os.path.join(cls.drive, "Program Files", "Pontiva")
        cls.menu = os.path.join(cls.drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Pontiva")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def has_key(self, key):
        # reg says 0 for a key it found and 1 for one it did not; anything else is no answer.
        done = self.prefix.wine(["reg", "query", key])
        if done.returncode not in (0, 1):
            raise AssertionError(f"reg query {key} gave no answer (status {done.returncode}): {done.stderr!r}")
        return done.returncode == 0

    def files_under(self, top):
        found = set()
        for directory, _, files in os.walk(top):
            for name in files:
                found.add(os.path.relpath(os.path.join(directory, name), top))
        return found

    def test_install_start_and_uninstall(self):
        before = self.files_under(self.drive)
        self.assertEqual(self.prefix.wine([ww.windows_path(self.installer), "/S"]).returncode, 0)
        target = {os.path.join("targets", name)
                  for name in os.listdir(os.path.join(os.environ["PONTIVA_SOURCE"], "sim", "targets"))}
        self.assertEqual(self.files_under(self.home), set(PROGRAMS) | {"uninstall.exe"} | target)
        self.assertTrue(os.path.isfile(os.path.join(self.menu, "Pontiva.lnk")))
        self.assertTrue(self.has_key(UNINSTALL_KEY))
        self.assertTrue(self.has_key(APP_ID_KEY), "the installer ran pontiva.exe -RegServer")

        # The installed program starts from Program Files (no editor registered: its creation box).
        window = ww.Window(self.prefix, ["-ksxd"], program=r"C:\Program Files\Pontiva\pontiva.exe")
        try:
            caption, text, _ = window.wait_for_prompt()
            self.assertTrue(text.endswith("hr==80040154"), text)
            window.close()
        finally:
            window.kill()

        # The uninstaller goes on from a copy of itself after it returned: wait for its work.
        uninstaller = r"C:\Program Files\Pontiva\uninstall.exe"
        self.assertEqual(self.prefix.wine([uninstaller, "/S"]).returncode, 0)
        ww.wait_until("the uninstaller to finish",
                      lambda: not os.path.exists(self.home) and not self.has_key(UNINSTALL_KEY))
        self.assertFalse(os.path.exists(self.menu))
        self.assertFalse(self.has_key(APP_ID_KEY))
        self.assertTrue(self.has_key(r"HKEY_CLASSES_ROOT\AppID"))
        # Nothing of the program is left anywhere on the drive. The uninstaller's running copy in the
        # temporary folder cannot delete itself; it is marked to go at the next restart, as on
        # Windows, and goes with Wine's restart.
        self.prefix.wine(["wineboot", "-r"])
        def left():
            return [f for f in self.files_under(self.drive) - before if "nsu" in f.lower() or "pontiva" in f.lower()]

        try:
            ww.wait_until("the uninstaller's copy to go", lambda: not left())
        except AssertionError:
            self.fail(f"left behind: {left()}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
