#!/usr/bin/env bash
# The Windows build, its installer and their tests under Wine: scripts/windows/check-windows.sh.
exec "$(dirname "$0")/windows/check-windows.sh" "$@"
