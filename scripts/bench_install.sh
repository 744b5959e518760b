#!/usr/bin/env bash
# Benchmark (not a test): time and peak memory of an installation with a large
# package, against fetching, checking and unpacking the same package with
# curl, md5sum and unzip.
#
# Builds a ~50 MB and a ~200 MB package of incompressible data
# (tools/make_package.py --pad-mb), serves each with the bundled HTTPS server
# inside the sandbox (tools/sandbox.py: private mount and network namespace,
# tmpfs over /Library, /Users and /tmp), and prints the two side by side.
#
# Use: sudo scripts/bench_install.sh [SIZE_MB ...]      (default: 50 200)
# Needs root, unshare, curl, unzip, md5sum and GNU time (/usr/bin/time).
# BUILD_DIR names the build folder that holds norvanti-installer (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)

if [ "${NORVANTI_SANDBOX:-}" != "1" ]; then
  for tool in unshare curl unzip md5sum python3; do
    command -v "$tool" >/dev/null || { echo "bench_install: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
  [ -x /usr/bin/time ] || { echo "bench_install: GNU time (/usr/bin/time, Debian package 'time') is missing" >&2; exit 1; }
  [ "$(id -u)" -eq 0 ] || { echo "bench_install: run as root (the sandbox needs private namespaces)" >&2; exit 1; }
  BUILD_DIR=${BUILD_DIR:-build}
  case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$SOURCE_DIR/$BUILD_DIR" ;; esac
  [ -x "$BUILD_DIR/norvanti-installer" ] || { echo "bench_install: $BUILD_DIR/norvanti-installer not built" >&2; exit 1; }
  exec unshare --mount --net --propagation private \
    env NORVANTI_SANDBOX=1 NORVANTI_SOURCE_DIR="$SOURCE_DIR" NORVANTI_BINARY_DIR="$BUILD_DIR" \
        NORVANTI_BIN="$BUILD_DIR/norvanti-installer" PYTHONDONTWRITEBYTECODE=1 \
        bash "$0" "$@"
fi

exec python3 - "$@" <<'PY'
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["NORVANTI_SOURCE_DIR"], "tools"))
import sandbox  # noqa: E402
from make_package import build_package  # noqa: E402

sizes = [int(a) for a in sys.argv[1:]] or [50, 200]


def timed(cmd, env=None, cwd=None):
    """Runs cmd under GNU time; returns (exit code, seconds, peak RSS in KiB, output)."""
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, text=True, errors="replace",
                       env=env, cwd=cwd, stdin=subprocess.DEVNULL)
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", p.stderr)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    seconds = (int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))) if wall else float("nan")
    return p.returncode, seconds, int(rss.group(1)) if rss else 0, p.stdout + p.stderr


def fail(what, out):
    sys.stderr.write("bench_install: %s failed\n%s\n" % (what, out))
    sys.exit(1)


sandbox.start()
rows = []
for mb in sizes:
    sandbox.reset()
    name = "bench-%d.zip" % mb
    path = os.path.join(sandbox.PACKAGES, name)
    md5 = build_package(path, pad_mb=mb)
    size = os.path.getsize(path) / 1e6
    sandbox.server.set_route("POST", sandbox.INSTALLER_INFO_PATH,
                             {"json": sandbox.installer_info(package=name, md5=md5)})

    program = sandbox.place_binary(os.path.join(sandbox.BIN_DIR, "Agent_1A_2B_mac_x"))
    code, secs, rss, out = timed([program, "-quiet", "yes", "-AcceptLicense", "yes"], env=sandbox.env(),
                                 cwd=sandbox.WORK)
    if code != 0:
        fail("installation of %s" % name, out)
    installer = (secs, rss)

    # The same work with the common tools: download, checksum, unpack.
    work = os.path.join(sandbox.WORK, "baseline")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    target = os.path.join(work, "pkg.zip")
    steps = [
        ["curl", "-sS", "--fail", "-o", target, sandbox.package_url(name)],
        ["md5sum", target],
        ["unzip", "-q", target, "-d", os.path.join(work, "out")],
    ]
    total, peak = 0.0, 0
    for cmd in steps:
        code, secs, rss, out = timed(cmd)
        if code != 0:
            fail(" ".join(cmd[:1]), out)
        if cmd[0] == "md5sum" and out.split()[0] != md5:
            fail("md5sum (checksum differs)", out)
        total += secs
        peak = max(peak, rss)
    shutil.rmtree(work, ignore_errors=True)
    rows.append((mb, size, installer, (total, peak)))

print()
print("%-10s %-10s | %-22s | %-22s" % ("padding", "package", "norvanti-installer", "curl + md5sum + unzip"))
print("%-10s %-10s | %-10s %-11s | %-10s %-11s" % ("MiB", "MB", "seconds", "peak RSS", "seconds", "peak RSS"))
for mb, size, (s1, r1), (s2, r2) in rows:
    print("%-10d %-10.1f | %-10.2f %-8.1f MB | %-10.2f %-8.1f MB" % (mb, size, s1, r1 / 1024, s2, r2 / 1024))
print()
print("The installer's time includes the server exchange, the registration run of the stand-in agent and")
print("the registry file; the baseline's peak RSS is the largest of its three programs.")
PY
