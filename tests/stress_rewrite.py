#!/usr/bin/env python3
"""Stress of the in-place rewrite: random kills and concurrent runs.

  tests/stress_rewrite.py [--quick] BINARY [SCALE]

On settings files of about 1 KB, 7 MB and 73 MB (bench/gen_settings.py),
repeats
  - a run killed at a random moment of its rewrite, by SIGKILL or SIGTERM;
  - 2 and 8 runs at once on one file, each setting a value of its own length,
    and 2 under `flock FILE` (util-linux), which must not hold them up;
  - reads of the file, 4 KB at a time, while a run rewrites it: by a reader
    that takes the shared lock that varsmith's own excludes (a whole-file
    fcntl read lock, lockf), which must never see a torn file, and by one
    that takes none, which can (that row only counts them);
and sorts what each trial left in the file: the old bytes, the new bytes (for
concurrent runs: exactly what one of them writes alone), bytes the binary
refuses, or a torn file that still reads, which must never happen. Prints
one row per size and kind of trial. SCALE (default 1) multiplies the number
of trials; --quick leaves out the 73 MB file. Takes some minutes in full.

Exits with status 1 if any trial left a torn file that still reads. Which
moment each kill hits depends on timing, but that verdict does not: every
moment must leave the old, the new or a refused file.
"""
import fcntl
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "bench", "gen_settings.py")

# (label, pipeline entries of about 390 bytes, kill trials, concurrent rounds)
SIZES = [("1 KB", 3, 300, 40), ("7 MB", 18000, 100, 10), ("73 MB", 190000, 30, 3)]


def generate(entries, path):
    with open(path, "wb") as out:
        subprocess.run([sys.executable, GENERATOR, str(entries)], stdout=out, check=True)


def run(binary, path, env, wrapper=(), **kwargs):
    return subprocess.Popen([*wrapper, binary, path], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, **kwargs)


def written_alone(binary, work, old, env):
    """The bytes one run writes over the old file when nothing disturbs it."""
    path = os.path.join(work, "alone.yml")
    with open(path, "wb") as f:
        f.write(old)
    if run(binary, path, env).wait() != 0:
        raise SystemExit("an undisturbed run failed")
    with open(path, "rb") as f:
        return f.read()


