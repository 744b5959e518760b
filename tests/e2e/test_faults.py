"""End to end: the installer and the uninstaller in a failing world. The
installer-information server stalls, trickles, drops the connection or floods
it; redirects loop; the download stalls, is cut off or fills its folder; the
installer is killed in the middle of the download and run again; the
system_profiler hangs and will not hear SIGTERM. Each run must end with its
code, its lines and its state on disk, within a hang guard, and leave no
process behind. (An agent that ignores SIGTERM during the registration is in
test_faults_registration.py: it takes the registration's 5 minutes.)"""
import glob
import json
import os
import signal
import subprocess
import time
import unittest

import harness
from test_uninstall import OPTIONS as UNINSTALL_OPTIONS
from test_uninstall import AGENT, PROGRAM, SEAL, SERIAL, lay_out_agent

QUIET = ["-quiet", "yes", "-AcceptLicense", "yes"]
NAME = "Agent_1A_2B_mac_x"
INSTALL = "/Library/norvanti"
AGENT_LOG = os.path.join(harness.WORK, "agent-args.log")
FETCH_FAILED = "E! [installer] GetInstallerInformation:  "
READ_FAILED = "E! error while reading response body "
MIB = 1024 * 1024


def setUpModule():
    if not os.access(SEAL, os.X_OK):
        raise RuntimeError("the sealing tool %s is not built (cmake --build builds it)" % SEAL)
    harness.start()


def downloads():
    return os.path.join(harness.WORK, "downloads")


def download_folders(root=None):
    return sorted(glob.glob(os.path.join(root or downloads(), "nrvinst_*")))


def packages_left(root=None):
    return sorted(glob.glob(os.path.join(root or downloads(), "nrvinst_*", "norvanti", "patch_*.zip")))


def lines_starting(lines, prefix):
    return [ln for ln in lines if ln.startswith(prefix)]


class FaultTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        if os.path.exists(AGENT_LOG):
            os.unlink(AGENT_LOG)

    def serve(self, *package_args, **info):
        """Builds agent.zip and answers the installer information with it."""
        md5 = harness.make_package("agent.zip", *package_args)
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH,
                                 {"json": harness.installer_info(md5=md5, **info)})
        return md5

    def install(self, *args, env=None, timeout=150):
        """Runs a quiet install in the background and waits for it (the hang guard)."""
        extra = {"NORVANTI_AGENT_LOG": AGENT_LOG}
        extra.update(env or {})
        return harness.run_background(QUIET + list(args), name=NAME, extra_env=extra).wait(timeout)

    def assertNoStrays(self):
        self.assertEqual(harness.strays(), {}, "processes left behind")

    def assertNothingInstalled(self):
        self.assertEqual(sorted(os.listdir("/Library")), ["LaunchAgents", "LaunchDaemons"])
        self.assertEqual(os.listdir("/Users/Shared"), [])

    def assertInstallFailure(self, r, code, message):
        self.assertEqual(r.code, code, r)
        self.assertEqual(len(r.out_lines), 3, r)  # Installing..., in progress, the failure
        self.assertTrue(r.out_lines[2].startswith("E! [installer] InstallAgent:  "), r)
        self.assertTrue(r.out_lines[2].endswith(" " + message), r)


