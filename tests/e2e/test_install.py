"""End to end: the installation sequence with real packages served over HTTPS
by the bundled server, from the download to the registry file."""
import glob
import json
import os
import subprocess
import unittest

import harness

QUIET = ["-quiet", "yes", "-AcceptLicense", "yes"]
NAME = "Agent_1A_2B_mac_x"
INSTALL = "/Library/norvanti"
AGENT_LOG = os.path.join(harness.WORK, "agent-args.log")
PROGRAMS = ["bin/norvanti", "bin/norvantiticket", "bin/nrvsnmpwalk", "bin/snmpwalk.sh", "bin/installer",
            "bin/norvantisetup_new", "uninstall.sh"]
BASE_ARGS = ["--register", "true", "--macAgent", "com.norvanti.rmm.plist", "--macUpdmgr",
             "com.norvanti.updatemgr.plist", "--macTray", "com.norvanti.rmm.plist", "--fileName", NAME,
             "--install_args", ""]


def setUpModule():
    harness.start()


def downloads():
    return os.path.join(harness.WORK, "downloads")


def download_folders():
    """The per-run download folders left in TMPDIR."""
    return glob.glob(os.path.join(downloads(), "nrvinst_*"))


def packages_left():
    return glob.glob(os.path.join(downloads(), "nrvinst_*", "norvanti", "patch_*.zip"))


