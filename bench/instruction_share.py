#!/usr/bin/env python3
"""Share of instructions by object file in a callgrind profile (self cost, Ir).

Usage: instruction_share.py callgrind.out.PID
Our own code is the executable; everything else is the media libraries, the C and
C++ runtimes and the loader.
"""
import collections
import re
import sys

def main(path):
    names = {}
    costs = collections.Counter()
    current = None
    skip_next = False
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^ob=\((\d+)\)(?: (.*))?$", line)
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                current = names.get(m.group(1), m.group(1))
                continue
            if line.startswith("calls="):
                skip_next = True  # the next cost line is the call's inclusive cost
                continue
            if line and (line[0].isdigit() or line[0] in "+-*"):
                if skip_next:
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) >= 2 and current is not None:
                    try:
                        costs[current] += int(parts[1])
                    except ValueError:
                        pass
    total = sum(costs.values())
    for name, cost in costs.most_common(12):
        print(f"{100.0 * cost / total:6.2f}%  {name}")
    print(f"total Ir {total}")

if __name__ == "__main__":
    main(sys.argv[1])
