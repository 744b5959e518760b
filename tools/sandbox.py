"""Sandbox for rehearsing the installer on a Linux machine.

The end-to-end tests and the demonstration run the real norvanti-installer
binary inside a private mount and network namespace (the caller starts Python
under `unshare --mount --net`, with NORVANTI_SANDBOX=1):

* tmpfs over /Library, /Users and /tmp, so nothing touches the real folders;
* a hosts file bound over /etc/hosts that maps every host name of the built-in
  domain table to 127.0.0.1;
* a test CA bound over the system CA bundle, and the bundled HTTPS server
  (tools/server/norvanti_server.py) on 127.0.0.1:443 with a certificate for
  all those names;
* stand-ins for the macOS tools (tools/standins) first on PATH.

Use (tests/e2e/harness.py re-exports this module):
    import harness
    def setUpModule(): harness.start()
    class T(unittest.TestCase):
        def setUp(self): harness.reset()
        def test_x(self):
            r = harness.run(["-quiet", "yes"], name="Agent_1A_2B_mac_x")
            self.assertEqual(r.code, 0)
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

SOURCE_DIR = os.environ.get("NORVANTI_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.realpath(__file__)), ".."))
BINARY_DIR = os.environ.get("NORVANTI_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
BIN = os.environ.get("NORVANTI_BIN") or os.path.join(BINARY_DIR, "norvanti-installer")
DOMAIN_TABLE = os.environ.get("NORVANTI_DOMAIN_TABLE") or os.path.join(SOURCE_DIR, "data", "domainvalues.txt")
STANDINS = os.path.join(SOURCE_DIR, "tools", "standins")
TOOLS = os.path.join(SOURCE_DIR, "tools")

sys.path.insert(0, os.path.join(TOOLS, "server"))
sys.path.insert(0, TOOLS)

from norvanti_server import TestServer  # noqa: E402
from testpki import make_test_pki  # noqa: E402

WORK = "/tmp/nrv-e2e"               # inside the sandbox's private /tmp
PACKAGES = os.path.join(WORK, "packages")   # served as https://<host>/packages/<file>
BIN_DIR = os.path.join(WORK, "bin")         # where the binary is copied under its test names
STANDIN_LOG = os.path.join(WORK, "standins.log")
REGISTRY_FOLDER = "/Users/Shared/NorvantiInstaller"
REGISTRY_FILE = REGISTRY_FOLDER + "/NorvantiInstaller.conf"
PROPERTY_FILE = REGISTRY_FOLDER + "/nrvpinstallconfig.properties"
INSTALLER_INFO_PATH = "/rmm-web/rmm/getInstallerInfoForRegAsset"
AGENT_PROPERTIES_PATH = "/rmm-web/rmmagent/agentproperties"

_LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")

server = None
domains = {}      # row key -> {"RMM_URL": ..., ...}
_started = False


def _sh(*cmd):
    subprocess.run(cmd, check=True)


def read_domain_table(path=DOMAIN_TABLE):
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            parts = line.strip().split(" :: ")
            if len(parts) < 2:
                continue
            row = rows.setdefault(parts[0], {})
            for assignment in parts[1].strip().split(" ; "):
                kv = assignment.strip().split(" = ")
                if len(kv) >= 2:
                    row[kv[0]] = kv[1].replace('"', "").strip()
    return rows


def host_of(url):
    return re.sub(r"^[a-z]+://", "", url).split("/")[0].split(":")[0]


def url(row="PROD_US", path=""):
    """The base URL of a domain row followed by `path`."""
    return domains[row]["RMM_URL"] + path


def package_url(name, row="PROD_US"):
    return url(row, "/packages/" + name)


def _private_tmp():
    """A private tmpfs over /tmp. The source and build trees, when they live
    under /tmp (a CI clone may), are bound back at their own paths so the
    program, the tools and the data stay visible."""
    keep = []
    for p in sorted({os.path.realpath(x) for x in (SOURCE_DIR, BINARY_DIR, os.path.dirname(BIN),
                                                     os.path.dirname(DOMAIN_TABLE))}):
        if p.startswith("/tmp/") and not any(p.startswith(k + "/") for k in keep):
            keep.append(p)
    old_tmp = os.open("/tmp", os.O_RDONLY | os.O_DIRECTORY)
    try:
        _sh("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
        for p in keep:
            os.makedirs(p, exist_ok=True)
            subprocess.run(["mount", "--no-canonicalize", "--bind", "/proc/self/fd/%d/%s" % (old_tmp, os.path.relpath(p, "/tmp")), p],
                           check=True, pass_fds=(old_tmp,))
    finally:
        os.close(old_tmp)


def start():
    """Sets the sandbox up once per test module."""
    global server, domains, _started
    if _started:
        return
    if os.environ.get("NORVANTI_SANDBOX") != "1" or os.geteuid() != 0:
        raise RuntimeError("the sandbox runs as root inside `unshare --mount --net` with NORVANTI_SANDBOX=1 (see tests/CMakeLists.txt, scripts/demo.sh)")
    _sh("ip", "link", "set", "lo", "up")
    for d in ("/Library", "/Users"):
        os.makedirs(d, exist_ok=True)   # empty mount points on Linux hosts
        _sh("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", d)
    _private_tmp()
    os.makedirs(WORK)
    os.makedirs(PACKAGES)
    domains = read_domain_table()
    hosts = sorted({host_of(v) for row in domains.values() for v in row.values()})
    pki = make_test_pki(os.path.join(WORK, "pki"), hosts)
    hosts_file = os.path.join(WORK, "hosts")
    with open(hosts_file, "w") as f:
        f.write("127.0.0.1\tlocalhost\n::1\tlocalhost\n")
        for h in hosts:
            f.write("127.0.0.1\t%s\n" % h)
    _sh("mount", "--bind", hosts_file, "/etc/hosts")
    ca_bundle = "/etc/ssl/certs/ca-certificates.crt"
    if not os.path.exists(ca_bundle):
        os.makedirs(os.path.dirname(ca_bundle), exist_ok=True)
        open(ca_bundle, "a").close()
    _sh("mount", "--bind", pki["ca"], ca_bundle)
    server = TestServer(host="127.0.0.1", port=443, certfile=pki["cert"], keyfile=pki["key"],
                        files_dir=PACKAGES)
    server.start()
    _started = True
    reset()


def reset():
    """Empties the sandbox folders, the server's routes and records and the stand-in log."""
    server.clear()
    for top in ("/Library", "/Users"):
        for entry in os.listdir(top):
            p = os.path.join(top, entry)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.unlink(p)
    for d in ("/Library/LaunchDaemons", "/Library/LaunchAgents", "/Users/Shared"):
        os.makedirs(d, exist_ok=True)
    for d in (BIN_DIR, os.path.join(WORK, "downloads")):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    if os.path.exists(STANDIN_LOG):
        os.unlink(STANDIN_LOG)


