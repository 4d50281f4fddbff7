"""What the Wine scripts share: their checks, the skips they may make and the closing count
line, and pairing the command-line phone with a running exe.

A skip names itself "<script>.<what>" (exe_mdns.avahi-browse); one that
tests/expected-skips.txt does not list fails the script, as a skipped gtest does."""
import atexit
import json
import os
import re
import socket
import subprocess
import sys
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def expected_skips():
    """The patterns tests/expected-skips.txt names for the windows build: name (a trailing
    '*' covers a prefix) to reason. A line not of its form is an error."""
    out = {}
    path = os.path.join(root, "tests", "expected-skips.txt")
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            words = line.split(None, 2)
            if not words or words[0].startswith("#"):
                continue
            if len(words) < 3 or words[0] not in ("native", "windows", "both"):
                raise SystemExit('%s:%d: not "native|windows|both Suite.name reason"' % (path, n))
            if words[0] != "native":
                out[words[1]] = words[2].strip()
    return out


def is_expected(name, patterns):
    return any(name.startswith(p[:-1]) if p.endswith("*") else name == p for p in patterns)


class Checks:
    """The script's tally; its count line is printed however the script ends."""

    def __init__(self, script, title):
        self.script, self.title = script, title
        self.passed, self.failed, self.skips = 0, [], []
        self.patterns = expected_skips()
        atexit.register(self.report)
        self.reported = False

    def check(self, cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if cond:
            self.passed += 1
        else:
            self.failed.append(what)
        return cond

    def skip(self, what, reason):
        name = self.script + "." + what
        self.skips.append((name, reason))
        print("skip %s: %s" % (what, reason), flush=True)

    def unexpected(self):
        return [n for n, _ in self.skips if not is_expected(n, self.patterns)]

    def report(self):
        if self.reported:
            return
        self.reported = True
        bad = self.unexpected()
        for name, reason in self.skips:
            print("skipped: %s: %s%s" % (name, reason, "" if name not in bad else
                  " (NOT EXPECTED: name it in the expected skips, or make it run)"))
        print("%s: %d passed, %d failed, %d skipped" % (
            self.title, self.passed, len(self.failed), len(self.skips)), flush=True)

    def finish(self):
        """Prints the skips and the count line and ends the script: 1 on a failure or a skip
        not on the list, or when no check ran."""
        self.report()
        ran = self.passed + len(self.failed)
        sys.exit(1 if self.failed or self.unexpected() or ran == 0 else 0)


def gtest_counts(stdout):
    """(passed, failed, skipped) from the test main's count line, or None without one."""
    m = re.search(r"^tests: (\d+) passed, (\d+) failed, (\d+) skipped$", stdout, re.M)
    return tuple(int(g) for g in m.groups()) if m else None


def pair_phone(phone, port, code_file, ident, name, timeout=60):
    """Has the exe issue a code (a first pair.begin, which it refuses for want of keys) and
    pairs the command-line phone with it. Returns the refusal, the code and how the phone's
    pair command ended."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(b'{"t":"pair.begin"}\n')
        line = s.makefile("rb").readline()
    try:
        first = json.loads(line)
    except ValueError:
        first = None
    code = ""
    deadline = time.time() + 20
    while not code and time.time() < deadline:
        if os.path.exists(code_file):
            with open(code_file) as f:
                code = f.read().strip()
        if not code:
            time.sleep(0.1)
    r = subprocess.run([phone, "pair", "127.0.0.1:%d" % port, "--code", code, "--id", ident, "--name", name],
                       capture_output=True, text=True, timeout=timeout)
    return first, code, r
