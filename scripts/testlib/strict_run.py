"""Runs one test module as `python3 -m unittest -v MODULE` does, except that a skipped
test fails the run: a test skipped because a tool is missing or a service is not found
would otherwise read as passed. Only a skip whose reason starts with MACHINE_CANNOT (what
this machine really cannot do, such as run a second kind of sound server beside its
desktop's) passes, and its reason is printed.

    python3 -m testlib.strict_run MODULE"""
import sys
import unittest

MACHINE_CANNOT = "this machine cannot: "


def main():
    module = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = not result.wasSuccessful()
    for test, reason in result.skipped:
        if reason.startswith(MACHINE_CANNOT):
            print(f"skipped, {reason}: {test.id()}", file=sys.stderr)
        else:
            print(f"FAILED, skipped: {test.id()}: {reason}", file=sys.stderr)
            failed = True
    if result.testsRun == 0:
        print(f"FAILED: {module} holds no test", file=sys.stderr)
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
