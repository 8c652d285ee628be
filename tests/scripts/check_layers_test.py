#!/usr/bin/env python3
"""scripts/check-layers on a made-up tree: every include of the table is flagged or passes as the
layers say, and the script's exit code follows."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

# The files that the includes name.
TARGETS = [
    "app/frame.h", "dap/session.h", "debugger/debugger.h", "editor/ec_debug.h", "editor/bus/names.h",
    "link/ksx.h", "link/wire.h", "platform/codepage.h", "platform/qt/desktop.h",
    "platform/framework/command_line.h", "platform/framework/qt/win_app.h", "sim/model.h",
    "tools/ksx/cli.h", "tools/ec-standin/script.h", "cmake/made_by_build.h.in",
    "app/main_frame_logic.h", "app/win32/main_frame.h", "platform/framework/win32/win_app.h",
    "platform/com/win32/com_types.h",
]

# (including file, include, flagged)
CASES = [
    ("link/a.cpp", '"platform/codepage.h"', False),
    ("link/b.cpp", '"platform/qt/desktop.h"', True),
    ("link/c.cpp", '"platform/framework/command_line.h"', True),
    ("link/d.cpp", "<QString>", True),
    ("link/e.cpp", '"debugger/debugger.h"', True),
    ("link/f.cpp", "<vector>", False),
    ("debugger/a.cpp", '"link/ksx.h"', False),
    ("debugger/b.cpp", '"editor/ec_debug.h"', True),
    ("debugger/c.cpp", '"platform/qt/desktop.h"', True),
    ("editor/a.cpp", '"debugger/debugger.h"', False),
    ("editor/b.cpp", '"editor/bus/names.h"', True),
    ("editor/c.cpp", '"platform/framework/command_line.h"', True),
    ("editor/d.cpp", "<QObject>", True),
    ("editor/e.cpp", '"app/frame.h"', True),
    ("editor/bus/a.cpp", "<QDBusConnection>", False),
    ("editor/bus/b.cpp", '"editor/ec_debug.h"', False),
    ("editor/bus/c.cpp", '"app/frame.h"', True),
    ("app/a.cpp", '"editor/bus/names.h"', False),
    ("app/b.cpp", '"platform/framework/qt/win_app.h"', False),
    ("app/c.cpp", '"sim/model.h"', True),
    ("app/d.cpp", '"dap/session.h"', True),
    ("app/e.cpp", '"tools/ksx/cli.h"', True),
    ("dap/a.cpp", '"editor/ec_debug.h"', False),
    ("dap/b.cpp", '"app/frame.h"', True),
    ("dap/c.cpp", '"platform/framework/qt/win_app.h"', True),
    ("platform/a.cpp", '"editor/ec_debug.h"', True),
    ("platform/b.cpp", "<QString>", True),
    ("platform/c.cpp", '"platform/qt/desktop.h"', True),
    ("platform/qt/a.cpp", "<QString>", False),
    ("platform/qt/b.cpp", '"link/ksx.h"', True),
    ("platform/framework/a.cpp", '"platform/framework/qt/win_app.h"', True),
    ("platform/framework/qt/a.cpp", '"platform/qt/desktop.h"', False),
    ("platform/framework/qt/b.cpp", '"app/frame.h"', True),
    ("app/win32/a.cpp", '"app/main_frame_logic.h"', False),
    ("app/win32/b.cpp", '"app/frame.h"', True),
    ("app/win32/c.cpp", '"platform/framework/win32/win_app.h"', False),
    ("app/win32/d.cpp", '"platform/framework/qt/win_app.h"', True),
    ("app/win32/e.cpp", "<QString>", True),
    ("app/win32/f.cpp", '"app/win32/main_frame.h"', False),
    ("app/f.cpp", '"platform/framework/win32/win_app.h"', True),
    ("platform/com/com.h", '"platform/com/win32/com_types.h"', False),
    ("app/main_frame_logic.cpp", "<QString>", True),
    ("app/session_status.cpp", '"app/frame.h"', True),
    ("app/resources.cpp", '"editor/ec_debug.h"', False),
    ("platform/framework/win32/a.cpp", '"platform/codepage.h"', False),
    ("platform/framework/win32/b.cpp", '"platform/framework/qt/win_app.h"', True),
    ("platform/framework/qt/c.cpp", '"platform/framework/win32/win_app.h"', True),
    ("sim/a.cpp", '"link/wire.h"', False),
    ("sim/b.cpp", '"link/ksx.h"', True),
    ("sim/c.cpp", '"platform/codepage.h"', False),
    ("sim/d.cpp", "<QString>", True),
    ("tools/ksx/a.cpp", '"link/ksx.h"', False),
    ("tools/ksx/b.cpp", '"tools/ec-standin/script.h"', True),
    ("tools/ksx/c.cpp", '"app/frame.h"', True),
    ("tools/ec-standin/a.cpp", '"editor/bus/names.h"', False),
    ("tools/ec-standin/b.cpp", '"tools/ec-standin/script.h"', False),
    ("tools/ec-standin/c.cpp", '"sim/model.h"', True),
    ("link/g.cpp", '"link/missing.h"', True),
    ("link/h.cpp", '"made_by_build.h"', False),  # generated from cmake/made_by_build.h.in
    ("link/i.cpp", '"missing_made_by_build.h"', True),
    ("tests/a.cpp", '"app/frame.h"', False),  # tests are not read
]


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "a", encoding="utf-8") as out:
        out.write(text)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for target in TARGETS:
            write(root, target, "#pragma once\n")
        # A clean tree passes.
        result = run(root)
        if result.returncode != 0:
            failures.append(f"a clean tree fails:\n{result.stderr}")
        for path, include, _ in CASES:
            write(root, path, f"// {path}\n#include {include}\n")
        result = run(root)
        if result.returncode != 1:
            failures.append(f"exit code {result.returncode} with broken includes, expected 1")
        for path, include, flagged in CASES:
            shown = f"check-layers: {path}:2: #include {include}" in result.stderr
            if shown != flagged:
                failures.append(f"{path} including {include}: {'not ' if flagged else ''}flagged, expected "
                                f"{'' if flagged else 'not '}flagged")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"output of the script:\n{result.stderr}", file=sys.stderr)
        return 1
    print(f"{len(CASES)} cases as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
