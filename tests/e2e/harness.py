"""The end-to-end tests' view of the sandbox (tools/sandbox.py)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))

from sandbox import *  # noqa: E402,F401,F403
from sandbox import reset, run, start  # noqa: E402,F401
import sandbox as _sandbox  # noqa: E402

# These change after start(): read them from the sandbox module itself.
del server, domains  # noqa: F821


def __getattr__(name):  # module-level state that changes after start() (server, domains)
    return getattr(_sandbox, name)
