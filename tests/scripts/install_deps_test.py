"""scripts/install-deps: which packages count as missing, and waiting while another apt holds a lock."""

import fcntl
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "install-deps"
WAIT = 60.0  # generous: a loaded machine


def run_sourced(command, *args, **kwargs):
    """Runs `command` in bash after sourcing the script (which then only defines its functions)."""
    return subprocess.run(["bash", "-c", f'source "$1" && shift && {command}', "bash", str(SCRIPT), *args],
                          capture_output=True, text=True, timeout=WAIT, **kwargs)


def missing(names, status_lines):
    result = run_sourced('missing_packages "$@"', *names, input="".join(line + "\n" for line in status_lines))
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


class MissingPackages(unittest.TestCase):
    # (what, dpkg-query's "PACKAGE WANT ERROR STATUS" line, missing?)
    STATES = [
        ("configured", "p install ok installed", False),
        ("waiting for its own triggers", "p install ok triggers-pending", False),
        ("waiting for another package's triggers", "p install ok triggers-awaited", False),
        ("held", "p hold ok installed", False),
        ("to be removed, still configured", "p deinstall ok installed", False),
        ("unpacked, not configured", "p install ok unpacked", True),
        ("configuration failed half-way", "p install ok half-configured", True),
        ("unpacked half-way", "p install reinstreq half-installed", True),
        ("broken although configured", "p install reinstreq installed", True),
        ("removed, its configuration kept", "p deinstall ok config-files", True),
        ("never installed", "p unknown ok not-installed", True),
        ("purged", "p purge ok not-installed", True),
    ]

    def test_each_state(self):
        for what, line, expected in self.STATES:
            with self.subTest(what):
                self.assertEqual(missing(["p"], [line]), ["p"] if expected else [])

    def test_a_package_dpkg_does_not_know_is_missing_and_the_list_keeps_its_order(self):
        lines = ["b install ok installed", "other unknown ok not-installed", "d install ok triggers-pending"]
        self.assertEqual(missing(["c", "b", "a", "d"], lines), ["c", "a"])

    def test_one_configured_architecture_is_enough(self):
        lines = ["libx unknown ok not-installed", "libx install ok installed"]
        self.assertEqual(missing(["libx"], lines), [])

    def test_nothing_asked_nothing_missing(self):
        self.assertEqual(missing([], ["p install ok installed"]), [])

    @unittest.skipUnless(shutil.which("dpkg-query"), "needs dpkg")
    def test_against_this_machines_dpkg(self):
        result = run_sourced('dpkg-query -W -f="\\${Package} \\${Status}\\n" "$@" 2>/dev/null | missing_packages "$@"',
                             "dpkg", "pontiva-no-such-package")
        self.assertEqual(result.stdout.split(), ["pontiva-no-such-package"], result.stderr)


@unittest.skipUnless(shutil.which("apt-get"), "needs apt")
class LockWait(unittest.TestCase):
    """apt-get update on lists of the test's own, whose lock the test holds for a while."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="install-deps-test-"))
        for sub in ("lists/partial", "cache/archives/partial", "sources.list.d"):
            (self.folder / sub).mkdir(parents=True)
        (self.folder / "sources.list").write_text("")
        config = self.folder / "apt.conf"
        config.write_text(f'Dir::State::Lists "{self.folder}/lists/";\n'
                          f'Dir::Cache "{self.folder}/cache/";\n'
                          f'Dir::Etc::SourceList "{self.folder}/sources.list";\n'
                          f'Dir::Etc::SourceParts "{self.folder}/sources.list.d/";\n')
        self.env = dict(os.environ, APT_CONFIG=str(config))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_update_waits_while_another_apt_holds_the_lists_lock(self):
        with open(self.folder / "lists" / "lock", "w") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX)
            update = subprocess.Popen(
                ["bash", "-c", 'source "$1" && sudo="" && lock_wait=120 && apt_get update -q', "bash", str(SCRIPT)],
                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            errors = []
            reader = threading.Thread(target=lambda: errors.extend(update.stdout), daemon=True)
            reader.start()
            deadline = time.monotonic() + WAIT
            while not any("trying again" in line for line in errors) and time.monotonic() < deadline:
                self.assertIsNone(update.poll(), "".join(errors))
                time.sleep(0.05)
            self.assertTrue(any("Could not get lock" in line for line in errors), "".join(errors))
            self.assertTrue(any("trying again" in line for line in errors), "".join(errors))
            fcntl.lockf(lock, fcntl.LOCK_UN)
        self.assertEqual(update.wait(timeout=WAIT), 0, "".join(errors))
        reader.join(timeout=WAIT)
        update.stdout.close()


if __name__ == "__main__":
    unittest.main()
