#!/usr/bin/env python3
"""The include-graph check refuses an include a module or program folder doesn't link, and the
engine's record where its accessors would do."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "include-graph"

# A client that may link only `low`, above which sits a subsystem `high`.
DEPS = """low core/low:
engine core/engine: low
high core/high: low engine
cli cli: low
daemon daemon: high
# wyvel links 1 modules: low
"""


def run(files):
    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        (root / "core/low").mkdir(parents=True)
        (root / "core/low/low.hpp").write_text("#pragma once\n")
        (root / "core/engine").mkdir(parents=True)
        (root / "core/engine/engine.hpp").write_text("#pragma once\n")
        (root / "core/high").mkdir(parents=True)
        (root / "core/high/high.hpp").write_text('#include "core/low/low.hpp"\n')
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        (root / "deps.txt").write_text(DEPS)
        done = subprocess.run([sys.executable, SCRIPT, "--deps", root / "deps.txt", root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout


class Refusals(unittest.TestCase):
    def test_cases(self):
        high = '#include "core/high/high.hpp"\n'
        record = '#include "core/engine/engine.hpp"\n'
        cases = [
            # files, refused, the line that says why
            ({"cli/main.cpp": '#include "core/low/low.hpp"\n'}, False, ""),
            ({"cli/link/state.hpp": high}, True, "cli/link/state.hpp: cli includes high, which it does not link"),
            ({"daemon/run.cpp": high}, False, ""),
            ({"core/low/bad.cpp": high}, True, "core/low/bad.cpp: low includes high, which it does not link"),
            # Tests and their support may reach further than the program's own code.
            ({"cli/testing/stand_in.cpp": high, "cli/main_test.cpp": high}, False, ""),
            # The record: its own module, a subsystem's descriptor and tests may read it; no one else.
            ({"core/high/subsystem.cpp": record, "core/engine/state.cpp": record,
              "core/high/high_test.cpp": record, "daemon/engine_start.cpp": record}, False, ""),
            ({"core/high/high_ops.cpp": record}, True, "core/high/high_ops.cpp: includes core/engine/engine.hpp"),
            ({"daemon/run.cpp": record}, True, "daemon/run.cpp: includes core/engine/engine.hpp"),
        ]
        for files, refused, why in cases:
            with self.subTest(files=list(files)):
                code, out = run(files)
                self.assertEqual(code != 0, refused, out)
                self.assertIn(why, out)


if __name__ == "__main__":
    unittest.main()
