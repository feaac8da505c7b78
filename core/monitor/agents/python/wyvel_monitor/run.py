"""Runs a queue worker or any other program with the monitor's hooks in place."""
import os
import runpy
import sys

USAGE = "usage: python -m wyvel_monitor.run <module or script> [args…]"


def main(argv):
    if not argv:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        from . import hooks
        hooks.start()
    except Exception:
        pass
    if os.getcwd() not in sys.path:
        sys.path.insert(0, os.getcwd())
    program = argv[0]
    sys.argv = list(argv)
    if program.endswith(".py") or os.sep in program:
        runpy.run_path(program, run_name="__main__")
        return 0
    try:
        runpy.run_module(program, run_name="__main__", alter_sys=True)
    except ImportError:
        if program != "rq":
            raise
        from rq.cli import main as rq_main
        rq_main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
