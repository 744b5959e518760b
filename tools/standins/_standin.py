"""Shared helpers of the macOS tool stand-ins used by the tests and the demo.

Each stand-in records its call as one JSON line {"tool": ..., "args": [...]}
in the file named by NORVANTI_STANDIN_LOG (when set) and then behaves as its
environment variables ask. They never evaluate their arguments."""
import json
import os
import sys


def record(tool):
    log = os.environ.get("NORVANTI_STANDIN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"tool": tool, "args": sys.argv[1:]}) + "\n")


def status(var, default=0):
    try:
        return int(os.environ.get(var, default))
    except ValueError:
        return default


def seconds_since_start():
    """Seconds since this process was started (not since Python got going)."""
    with open("/proc/self/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    return uptime - ticks / os.sysconf("SC_CLK_TCK")


def record_signal(tool, name, after):
    """Records that the stand-in received (and ignored) a signal `after`
    seconds from its start, as {"tool": "<tool>:signal", "args": [name, after]}."""
    log = os.environ.get("NORVANTI_STANDIN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"tool": tool + ":signal", "args": [name, after]}) + "\n")
