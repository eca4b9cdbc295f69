#!/usr/bin/env python3
"""Rewrites the words column of gcn_encodings.txt by assembling its assembly column with llvm-mc.

Each line is "cpu ; assembly ; words"; lines starting with '#' are kept as they are. A new case is
added by writing "cpu ; assembly ;" and running this script. The tests read only the file: they
never need llvm-mc.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "gcn_encodings.txt")
ENCODING = re.compile(r";\s*encoding: \[([^\]]*)\]")


def assemble(cpu, lines):
    result = subprocess.run(
        ["llvm-mc", "-arch=amdgcn", f"-mcpu={cpu}", "-show-encoding"],
        input="\n".join(lines) + "\n", capture_output=True, text=True)
    if result.returncode != 0 or result.stderr.strip():
        sys.exit(f"llvm-mc -mcpu={cpu} failed:\n{result.stderr}")
    encodings = [ENCODING.search(line) for line in result.stdout.splitlines()]
    encodings = [m.group(1) for m in encodings if m]
    if len(encodings) != len(lines):
        sys.exit(f"llvm-mc -mcpu={cpu}: {len(encodings)} encodings for {len(lines)} lines")
    words = []
    for text in encodings:
        data = [int(b, 16) for b in text.split(",")]
        words.append(" ".join(f"{int.from_bytes(bytes(data[i:i + 4]), 'little'):#010x}"
                              for i in range(0, len(data), 4)))
    return words


def main():
    rows = []
    for line in open(GOLDEN).read().splitlines():
        if not line.strip() or line.startswith("#"):
            rows.append(line)
            continue
        cpu, assembly = [part.strip() for part in line.split(";")[:2]]
        rows.append((cpu, assembly))
    by_cpu = {}
    for row in rows:
        if isinstance(row, tuple):
            by_cpu.setdefault(row[0], []).append(row[1])
    words = {cpu: iter(assemble(cpu, lines)) for cpu, lines in by_cpu.items()}
    with open(GOLDEN, "w") as out:
        for row in rows:
            if isinstance(row, tuple):
                cpu, assembly = row
                out.write(f"{cpu} ; {assembly} ; {next(words[cpu])}\n")
            else:
                out.write(row + "\n")


if __name__ == "__main__":
    main()