def agent_calls():
    if not os.path.exists(AGENT_LOG):
        return []
    with open(AGENT_LOG, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class InstallTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        if os.path.exists(AGENT_LOG):
            os.unlink(AGENT_LOG)

    def serve(self, *package_args, md5=None, **info):
        """Builds agent.zip with the package options and answers the installer
        information with it (and its MD5 unless md5 is given)."""
        real = harness.make_package("agent.zip", *package_args)
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH,
                                 {"json": harness.installer_info(md5=real if md5 is None else md5, **info)})
        return real

    def install(self, *args, env=None, timeout=180):
        extra = {"NORVANTI_AGENT_LOG": AGENT_LOG}
        extra.update(env or {})
        return harness.run(QUIET + list(args), name=NAME, extra_env=extra, timeout=timeout)

    def assertFailure(self, r, code, message):
        self.assertEqual(r.code, code, r)
        failure = [ln for ln in r.out_lines if ln.startswith("E! [installer] InstallAgent:  ")]
        self.assertEqual(len(failure), 1, r)
        self.assertTrue(failure[0].endswith(" " + message), r)
        return failure[0]

    # --- success -------------------------------------------------------------

    def test_success_lays_out_the_agent_and_records_it(self):
        self.serve()
        r = self.install("-verbose", "yes")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Installing Application  Norvanti Agent", r.out_lines)
        self.assertIn("Installed  Norvanti Agent  Successfully", r.out_lines)
        self.assertIn("Installed under ' %s '" % INSTALL, r.out_lines)

        found = harness.tree(INSTALL)
        for p in PROGRAMS + ["bin/updmgr"]:
            self.assertEqual(found.get(p), ("file", 0o755), p)
        self.assertNotIn("bin/updmgr_new", found)
        self.assertEqual(found["script"], ("dir", 0o777))
        self.assertEqual(found["logs"], ("dir", 0o777))
        self.assertEqual(found["conf/assetinfo.conf"][0], "file")

        with open(harness.REGISTRY_FILE, encoding="utf-8") as f:
            self.assertEqual(f.read(), "Executable_Path= /Library/norvanti\n"
                                       "Agent_Service_Name= com.norvanti.rmm.plist\n"
                                       "Upgrade_Service_Name= com.norvanti.updatemgr.plist\n")
        self.assertEqual(os.stat(harness.REGISTRY_FOLDER).st_mode & 0o7777, 0o755)
        self.assertEqual(agent_calls(), [BASE_ARGS])
        self.assertEqual(download_folders(), [])

        log = r.log
        dl = [ln for ln in log if ln.startswith("I! [upgrade] in StartUpgrade")]
        self.assertEqual(len(dl), 3, r)
        self.assertEqual(dl[0], "I! [upgrade] in StartUpgrade calling downLoadFolder")
        self.assertRegex(dl[1], r"^I! \[upgrade\] in StartUpgrade  Download Folder location is  .*/nrvinst_\d+/norvanti$")
        self.assertRegex(dl[2], r"^I! \[upgrade\] in StartUpgrade Download File is  .*/norvanti/patch_\d+\.zip$")

    def test_quiet_run_logs_no_upgrade_lines_and_tray_gives_four_lines(self):
        self.serve(tray="com.norvanti.systemtray.plist")
        r = self.install("-policyCategoryId", "12", "-RUN_AS_PROBE", " YES ", "-install_args", "a 'b' \"c\"")
        self.assertEqual(r.code, 0, r)
        self.assertFalse([ln for ln in r.log if ln.startswith("I! [upgrade]")], r)
        args = list(BASE_ARGS)
        args[7] = "com.norvanti.systemtray.plist"
        args[11] = "a 'b' \"c\""
        self.assertEqual(agent_calls(), [args + ["--probe", "true", "--policyCategoryId", "12"]])
        with open(harness.REGISTRY_FILE, encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines()[3], "Systray_Service_Name= com.norvanti.systemtray.plist")

    def test_optional_programs_may_be_missing(self):
        self.serve("--omit", "bin/updmgr_new", "--omit", "bin/installer", "--omit", "bin/norvantisetup_new",
                   "--omit", "uninstall.sh")
        r = self.install()
        self.assertEqual(r.code, 0, r)
        self.assertEqual(harness.tree(INSTALL)["bin/norvanti"], ("file", 0o755))

    def test_extraction_over_an_existing_installation_keeps_other_files(self):
        os.makedirs(INSTALL + "/bin")
        with open(INSTALL + "/bin/norvanti", "w") as f:
            f.write("old agent, longer than the new one " * 100)
        with open(INSTALL + "/old-notes.txt", "w") as f:
            f.write("kept")
        self.serve()
        r = self.install()
        self.assertEqual(r.code, 0, r)
        with open(INSTALL + "/bin/norvanti") as f:
            self.assertTrue(f.read().startswith("#!/bin/sh"))
        with open(INSTALL + "/old-notes.txt") as f:
            self.assertEqual(f.read(), "kept")

    def test_carry_over_of_an_earlier_asset_information_file(self):
        old = "/Users/Shared/old-assetinfo.conf"
        content = ('windowsservice_name = "com.old.rmm.plist"\n'
                   'windowsservice_name_updmgr = "com.old.updatemgr.plist"\nencasset_id = "x"\n')
        with open(old, "w") as f:
            f.write(content)
        self.serve()
        r = self.install("-skip-register", "true", "-oldconfLocation", old)
        self.assertEqual(r.code, 0, r)
        with open(INSTALL + "/conf/assetinfo.conf") as f:
            self.assertEqual(f.read(), content)
        args = list(BASE_ARGS)
        args[3] = args[7] = "com.old.rmm.plist"
        args[5] = "com.old.updatemgr.plist"
        self.assertEqual(agent_calls(), [args])  # the registration still runs
        with open(harness.REGISTRY_FILE) as f:
            self.assertIn("Agent_Service_Name= com.old.rmm.plist\n", f.read())

        for value in ("True", " true"):
            harness.reset()
            os.unlink(AGENT_LOG)
            with open(old, "w") as f:
                f.write(content)
            self.serve()
            r = self.install("-skip-register", value, "-oldconfLocation", old)
            self.assertEqual(r.code, 0, r)
            self.assertEqual(agent_calls(), [BASE_ARGS], value)
            with open(INSTALL + "/conf/assetinfo.conf") as f:
                self.assertNotEqual(f.read(), content)

    def test_carry_over_of_a_missing_file_reports_and_goes_on(self):
        self.serve()
        r = self.install("-skip-register", "true", "-oldconfLocation", "/Users/Shared/none.conf")
        self.assertEqual(r.code, 0, r)
        self.assertTrue([ln for ln in r.out_lines if ln.startswith("E! [installer] copyOldConfFile-Open: ")], r)
        self.assertEqual(agent_calls(), [BASE_ARGS])

    def test_registry_failure_still_succeeds(self):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", "/Users/Shared"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/Users/Shared"], check=True)
        self.serve()
        r = self.install()
        self.assertEqual(r.code, 0, r)
        self.assertTrue([ln for ln in r.log if ln.startswith("E! [installer] CreateRegFile: ")], r)
        self.assertIn("Installed  Norvanti Agent  Successfully", r.out_lines)

    # --- download and checksum: 131 -----------------------------------------

    def test_checksum_mismatch_keeps_the_package(self):
        real = harness.make_package("agent.zip")
        for expected in ("0" * 32, real.upper(), real + "\n", ""):
            harness.reset()
            self.serve(md5=expected)
            r = self.install()
            line = self.assertFailure(r, 131, "Md5Sum mismatches with the file downloaded")
            self.assertEqual(line, "E! [installer] InstallAgent:  Md5Sum mismatches Md5Sum mismatches with the file downloaded")
            self.assertIn("E! [installer] downloadFile:  Md5Sum mismatches", r.log)
            self.assertEqual(len(packages_left()), 1, r)
            self.assertFalse(os.path.exists(INSTALL))

    def test_download_failures(self):
        cases = [
            ("not found", {"package": "missing.zip"}, None),
            ("cut off", {"package": "cut.zip"},
             {"body": b"PK\x03\x04" * 64, "headers": {"Content-Length": "1000000", "Connection": "close"}}),
        ]
        for what, info, route in cases:
            harness.reset()
            if route:
                harness.server.set_route("GET", "/packages/cut.zip", route)
            self.serve(**info)
            r = self.install(timeout=120)
            line = self.assertFailure(r, 131, "Error while downloading file")
            self.assertIn("E! [installer] InstallAgent:  Error while downloading file: ", line, what)
            if what == "not found":
                self.assertIn("404", line)
            self.assertFalse(os.path.exists(INSTALL), what)

    # --- extraction: 133 -----------------------------------------------------

    def test_not_a_zip(self):
        path = os.path.join(harness.PACKAGES, "agent.zip")
        with open(path, "w") as f:
            f.write("<html>this is not a package</html>\n")
        md5 = subprocess.run(["md5sum", path], check=True, capture_output=True, text=True).stdout.split()[0]
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH,
                                 {"json": harness.installer_info(md5=md5)})
        r = self.install()
        self.assertFailure(r, 133, "Error while extracting zip folder")
        self.assertTrue([ln for ln in r.log if ln.startswith("E! [installer] InstallAgent-Unzip: ")], r)
        self.assertEqual(packages_left(), [])  # the download subfolder is removed

    def test_damaged_entry_keeps_earlier_entries(self):
        self.serve("--corrupt", "bin/norvantiticket")
        r = self.install()
        self.assertFailure(r, 133, "Error while extracting zip folder")
        self.assertTrue(os.path.exists(INSTALL + "/bin/norvanti"))
        self.assertEqual(packages_left(), [])
        self.assertEqual(agent_calls(), [])

    def test_entries_leading_outside_write_nothing_outside(self):
        for evil in ("../../Users/Shared/evil", "../escaped", "bin/../../escaped", "/Library/abs-evil"):
            harness.reset()
            self.serve("--evil-entry", evil)
            r = self.install()
            line = self.assertFailure(r, 133, "Error while extracting zip folder")
            self.assertIn(json.dumps(evil), line)
            self.assertEqual(sorted(os.listdir("/Library")), ["LaunchAgents", "LaunchDaemons", "norvanti"], evil)
            self.assertEqual(os.listdir("/Users/Shared"), [], evil)
            self.assertFalse(os.path.exists(INSTALL + "/Library"), evil)
            self.assertEqual(agent_calls(), [], evil)

    # --- programs: 134..138 --------------------------------------------------

    def test_missing_required_program(self):
        cases = [("bin/norvanti", 134, "norvanti"), ("bin/norvantiticket", 136, "norvantiticket"),
                 ("bin/nrvsnmpwalk", 137, "nrvsnmpwalk"), ("bin/snmpwalk.sh", 138, "snmpwalk.sh")]
        for omitted, code, word in cases:
            harness.reset()
            self.serve("--omit", omitted)
            r = self.install()
            self.assertFailure(r, code, "Error in Providing execution permission for " + word)
            self.assertTrue(os.path.exists(INSTALL + "/conf/assetinfo.conf"), omitted)  # extracted files stay
            self.assertEqual(packages_left(), [], omitted)
            self.assertEqual(agent_calls(), [], omitted)

    # --- registration --------------------------------------------------------

    def test_agent_failure_removes_the_install_folder(self):
        os.makedirs(INSTALL)
        with open(INSTALL + "/earlier.txt", "w") as f:
            f.write("an earlier installation")
        self.serve()
        r = self.install(env={"NORVANTI_AGENT_EXIT": "7"})
        self.assertFailure(r, 7, "Error in registering asset")
        self.assertFalse(os.path.exists(INSTALL))
        self.assertEqual(agent_calls(), [BASE_ARGS])
        self.assertEqual(packages_left(), [])
        self.assertFalse(os.path.exists(harness.REGISTRY_FILE))

    def test_agent_killed_by_a_signal(self):
        self.serve()
        r = self.install(env={"NORVANTI_AGENT_SIGNAL": "KILL"})
        self.assertFailure(r, 255, "Error in registering asset")  # the code -1 as an exit status
        self.assertFalse(os.path.exists(INSTALL))


if __name__ == "__main__":
    unittest.main()