class ExchangeFaults(FaultTest):
    """The installer-information exchange has 30 seconds in all; a body read
    that fails keeps what came, which here is no usable answer: exit 124."""

    def test_server_that_stalls_trickles_drops_or_floods(self):
        info = harness.installer_info(md5="0" * 32)
        text = json.dumps(info).encode()
        cases = [
            # name, answer, what ends the exchange: the body read's failure (None: no answer
            # came), whether the time limit ends it
            ("stalls mid-body", {"json": info, "stall_after": 40}, "Operation timed out", True),
            ("answers after the limit", {"json": info, "delay": 45}, None, True),
            ("trickles past the limit", {"json": info, "trickle": 1, "piece": 4}, "Operation timed out", True),
            ("drops the connection mid-body", {"json": info, "drop_after": 40}, "", False),
            ("sends 1 GiB", {"body": text[:40] + b"x" * (MIB - 40), "repeat": 1024},
             "answer body larger than 8388608 bytes, not read further", False),
        ]
        for name, answer, read_failure, limited in cases:
            with self.subTest(name):
                harness.reset()
                harness.server.set_route("POST", harness.INSTALLER_INFO_PATH, answer)
                r = self.install()
                self.assertEqual(r.code, 124, r)
                self.assertEqual(r.out_lines, [], r)
                log = r.log
                self.assertEqual(len(lines_starting(log, FETCH_FAILED)), 1, r)
                if read_failure is not None:
                    # the partial answer does not decode: no folder name
                    [line] = lines_starting(log, READ_FAILED)
                    self.assertTrue(line.startswith(READ_FAILED + 'POST "%s": ' % harness.url(
                        "PROD_US", harness.INSTALLER_INFO_PATH)), r)
                    self.assertIn(read_failure, line)
                    self.assertEqual(len(lines_starting(log, "E! [installer] Parsing UpdateConfiguration:  ")), 1, r)
                    self.assertIn('E! [installer] Invalid folder name: ""', log)
                else:
                    self.assertEqual(lines_starting(log, READ_FAILED), [], r)
                    self.assertEqual(len(lines_starting(log, "E! [installer] Installer info:  POST ")), 1, r)
                if limited:
                    self.assertGreater(r.seconds, 29, r)
                self.assertLess(r.max_rss_kb, 256 * 1024, r)  # the 1 GiB answer was not taken in whole
                self.assertEqual(len(harness.server.requests_to(harness.INSTALLER_INFO_PATH)), 1)
                [folder] = download_folders()
                self.assertEqual(os.listdir(folder), [])
                self.assertNothingInstalled()
                self.assertNoStrays()

    def test_redirect_loop(self):
        loop = harness.package_url("loop.zip")
        cases = [
            ("exchange", "POST", harness.INSTALLER_INFO_PATH, {"redirect": harness.url("PROD_US", harness.INSTALLER_INFO_PATH), "status": 307}),
            ("download", "GET", "/packages/loop.zip", {"redirect": loop}),
        ]
        for name, method, path, answer in cases:
            with self.subTest(name):
                harness.reset()
                if name == "download":
                    self.serve(package="loop.zip")
                harness.server.set_route(method, path, answer)
                r = self.install()
                followed = harness.server.requests_to(path)
                self.assertEqual(len(followed), 11, r)  # the request and 10 redirects
                self.assertEqual({req["method"] for req in followed}, {method})
                if name == "exchange":
                    self.assertEqual(r.code, 124, r)
                    [line] = lines_starting(r.log, "E! [installer] Installer info:  POST ")
                    self.assertTrue(line.endswith("stopped after 10 redirects"), r)
                else:
                    self.assertInstallFailure(r, 131, "Error while downloading file")
                    [line] = lines_starting(r.log, "E! [installer] Get:  GET ")
                    self.assertTrue(line.endswith("stopped after 10 redirects"), r)
                    self.assertEqual(packages_left(), [])  # no file for an answer that never came
                self.assertNothingInstalled()
                self.assertNoStrays()

    def test_redirect_with_an_endless_body_is_followed(self):
        # The body of a redirect is not the answer: it is not read to its end.
        self.serve(package="moved.zip")
        harness.server.set_route("GET", "/packages/moved.zip",
                                 {"redirect": harness.package_url("agent.zip"), "body": "x" * 4096,
                                  "repeat": "forever"})
        r = self.install()
        self.assertEqual(r.code, 0, r)
        self.assertEqual(len(harness.server.requests_to("/packages/agent.zip")), 1)
        self.assertTrue(os.path.isfile(INSTALL + "/bin/norvanti"))
        self.assertNoStrays()


class DownloadFaults(FaultTest):
    """The download has no overall limit: it ends when less than 1 byte per
    second arrives for 60 seconds, or when the connection breaks. Exit 131,
    the partial package stays in the download subfolder, nothing installed."""

    def test_download_that_stalls_or_is_cut_off(self):
        cases = [
            ("stalls mid-body", {"file": "agent.zip", "stall_after": 1000}, "Operation too slow", True),
            ("connection dropped", {"file": "agent.zip", "drop_after": 1000}, "", False),
        ]
        for name, answer, cause, limited in cases:
            with self.subTest(name):
                harness.reset()
                self.serve()
                harness.server.set_route("GET", "/packages/agent.zip", answer)
                r = self.install()
                self.assertInstallFailure(r, 131, "Error while downloading file")
                [copy] = lines_starting(r.log, "E! [installer] DownloadFile-Copy:  GET ")
                self.assertIn(cause, copy)
                self.assertEqual(len(lines_starting(r.log, "E! [installer] downloadFile:  ")), 1, r)
                if limited:
                    self.assertGreater(r.seconds, 59, r)
                [package] = packages_left()
                self.assertEqual(os.path.getsize(package), 1000)
                self.assertEqual(len(harness.server.requests_to("/packages/agent.zip")), 1)
                self.assertNothingInstalled()
                self.assertNoStrays()

    def test_download_folder_on_a_tiny_tmpfs(self):
        small = os.path.join(harness.WORK, "small-tmp")
        cases = [
            # tmpfs options, exit code, the failure line on standard output (none: 151 ends before it)
            ("size=256k", 131, "Error while downloading file"),
            ("nr_inodes=2", 130, "Error while Creating Download Folder"),
            ("nr_inodes=1", 151, None),
        ]
        for options, code, message in cases:
            with self.subTest(options):
                harness.reset()
                self.serve("--pad-mb", "1")
                undo = harness.mount_tmpfs(small, options)
                try:
                    r = self.install(env={"TMPDIR": small})
                    left = {os.path.relpath(os.path.join(d, n), small): os.path.getsize(os.path.join(d, n))
                            for d, _, names in os.walk(small) for n in names}
                    folders = download_folders(small)
                finally:
                    undo()
                if message is None:
                    self.assertEqual(r.code, code, r)
                    self.assertEqual(r.out_lines, [], r)
                    [line] = lines_starting(r.log, "E! [installer] GetDownloadFolder:  ")
                    self.assertTrue(line.startswith("E! [installer] GetDownloadFolder:  %s/nrvinst_" % small), r)
                    self.assertEqual(harness.server.requests, [])  # before the server is asked
                    self.assertEqual(folders, [])
                else:
                    self.assertInstallFailure(r, code, message)
                    self.assertEqual(len(folders), 1, r)
                if code == 131:
                    [copy] = lines_starting(r.log, "E! [installer] DownloadFile-Copy:  ")
                    self.assertIn("no space left on device", copy)
                    # what fitted of the package stays; nothing else was written
                    [(path, size)] = left.items()
                    self.assertRegex(path, r"^nrvinst_\d+/norvanti/patch_\d+\.zip$")
                    self.assertGreater(size, 0)
                    self.assertLess(size, MIB)
                else:
                    self.assertEqual(left, {})
                self.assertNothingInstalled()
                self.assertNoStrays()


