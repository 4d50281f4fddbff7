"""Compile each of our Windows translation units with clang for aarch64-w64-mingw32."""
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
gcc_inc = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++"
clang = "clang++-14"
resource = subprocess.run([clang, "-print-resource-dir"], capture_output=True, text=True,
                          check=True).stdout.strip()

# libgcrypt's headers come from the x86-64 mingw sysroot; they hold no
# architecture-specific code that differs for ARM64 Windows (both LLP64).
extra = tempfile.mkdtemp(prefix="arm64-inc-")
for h in ("gcrypt.h", "gpg-error.h", "gpgrt.h"):
    src = os.path.join("/usr/x86_64-w64-mingw32/include", h)
    if os.path.exists(src):
        os.symlink(src, os.path.join(extra, h))

base = [clang, "--target=aarch64-w64-mingw32", "-std=c++2b", "-nostdinc",
        "-isystem", gcc_inc, "-isystem", gcc_inc + "/x86_64-w64-mingw32",
        "-isystem", resource + "/include", "-isystem", "/usr/share/mingw-w64/include",
        "-isystem", extra, "-Wno-unknown-pragmas", "-Wno-deprecated-declarations",
        "-fsyntax-only" if os.environ.get("ARM64_SYNTAX_ONLY") else "-c", "-o", os.devnull]

entries = json.load(open(sys.argv[1]))
jobs = []
for e in entries:
    f = os.path.abspath(os.path.join(e["directory"], e["file"]))
    if not f.startswith(root) or "/build/" in f or not f.endswith(".cpp"):
        continue
    args = shlex.split(e["command"]) if "command" in e else e["arguments"]
    flags = []
    it = iter(args[1:])
    for a in it:
        if a.startswith(("-D", "-I")) and len(a) > 2:
            flags.append(a)
        elif a in ("-isystem", "-I", "-D"):
            flags += [a, next(it)]
    jobs.append((f, base + flags + [f]))

def run(job):
    f, cmd = job
    r = subprocess.run(cmd, capture_output=True, text=True, cwd=root)
    return f, r.returncode, r.stderr

failed = 0
with ThreadPoolExecutor(max_workers=2) as pool:
    for f, rc, err in pool.map(run, jobs):
        if rc != 0:
            failed += 1
            print(f"arm64: FAILED {os.path.relpath(f, root)}\n{err}")
print(f"arm64 compile check: {len(jobs) - failed} passed, {failed} failed")
sys.exit(1 if failed or not jobs else 0)
