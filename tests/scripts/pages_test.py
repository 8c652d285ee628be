"""The pages say what the programs offer: every member of Pontiva's bus interface is in its man page,
the pools of -ksxn are in the man page and in pontiva --help, and the sample target that installs is
whole (every file its sources include is installed beside them)."""

import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PONTIVA = os.environ.get("PONTIVA_PROGRAM", "")


def section(page, name):
    match = re.search(rf"^# {name}\n(.*?)(?=^# )", page, re.M | re.S)
    return match.group(1) if match else ""


class Pages(unittest.TestCase):
    def setUp(self):
        self.page = (ROOT / "data" / "man" / "pontiva.1.scd").read_text()

    def test_the_bus_section_names_every_member_of_the_interface(self):
        interface = ElementTree.parse(ROOT / "data" / "dbus" / "io.pontiva.Pontiva.xml").getroot().find("interface")
        members = [m.get("name") for m in interface if m.tag in ("method", "signal", "property")]
        self.assertIn("LogLinesSince", members)
        bus = section(self.page, "BUS")
        for name in members:
            with self.subTest(name):
                self.assertRegex(bus, rf"\*{name}\*")

    def test_pools_are_in_the_man_page_and_the_usage(self):
        self.assertRegex(section(self.page, "SWITCHES"), r"(?s)-ksxnNODE.*commas.*pool")
        if not PONTIVA:
            self.skipTest("needs PONTIVA_PROGRAM")
        usage = subprocess.run([PONTIVA, "--help"], capture_output=True, text=True, timeout=60).stdout
        self.assertRegex(usage, r"(?s)-ksxnNODE.*commas.*pool")

    def test_the_man_page_describes_the_logs_select_copy_find_and_save(self):
        log = section(self.page, "THE LOG")
        for words in ("Ctrl+A", "Ctrl+C", "Copy all", "Ctrl+F", "F3", "Save log as...", "Ctrl+Shift+S"):
            with self.subTest(words):
                self.assertIn(words, log)

    def test_the_sample_target_installs_every_file_its_sources_include(self):
        rules = (ROOT / "sim" / "CMakeLists.txt").read_text()
        installed = set(re.findall(r"targets/([\w.]+)", " ".join(l for l in rules.splitlines() if "install(" in l)))
        for source in (ROOT / "sim" / "targets").glob("*.c"):
            self.assertIn(source.name, installed)
            for header in re.findall(r'^#include "([^"]+)"', source.read_text(), re.M):
                with self.subTest(source=source.name, header=header):
                    self.assertIn(header, installed)
                    self.assertTrue((ROOT / "sim" / "targets" / header).exists())


if __name__ == "__main__":
    unittest.main()