class Result:
    def __init__(self, proc, started, program, max_rss_kb=None):
        self.code = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.seconds = time.monotonic() - started
        self.program = program
        self.max_rss_kb = max_rss_kb  # peak resident memory (run_background only)

    @property
    def out_lines(self):
        lines = self.stdout.split("\n")
        if lines[-1] == "":
            lines.pop()
        return lines

    @property
    def log(self):
        """The log lines (standard error) without their date prefix."""
        lines = self.stderr.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        return [_LOG_PREFIX.sub("", ln, count=1) for ln in lines]

    def __repr__(self):
        return "exit %s\n--- stdout\n%s--- stderr\n%s" % (self.code, self.stdout, self.stderr)


def env(**extra):
    e = dict(os.environ)
    for k in list(e):
        if k.lower() in ("https_proxy", "http_proxy", "no_proxy", "all_proxy") or k.startswith("NORVANTI_AGENT"):
            del e[k]
    e["PATH"] = STANDINS + os.pathsep + e.get("PATH", "/usr/bin:/bin")
    e["NORVANTI_STANDIN_LOG"] = STANDIN_LOG
    e["TMPDIR"] = os.path.join(WORK, "downloads")
    for k, v in extra.items():
        if v is None:
            e.pop(k, None)
        else:
            e[k] = str(v)
    return e