def reads(binary, path):
    """Whether the binary reads the file (no variable matches: nothing is written)."""
    return subprocess.run([binary, path], env={}, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def classify(binary, path, old, news):
    with open(path, "rb") as f:
        left = f.read()
    if left == old:
        return "old"
    if left in news:
        return "new"
    return "torn-and-readable" if reads(binary, path) else "refused"


def kill_trials(binary, work, old, trials, signal_number):
    path = os.path.join(work, "settings.yml")
    counts = {}
    env = {"PIPELINE_WORKERS": "17", "LOG_LEVEL": "x" * 500}
    new = written_alone(binary, work, old, env)
    # The time of an undisturbed run bounds the moments to kill at.
    with open(path, "wb") as f:
        f.write(old)
    start = time.monotonic()
    run(binary, path, env).wait()
    duration = time.monotonic() - start
    for _ in range(trials):
        with open(path, "wb") as f:
            f.write(old)
        process = run(binary, path, env)
        time.sleep(random.uniform(0, duration * 1.2))
        process.send_signal(signal_number)
        process.wait()
        kind = classify(binary, path, old, {new})
        counts[kind] = counts.get(kind, 0) + 1
    return counts


def concurrent_rounds(binary, work, old, rounds, runs, under_flock=False):
    path = os.path.join(work, "settings.yml")
    envs = [{"LOG_LEVEL": chr(ord("a") + i) * (1 + 300 * i)} for i in range(runs)]
    news = {written_alone(binary, work, old, env) for env in envs}
    wrapper = ("flock", path) if under_flock else ()
    counts = {}
    for _ in range(rounds):
        with open(path, "wb") as f:
            f.write(old)
        processes = [run(binary, path, env, wrapper) for env in envs]
        failed = sum(1 for p in processes if p.wait() != 0)
        kind = classify(binary, path, old, news)
        if failed:
            kind += f" ({failed} runs failed)"
        counts[kind] = counts.get(kind, 0) + 1
    return counts


def reader_trials(binary, work, old, runs, locked):
    """Reads the file over and over while a run rewrites it, 4 KB at a time;
    counts what the reads saw. Each distinct torn content is tried on the
    binary once."""
    path = os.path.join(work, "settings.yml")
    probe = os.path.join(work, "read.yml")
    env = {"PIPELINE_WORKERS": "17", "LOG_LEVEL": "x" * 500}
    new = written_alone(binary, work, old, env)
    counts = {}
    kinds = {}
    for _ in range(runs):
        with open(path, "wb") as f:
            f.write(old)
        process = run(binary, path, env)
        while process.poll() is None:
            # In 4 KB reads, as readers commonly read.
            fd = os.open(path, os.O_RDONLY)
            try:
                if locked:
                    fcntl.lockf(fd, fcntl.LOCK_SH)
                pieces = []
                while piece := os.read(fd, 4096):
                    pieces.append(piece)
            finally:
                os.close(fd)
            seen = b"".join(pieces)
            if seen == old:
                kind = "old"
            elif seen == new:
                kind = "new"
            else:
                digest = hashlib.sha256(seen).digest()
                if digest not in kinds:
                    with open(probe, "wb") as f:
                        f.write(seen)
                    kinds[digest] = "torn-and-readable" if reads(binary, probe) else "refused"
                kind = kinds[digest]
            counts[kind] = counts.get(kind, 0) + 1
    return counts


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    args = [a for a in args if a != "--quick"]
    if not 1 <= len(args) <= 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(args[0])
    scale = float(args[1]) if len(args) > 1 else 1.0
    sizes = SIZES[:2] if quick else SIZES
    random.seed(1)
    columns = ["old", "new", "refused", "torn-and-readable"]
    print(f"{'file':>6}  {'trial':<18} {'tried':>6} " + " ".join(f"{c:>17}" for c in columns) + "  other")
    torn = 0
    with tempfile.TemporaryDirectory(prefix="varsmith-stress-") as work:
        for label, entries, kills, rounds in sizes:
            source = os.path.join(work, "source.yml")
            generate(entries, source)
            with open(source, "rb") as f:
                old = f.read()
            rows = [
                ("SIGKILL", kill_trials(binary, work, old, max(1, int(kills * scale)), signal.SIGKILL)),
                ("SIGTERM", kill_trials(binary, work, old, max(1, int(kills * scale / 3)), signal.SIGTERM)),
                ("2 at once", concurrent_rounds(binary, work, old, max(1, int(rounds * scale)), 2)),
                ("8 at once", concurrent_rounds(binary, work, old, max(1, int(rounds * scale)), 8)),
            ]
            if shutil.which("flock"):
                rows.append(("2 under flock FILE",
                             concurrent_rounds(binary, work, old, max(1, int(rounds * scale)), 2, True)))
            rows += [
                ("reads, no lock", reader_trials(binary, work, old, max(1, int(rounds * scale)), False)),
                ("reads, lockf", reader_trials(binary, work, old, max(1, int(rounds * scale)), True)),
            ]
            for name, counts in rows:
                tried = sum(counts.values())
                other = {k: v for k, v in counts.items() if k not in columns}
                # A reader without a lock may see a torn file: it is counted, not a fault.
                if name != "reads, no lock":
                    torn += counts.get("torn-and-readable", 0)
                print(f"{label:>6}  {name:<18} {tried:>6} " +
                      " ".join(f"{counts.get(c, 0):>17}" for c in columns) +
                      ("  " + ", ".join(f"{k}: {v}" for k, v in other.items()) if other else ""),
                      flush=True)
    sys.exit(1 if torn else 0)


if __name__ == "__main__":
    main()
