"""The case lists of the peer checks: one "FILE PNG N" line a case."""

import sys


def failures_in(list_path, check):
    """Runs check(file, png, tolerance) on every case of the list and prints
    each problem it returns on standard error; gives the number of failures."""
    failures = 0
    with open(list_path) as cases:
        for line in cases:
            if not line.strip():
                continue
            path, png, tolerance = line.split()
            problem = check(path, png, int(tolerance))
            if problem:
                print(problem, file=sys.stderr)
                failures += 1
    return failures