class KilledInstall(FaultTest):
    def test_killed_during_the_download_then_run_again(self):
        # What a normal installation leaves, for comparison.
        self.serve("--pad-mb", "1")
        r = self.install()
        self.assertEqual(r.code, 0, r)
        normal_tree = harness.tree(INSTALL)
        with open(harness.REGISTRY_FILE, encoding="utf-8") as f:
            normal_registry = f.read()

        harness.reset()
        os.unlink(AGENT_LOG)
        self.serve("--pad-mb", "1")
        harness.server.set_route("GET", "/packages/agent.zip", {"file": "agent.zip", "stall_after": 65536})
        run = harness.run_background(QUIET, name=NAME, extra_env={"NORVANTI_AGENT_LOG": AGENT_LOG})
        deadline = time.monotonic() + 60
        while not (packages_left() and os.path.getsize(packages_left()[0]) == 65536):
            self.assertLess(time.monotonic(), deadline, "the download did not start")
            time.sleep(0.05)
        run.signal(signal.SIGKILL)
        killed = run.wait(30)
        self.assertEqual(killed.code, -signal.SIGKILL, killed)
        self.assertNoStrays()
        [partial] = packages_left()
        self.assertFalse(os.path.exists(INSTALL))
        self.assertFalse(os.path.exists(harness.REGISTRY_FILE))

        # The server answers normally again.
        harness.server.clear()
        self.serve("--pad-mb", "1")
        r = self.install()
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out_lines[-2:], ["Installed  Norvanti Agent  Successfully",
                                            "Installed under ' %s '" % INSTALL], r)
        self.assertEqual(harness.tree(INSTALL), normal_tree)
        with open(harness.REGISTRY_FILE, encoding="utf-8") as f:
            self.assertEqual(f.read(), normal_registry)
        with open(AGENT_LOG, encoding="utf-8") as f:
            self.assertEqual(len(f.read().splitlines()), 1)  # registered once
        # The second run's download folder is gone; the killed run's own folder
        # (its partial package only) is all that stays in the temporary root.
        self.assertEqual(download_folders(), [os.path.dirname(os.path.dirname(partial))])
        self.assertEqual(packages_left(), [partial])
        self.assertEqual(os.path.getsize(partial), 65536)
        self.assertNoStrays()


class HungProfiler(FaultTest):
    """Uninstall: a system_profiler that hangs and ignores SIGTERM gets
    SIGTERM at 5 seconds and SIGKILL 5 seconds later; without the serial
    number the identity cannot be decrypted: exit 126, nothing removed."""

    def test_system_profiler_that_hangs_and_ignores_sigterm(self):
        lay_out_agent()
        r = harness.run(["-uninstall", "yes", "-silent", "true"] + UNINSTALL_OPTIONS, program=PROGRAM,
                        extra_env={"NORVANTI_SERIAL": SERIAL, "NORVANTI_PROFILER_MODE": "stubborn"}, timeout=120)
        self.assertEqual(r.code, 126, r)
        self.assertEqual(r.out_lines[1:], [
            "E! error while fetching hardware info Command timed out.",
            "E! Error in fetching GetSerialNumber The HardwareInfo map is []",
            "E! Unable to fetch the key error in fetching the SerialNumber",
            "E! Unable to get the key from the machine",
            "E! Error while processing assetinfo.conf file Error in geting encrypt  key: error in fetching the SerialNumber",
        ], r)
        self.assertEqual(harness.standin_calls("system_profiler"), [["SPHardwareDataType", "-xml"]])
        [(name, after)] = harness.standin_calls("system_profiler:signal")
        self.assertEqual(name, "SIGTERM")
        self.assertGreater(after, 4.5)     # terminated at the 5-second limit ...
        self.assertGreater(r.seconds, 9.5, r)  # ... and killed 5 seconds later
        self.assertEqual(harness.server.requests, [])
        for kept in (PROGRAM, AGENT + "/conf/assetinfo.conf", AGENT + "/uninstall.sh", harness.REGISTRY_FILE):
            self.assertTrue(os.path.exists(kept), kept)
        self.assertEqual(harness.standin_calls("launchctl"), [])
        self.assertNoStrays()


if __name__ == "__main__":
    unittest.main()
