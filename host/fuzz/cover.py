#!/usr/bin/env python3
"""Prints the inputs of a finished libFuzzer merge that reached a coverage edge first.

run_fuzzers.sh writes the merge's control file itself with the largest inputs first, and
libFuzzer records against each input only the edges no input before it reached ("COV i e1 e2
..."). The inputs with any edge of their own therefore reach every edge together: far fewer than
libFuzzer's own merge keeps, which goes smallest first and counts hit counts as well.
"""
import sys


def main(control_path: str) -> None:
    with open(control_path, encoding="utf-8", errors="surrogateescape") as control:
        lines = control.read().splitlines()
    count = int(lines[0])
    paths = lines[2 : 2 + count]
    for line in lines[2 + count :]:
        fields = line.split()
        if fields[0] == "COV" and len(fields) > 2:
            print(paths[int(fields[1])])


if __name__ == "__main__":
    main(sys.argv[1])
