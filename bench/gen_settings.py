#!/usr/bin/env python3
"""Benchmark workloads for varsmith, written to stdout. Deterministic.

  gen_settings.py [N]          N pipeline entries shaped like a real settings
                               file (nested mappings, every scalar kind, flow
                               and block collections, quoted and block
                               scalars); about 390 bytes each
  gen_settings.py flat N       one mapping of N keys
  gen_settings.py scalar BYTES one plain scalar of about BYTES bytes
  gen_settings.py depth D      100 entries, each flow sequences nested so
                               that with the root mapping D levels are open
                               (written back in block style, each entry takes
                               about D*D bytes)
  gen_settings.py blockdepth D 100 entries, each block mappings nested D
                               levels deep (read and written in about D*D
                               bytes each: output grows as the input does)
"""
import sys


def pipelines(n, w):
    w("# generated settings\n")
    for i in range(n):
        w(f"pipeline_{i:06d}:\n")
        w(f"  id: main-{i}\n")
        w(f"  workers: {i % 64}\n")
        w(f"  batch: {{size: {125 + i % 7}, delay: {50 + i % 3}}}\n")
        w(f"  ratio: {i / 7.0:.6f}\n")
        w(f"  enabled: {'true' if i % 2 else 'no'}\n")
        w(f"  path: /var/lib/pipeline/{i}/data\n")
        w(f"  host: \"10.0.{i % 256}.{(i * 7) % 256}:9600\"\n")
        w(f"  note: 'it''s entry {i} of the generated file, with some words to fold over the line width limit'\n")
        w("  tags:\n")
        for t in range(3):
            w(f"  - tag{t}-{i % 13}\n")
        w("  script: |\n")
        w(f"    echo start {i}\n")
        w("    exit 0\n")


def flat(n, w):
    # Keys arrive out of order so that the writer's sort has work to do.
    for i in range(n):
        k = (i * 7919) % n
        w(f"setting.{k % 97}.key_{k:07d}: value {k}\n")


def scalar(size, w):
    words = ["pipeline", "worker", "queue", "batch", "delay", "setting", "value", "host"]
    parts, total, i = [], 0, 0
    while total < size:
        word = words[i % len(words)] + str(i % 1000)
        parts.append(word)
        total += len(word) + 1
        i += 1
    w("blob: " + " ".join(parts) + "\n")


def depth(levels, w):
    sequences = levels - 1
    inner = "[1, " * (sequences - 1) + "[1]" + "]" * (sequences - 1)
    for i in range(100):
        w(f"nested_{i:04d}: {inner}\n")


def blockdepth(levels, w):
    for i in range(100):
        w(f"nested_{i:04d}:\n")
        for level in range(1, levels - 1):
            w("  " * level + f"level_{level}:\n")
        w("  " * (levels - 1) + f"leaf: {i}\n")


def main(argv):
    out = []
    w = out.append
    kinds = {"flat": flat, "scalar": scalar, "depth": depth, "blockdepth": blockdepth}
    if len(argv) > 1 and argv[1] in kinds:
        kinds[argv[1]](int(argv[2]), w)
    else:
        pipelines(int(argv[1]) if len(argv) > 1 else 1000, w)
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main(sys.argv)
