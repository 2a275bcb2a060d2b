#!/usr/bin/env python3
"""Runs two varsmith binaries on the same inputs and reports every difference
in exit status, messages (log stamps left out) or the file they leave.

  differential_check.py OLD NEW [INPUT...]

Each INPUT is a file or a directory (searched recursively):
  *.case files      end-to-end cases (tests/e2e format): their file, env and
                    args sections are run as they stand
  env_value inputs  files under a directory named env_value_fuzzer: one
                    environment entry each, run against a small settings file
  anything else     a settings file, run under each of a few environments

Without INPUTs it takes the repository's fuzz seeds, its end-to-end cases and
the generated workloads of bench/gen_settings.py. Exits 1 on any difference.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAMP = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", re.M)

# Environments for a settings file: nothing matching (the file is only
# read), one plain setting, and values that are collections, text and
# failures of their own.
ENVIRONMENTS = [
    [b"PATH=/usr/bin"],
    [b"PIPELINE_WORKERS=4"],
    [b"MODULES=[{name: a, port: 1}, b]", b"LOG_LEVEL='debug'", b"http.port=9600",
     b"NODE_NAME=*x", b"CONFIG_STRING=a: b: c", b"PATH_DATA="],
]

WORKLOADS = [
    ["2700"], ["27000"], ["190000"], ["flat", "20000"], ["flat", "200000"],
    ["scalar", "1000000"], ["depth", "100"], ["depth", "1000"],
    ["blockdepth", "100"], ["blockdepth", "316"],
]

ENV_VALUE_FILE = b"pipeline.workers: 2\nlog.level: info\n"


def unescape(line):
    out = bytearray()
    i = 0
    ends = True
    while i < len(line):
        if line.startswith(b"{{", i):
            close = line.find(b"}}", i + 2)
            name = line[i + 2:close] if close >= 0 else b""
            if name == b"tab":
                out += b"\t"
            elif name == b"cr":
                out += b"\r"
            elif name == b"end":
                ends = False
            elif re.fullmatch(rb"x[0-9A-Fa-f]{2}", name):
                out.append(int(name[1:], 16))
            else:
                out += b"{{"
                i += 2
                continue
            i = close + 2
            continue
        out.append(line[i])
        i += 1
    return bytes(out) + (b"\n" if ends else b"")


def read_case(path):
    sections = {}
    current = None
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n")[:-1]:
            if raw.startswith(b"=== "):
                current = raw[4:].decode()
                sections[current] = []
            elif current is not None:
                sections[current].append(raw)
    file_bytes = b"".join(unescape(l) for l in sections["file"]) if "file" in sections else None
    env = [unescape(l)[:-1] for l in sections.get("env", [])]
    args = [unescape(l)[:-1] for l in sections["args"]] if "args" in sections else [b"settings.yml"]
    return file_bytes, env, args


def run(binary, directory, file_bytes, env, args):
    path = os.path.join(directory, "settings.yml")
    if os.path.lexists(path):
        os.remove(path)
    if file_bytes is not None:
        with open(path, "wb") as f:
            f.write(file_bytes)
    status, out, err = run_exact(binary, directory, env, args)
    after = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            after = f.read()
    return status, out, STAMP.sub(b"", err), after


def run_exact(binary, directory, env, args):
    # The environment block in its order, duplicates kept, through env -i,
    # which hands its NAME=VALUE operands on as they are. Entries it cannot
    # pass (empty, without "=", or taken for an option) are left out; the
    # end-to-end suite covers those.
    command = ["env", "-i"] + [e for e in env if b"=" in e and not e.startswith(b"-")] + [binary] + args
    done = subprocess.run(command, cwd=directory, capture_output=True, timeout=600)
    return done.returncode, done.stdout, done.stderr


class Checker:
    def __init__(self, old, new):
        self.old, self.new = old, new
        self.runs = 0
        self.differences = []
        self.scratch = tempfile.mkdtemp(prefix="varsmith-diff.")

    def compare(self, label, file_bytes, env, args=(b"settings.yml",)):
        args = [a.decode("latin-1") if isinstance(a, bytes) else a for a in args]
        a = run(self.old, self.scratch, file_bytes, env, args)
        b = run(self.new, self.scratch, file_bytes, env, args)
        self.runs += 1
        if a != b:
            what = [n for n, x, y in zip(("status", "stdout", "stderr", "file"), a, b) if x != y]
            self.differences.append(f"{label}: {', '.join(what)} differ")
            if len(self.differences) <= 20:
                print(f"DIFFERENCE {label}: {what}", file=sys.stderr)
                for n, x, y in zip(("status", "stdout", "stderr", "file"), a, b):
                    if x != y and n != "file":
                        print(f"  old {n}: {x!r:.300}\n  new {n}: {y!r:.300}", file=sys.stderr)

    def settings_file(self, path):
        with open(path, "rb") as f:
            data = f.read()
        for i, env in enumerate(ENVIRONMENTS):
            self.compare(f"{path} [env {i}]", data, env)

    def env_entry(self, path):
        with open(path, "rb") as f:
            entry = f.read()
        if b"\0" in entry or b"=" not in entry:
            return  # not passable as an environment entry
        self.compare(f"{path} [as entry]", ENV_VALUE_FILE, [entry])
        # The same text as the value of a setting that matches.
        self.compare(f"{path} [as value]", ENV_VALUE_FILE, [b"LOG_LEVEL=" + entry])

    def case(self, path):
        file_bytes, env, args = read_case(path)
        self.compare(path, file_bytes, env, args)

    def walk(self, root):
        paths = [root] if os.path.isfile(root) else sorted(
            os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
        for path in paths:
            if path.endswith(".case"):
                self.case(path)
            elif path.endswith(".md"):
                continue
            elif "env_value_fuzzer" in path.split(os.sep):
                self.env_entry(path)
            else:
                self.settings_file(path)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    checker = Checker(os.path.abspath(argv[1]), os.path.abspath(argv[2]))
    inputs = argv[3:]
    generated = None
    if not inputs:
        generated = tempfile.mkdtemp(prefix="varsmith-workloads.")
        for args in WORKLOADS:
            name = "-".join(args) + ".yml"
            with open(os.path.join(generated, name), "wb") as f:
                subprocess.run([sys.executable, os.path.join(REPO, "bench", "gen_settings.py")] + args,
                               stdout=f, check=True)
        inputs = [os.path.join(REPO, "fuzz", "corpus"), os.path.join(REPO, "tests", "e2e"), generated]
    try:
        for root in inputs:
            checker.walk(root)
    finally:
        shutil.rmtree(checker.scratch, ignore_errors=True)
        if generated:
            shutil.rmtree(generated, ignore_errors=True)
    print(f"{checker.runs} inputs run on both binaries, {len(checker.differences)} differences")
    return 1 if checker.differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
