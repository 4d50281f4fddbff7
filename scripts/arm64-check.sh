#!/usr/bin/env bash
# Compiles every translation unit of the Windows build for ARM64 Windows (no link: no
# ARM64 mingw toolchain exists here), so code that only builds for x86-64 is caught.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/arm64_check.py build/windows/compile_commands.json