def place_binary(path):
    """Copies the built program to `path` (its file name carries customer and site)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(BIN, path)
    os.chmod(path, 0o755)
    return path


def run(args, name="Agent_1A_2B_mac_x", program=None, stdin="", extra_env=None, cwd=None, timeout=180,
        argv0=None, user=None):
    """Runs the program (copied to BIN_DIR/name unless `program` names a placed copy).

    stdin: text fed to standard input (None: closed at once, same as "").
    user: run as that uid through setpriv (for the superuser check)."""
    program = program or place_binary(os.path.join(BIN_DIR, name))
    argv = [argv0 or program] + list(args)
    cmd = argv
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "--"] + argv
    started = time.monotonic()
    proc = subprocess.run(cmd, input=stdin or "", capture_output=True, text=True, errors="replace",
                          env=env(**(extra_env or {})), cwd=cwd or WORK, timeout=timeout,
                          executable=program if argv0 else None)
    return Result(proc, started, program)


class Background:
    """The program started by run_background(): signal it, then wait() for
    its Result (with its peak resident memory)."""

    def __init__(self, cmd, program, env, cwd):
        self.program = program
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.started = time.monotonic()
        self._proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
                                      env=env, cwd=cwd)
        self.pid = self._proc.pid
        self.result = None

    def signal(self, sig):
        if self.result is None:
            os.kill(self.pid, sig)

    def wait(self, timeout=180):
        """Reaps the program; past `timeout` seconds it is killed and
        subprocess.TimeoutExpired raised (the hang guard)."""
        if self.result is not None:
            return self.result
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() >= deadline:
                os.kill(self.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(self.pid, 0)
                self._finish(status, usage)
                raise subprocess.TimeoutExpired(self.program, timeout, output=self.result.stdout,
                                                stderr=self.result.stderr)
            time.sleep(0.05)
        return self._finish(status, usage)

    def _finish(self, status, usage):
        self._proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen

        def text(f):
            f.seek(0)
            data = f.read().decode("utf-8", errors="replace")
            f.close()
            return data
        done = types.SimpleNamespace(returncode=self._proc.returncode, stdout=text(self._out),
                                     stderr=text(self._err))
        self.result = Result(done, self.started, self.program, max_rss_kb=usage.ru_maxrss)
        return self.result


def run_background(args, name="Agent_1A_2B_mac_x", program=None, extra_env=None, cwd=None):
    """Starts the program as run() does (standard input closed) and returns a
    Background at once."""
    program = program or place_binary(os.path.join(BIN_DIR, name))
    return Background([program] + list(args), program, env(**(extra_env or {})), cwd or WORK)


def _ancestors():
    found, pid = set(), os.getpid()
    while pid > 1:
        found.add(pid)
        try:
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return found


def strays(wait=5.0):
    """Processes left in the sandbox: every process of this mount namespace
    but the test process and its ancestors (each test module has a namespace
    of its own, so tests running in parallel do not count). Waits up to `wait`
    seconds for them to end; returns {pid: command line} of those that did not."""
    own = os.readlink("/proc/self/ns/mnt")
    deadline = time.monotonic() + wait
    while True:
        skip = _ancestors()
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in skip:
                continue
            try:
                if os.readlink("/proc/%s/ns/mnt" % entry) != own:
                    continue
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    found[int(entry)] = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            except OSError:  # gone, or a zombie without namespaces
                continue
        if not found or time.monotonic() >= deadline:
            return found
        time.sleep(0.1)


def mount_tmpfs(path, options):
    """Mounts a small tmpfs at path with the mount options given (e.g.
    "size=256k" or "nr_inodes=2"); returns the undo."""
    os.makedirs(path, exist_ok=True)
    _sh("mount", "-t", "tmpfs", "-o", "mode=0755," + options, "tmpfs", path)
    return lambda: subprocess.run(["umount", "-l", path], check=True)


def standin_calls(tool=None):
    """The recorded stand-in calls: a list of argument lists (of `tool` only when given)."""
    if not os.path.exists(STANDIN_LOG):
        return []
    calls = []
    with open(STANDIN_LOG, encoding="utf-8") as f:
        for line in f:
            rec = json.loads(line)
            if tool is None:
                calls.append([rec["tool"]] + rec["args"])
            elif rec["tool"] == tool:
                calls.append(rec["args"])
    return calls


def header(request, name):
    """The value of a request header (case-insensitive name), or None."""
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def installer_info(folder="norvanti", app="Norvanti Agent", package="agent.zip", md5="", row="PROD_US",
                   service="com.norvanti.rmm.plist", updmgr="com.norvanti.updatemgr.plist", tray=None, **extra):
    """A typical installer-information answer."""
    info = {
        "version": 1,
        "installerDownloadInfo": {"downloadUrl": package_url(package, row), "checkSum": md5},
        "osInfo": {"os": "darwin", "architecture": "amd64"},
        "installerServiceInfo": {"applicationName": app, "folderName": folder,
                                 "serviceName": service, "updMgrServiceName": updmgr},
    }
    if tray is not None:
        info["installerServiceInfo"]["SystemTrayService"] = tray
    info.update(extra)
    return info


def make_package(name="agent.zip", *args):
    """Builds a sample package into the served folder with tools/make_package.py
    (its CLI takes --output PATH and the options in `args`, and prints the
    package's MD5 as the last word of its output); returns the MD5."""
    out = subprocess.run([sys.executable, os.path.join(TOOLS, "make_package.py"),
                          "--output", os.path.join(PACKAGES, name)] + list(args),
                         check=True, capture_output=True, text=True)
    return out.stdout.strip().split()[-1]


def tree(root):
    """{relative path: (kind, mode)} of everything under root."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            kind = "dir" if os.path.isdir(p) and not os.path.islink(p) else "file"
            found[os.path.relpath(p, root)] = (kind, st.st_mode & 0o7777)
    return found
