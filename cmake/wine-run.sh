#!/bin/sh
# Runs a Windows program under Wine, for CTest and gtest_discover_tests.
#
# Wine's own diagnostics stay off stderr, where they would mix with the program's output; set
# WINEDEBUG to see them. WINE and WINESERVER pick other Wine binaries.
WINEDEBUG="${WINEDEBUG:--all}"
export WINEDEBUG
loader="${WINE:-/usr/lib/wine/wine64}"
server="${WINESERVER:-/usr/lib/wine/wineserver64}"

# The first program of a Wine session starts Wine's helper processes (services.exe,
# winedevice.exe, ...), which inherit its standard output and stay until the session ends.
# CTest waits for every holder of a test's output pipe to let go, so each test would last
# until the session ended. The session is therefore started here, its helpers writing
# nowhere. The server answers 0 when it has just started (2: one runs already), and lingers
# 10 s after the last program, so back-to-back tests share it.
if "$server" -p10 </dev/null >/dev/null 2>&1; then
    "$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1
fi
exec "$loader" "$@"
