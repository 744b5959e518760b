"""Runs a command and fails when a sanitized program it started left a report.

Usage: sanitizer_reports.py REPORT_DIR COMMAND [ARG ...]

The sanitizer build points log_path (ASAN_OPTIONS, UBSAN_OPTIONS) of the
end-to-end tests into REPORT_DIR, so that a report of the program under test
reaches this check whatever the test does with the program's standard error
and whatever exit code it expects. The folder is emptied first; afterwards
every report in it is printed and the run counts as failed.
"""
import os
import shutil
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    reports, command = sys.argv[1], sys.argv[2:]
    shutil.rmtree(reports, ignore_errors=True)
    os.makedirs(reports)
    os.chmod(reports, 0o1777)  # some runs drop to an ordinary user
    code = subprocess.call(command)
    found = sorted(os.listdir(reports))
    for name in found:
        with open(os.path.join(reports, name), errors="replace") as f:
            sys.stdout.write("==== sanitizer report %s\n%s\n" % (name, f.read()))
    if found:
        sys.stdout.write("FAILED: %d sanitizer report(s) in %s\n" % (len(found), reports))
        sys.stdout.flush()
        return code or 1
    return code


if __name__ == "__main__":
    sys.exit(main())
