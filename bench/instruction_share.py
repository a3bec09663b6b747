#!/usr/bin/env python3
"""Share of instructions by object file in a callgrind profile (self cost, Ir).

Usage: instruction_share.py callgrind.out.PID [OUR_BINARY]
Our own code is the executable (statically linked); everything else is the media
libraries, the C and C++ runtimes and the loader. With OUR_BINARY, only its line and
the total are printed.
"""
import collections
import re
import sys

def main(path, ours=None):
    names = {}
    costs = collections.Counter()
    current = None
    skip_next = False
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            # Names are given once, on "ob=" or "cob=" (a call's target), then by number.
            m = re.match(r"^(c?)ob=\((\d+)\)(?: (.*))?$", line)
            if m:
                if m.group(3):
                    names[m.group(2)] = m.group(3)
                if not m.group(1):
                    current = m.group(2)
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
    costs = collections.Counter({names.get(k, k): v for k, v in costs.items()})
    total = sum(costs.values())
    if ours:
        own = sum(cost for name, cost in costs.items() if name.endswith(ours))
        print(f"{100.0 * own / total:6.3f}% of {total} instructions in {ours}")
        return
    for name, cost in costs.most_common(12):
        print(f"{100.0 * cost / total:6.2f}%  {name}")
    print(f"total Ir {total}")

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
