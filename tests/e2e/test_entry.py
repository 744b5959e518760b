"""End to end: the command line, the choice of mode, and the install driver's
own lines and exit codes (the installation sequence itself is test_install)."""
import glob
import json
import os
import re
import shutil
import subprocess
import unittest

import harness

NAME = "Agent_1A_2B_mac_x"
NOBODY = 65534
QUIET = ["-quiet", "yes", "-AcceptLicense", "yes"]
AGENT_LOG = os.path.join(harness.WORK, "agent-args.log")
SUPERUSER_LINE = "E! Please run installer in superuser privileges Mode. Exiting ..."
FETCH_FAILED = ("Unable to Fetch installer details. Please make sure the internet is available and the file "
                "name is not altered")
PROMPT = "Accept the terms in the License Agreement (Yes/No) [No]: "

# name, type word, help text, default shown
OPTIONS = [
    ("fileName", "string", "Patch Action to be executed", None),
    ("tmp", "string", "TempFolder location ex:/tmp/test", None),
    ("installDir", "string", "installation directory ex: /opt/norvanti", None),
    ("version", "string", "agent Version for installation", None),
    ("AcceptLicense", "string", "AcceptLicense (yes/no)", None),
    ("RUN_AS_PROBE", "string", "Install agent as probe (yes/no)", None),
    ("quiet", "string", "Install silently with default values (yes/no)", None),
    ("verbose", "string", "Print more logs for debug (yes/no)", None),
    ("uninstall", "string", "To uninstall (yes/no)", None),
    ("password", "string", "To check and get the uninstall information", None),
    ("silent", "string", "silent uninstallation (yes/no)", '"false"'),
    ("skip-register", "string", "to skip registration (true/false)", '"false"'),
    ("oldconfLocation", "string", "old location of assetinfo.conf", None),
    ("serverType", "string", "PROD or PRESTAGE or DEV or STAGE", None),
    ("serverLoc", "string", "US or EU", None),
    ("macAgent", "string", "MAC agent plist name", None),
    ("macUpdmgr", "string", "MAC updmgr plist name", None),
    ("macTray", "string", "MAC system tray plist name", None),
    ("productName", "string", "To check and get the productName", None),
    ("product", "string", "To check and get the product", None),
    ("folder", "string", "To check and get the folder", None),
    ("rmm", "string", "To check and get the rmm", None),
    ("policyCategoryId", "string", "PolicyCategoryId to which the asset need to be associated", None),
    ("agentService", "string", "norvanti service name", None),
    ("updmgrService", "string", "updmgr service name", None),
    ("check", "string", "to check norvanti.exe existence(yes/no)", '"no"'),
    ("install_args", "string", "", None),
    ("service_timeout", "int", "service timeout in seconds", "15"),
    ("kernel", "string", "kernel version", None),
]


def usage(program):
    text = "Usage of %s:\n" % program
    for name, kind, help_text, default in sorted(OPTIONS, key=lambda o: o[0].encode()):
        text += "  -%s %s\n    \t%s" % (name, kind, help_text)
        if default is not None:
            text += " (default %s)" % default
        text += "\n"
    return text


def setUpModule():
    harness.start()


def downloads():
    return os.path.join(harness.WORK, "downloads")


def download_folders():
    return sorted(glob.glob(os.path.join(downloads(), "nrvinst_*")))


def agent_calls():
    if not os.path.exists(AGENT_LOG):
        return []
    with open(AGENT_LOG, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def terms_pages():
    """The built-in terms as the prompt shows them: pages of 220 characters, each with a line end."""
    with open(os.path.join(harness.BINARY_DIR, "src", "license.txt"), encoding="utf-8") as f:
        text = f.read()
    return "".join(text[i:i + 220] + "\n" for i in range(0, len(text), 220))


class EntryTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        if os.path.exists(AGENT_LOG):
            os.unlink(AGENT_LOG)

    def serve_info(self, **info):
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH, {"json": harness.installer_info(**info)})

    def assertNothingInstalled(self, r):
        self.assertEqual(sorted(os.listdir("/Library")), ["LaunchAgents", "LaunchDaemons"], r)
        self.assertEqual(os.listdir("/Users/Shared"), [], r)

    # --- help and parse errors ----------------------------------------------

    def test_help_in_every_form_also_for_an_ordinary_user(self):
        for flag in ("-h", "-help", "--h", "--help"):
            for user in (None, NOBODY):
                r = harness.run([flag, "-uninstall", "yes"], user=user)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.stdout, "", r)
                self.assertEqual(r.stderr, usage(r.program), r)
        self.assertEqual(harness.server.requests, [])

    def test_parse_errors_end_with_2_before_anything_else(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["-quiet", "yes", "-quiet"], "flag needs an argument: -quiet"),
            (["-service_timeout", "abc"], 'invalid value "abc" for flag -service_timeout: parse error'),
            (["--Uninstall=yes"], "flag provided but not defined: -Uninstall"),
        ]
        for args, error in cases:
            for user in (None, NOBODY):
                r = harness.run(args, user=user)
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.stdout, "", r)
                self.assertEqual(r.stderr, error + "\n" + usage(r.program), r)
        self.assertEqual(download_folders(), [])

    def test_the_usage_names_the_program_as_invoked(self):
        program = harness.place_binary(os.path.join(harness.BIN_DIR, NAME))
        r = harness.run(["-h"], program=program, argv0="./" + NAME, cwd=harness.BIN_DIR)
        self.assertEqual(r.code, 0, r)
        self.assertTrue(r.stderr.startswith("Usage of ./%s:\n" % NAME), r)

    # --- superuser ------------------------------------------------------------

    def test_ordinary_user_ends_with_150_in_every_mode(self):
        for args in ([], ["-uninstall", "yes"], ["-check", "yes"], ["-verbose", "yes"] + QUIET,
                     ["-service_timeout", "0x10"]):
            r = harness.run(args, user=NOBODY)
            self.assertEqual(r.code, 150, r)
            self.assertEqual(r.stdout, "", r)
            self.assertEqual(r.log, [SUPERUSER_LINE], r)
        self.assertEqual(harness.server.requests, [])
        self.assertEqual(download_folders(), [])

    # --- customer and site ------------------------------------------------

    def test_unreadable_customer_details_end_with_133(self):
        cases = [("Agent_1A_2B", []), ("X__2_a_b", []), ("X_zzzzzzzzzzzzzz_2_a_b", []),
                 (NAME, ["-fileName", "setup"])]
        for name, args in cases:
            r = harness.run(args + QUIET, name=name)
            self.assertEqual(r.code, 133, r)
            self.assertEqual(r.out_lines, ["Do not alter the filename"], r)
            self.assertEqual(r.log, [], r)
        self.assertEqual(harness.server.requests, [])
        self.assertEqual(download_folders(), [])

    def test_verbose_customer_lines(self):
        r = harness.run(["-verbose", "yes"] + QUIET, name="Agent_1A_2B")
        self.assertEqual(r.code, 133, r)
        self.assertEqual(r.out_lines, ["I! customerDetails   exeNamePath  " + r.program, "Do not alter the filename"])
        self.assertEqual(r.log, ["E! error while parsing fileName[FILENAME:  [Agent 1A 2B] ]"])

    # --- download folder ----------------------------------------------------

    def test_download_folder_that_cannot_be_made_ends_with_151(self):
        r = harness.run(["-tmp", "/proc/nrv"] + QUIET)
        self.assertEqual(r.code, 151, r)
        self.assertEqual(r.stdout, "", r)
        self.assertEqual(len(r.log), 1, r)
        self.assertRegex(r.log[0], r"^E! \[installer\] GetDownloadFolder:  /proc/nrv/nrvinst_\d{13}$")
        self.assertEqual(harness.server.requests, [])

    # --- check mode -----------------------------------------------------------

    def test_check_mode_with_missing_asset_information(self):
        expected = ["E! File Not Exists : " + os.path.join(harness.WORK, "conf", "assetinfo.conf")]
        for value in ("yes", " yes\t"):
            r = harness.run(["-check", value, "-verbose", "yes"])
            self.assertEqual(r.code, 0, r)
            self.assertEqual(r.stdout, "", r)
            self.assertEqual(r.log, expected, r)
        # Invoked by a relative path: the folder is made absolute against the working directory.
        program = harness.place_binary(os.path.join(harness.BIN_DIR, NAME))
        r = harness.run(["-check", "yes"], program=program, argv0="bin/" + NAME, cwd=harness.WORK)
        self.assertEqual((r.code, r.stdout, r.log), (0, "", expected), r)
        self.assertEqual(harness.server.requests, [])
        self.assertEqual(download_folders(), [])

    def test_check_mode_with_readable_asset_information(self):
        conf = os.path.join(harness.WORK, "conf")
        os.makedirs(conf, exist_ok=True)
        try:
            with open(os.path.join(conf, "assetinfo.conf"), "w") as f:
                f.write('windowsservice_name = "com.norvanti.rmm.plist"\n')
            r = harness.run(["-check", "yes"])
            self.assertEqual((r.code, r.stdout, r.log), (0, "", []), r)
        finally:
            shutil.rmtree(conf)

    def test_check_YES_is_not_check_mode(self):
        self.serve_info()
        r = harness.run(["-check", "YES", "-quiet", "yes"])
        # A quiet installation without the terms accepted: the server is asked, then exit 4 silently.
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.out_lines, ["Installing Application  Norvanti Agent"], r)
        self.assertEqual(r.log, [], r)
        self.assertEqual(len(harness.server.requests_to(harness.INSTALLER_INFO_PATH)), 1)
        self.assertEqual(len(download_folders()), 1)
        self.assertEqual(os.listdir(download_folders()[0]), [])

    # --- uninstall mode ---------------------------------------------------------

    def test_uninstall_takes_precedence_and_is_recognised_case_blind(self):
        for args in (["-uninstall", " YES "], ["-check", "yes", "-uninstall", "yes"]):
            r = harness.run(args + ["-verbose", "yes"])
            self.assertEqual(r.code, 126, r)  # no installed agent beside the program
            # Neither check mode (exit 0) nor an installation; verbose output stays off.
            self.assertFalse([ln for ln in r.out_lines + r.log if ln.startswith("I! ")], r)
        self.assertEqual(harness.server.requests_to(harness.INSTALLER_INFO_PATH), [])
        self.assertEqual(download_folders(), [])

    def test_program_folder_that_cannot_be_made_absolute(self):
        program = harness.place_binary(os.path.join(harness.BIN_DIR, NAME))
        gone = os.path.join(harness.WORK, "gone")
        os.makedirs(gone)
        # The working directory is removed before the program starts; it is invoked by a relative path.
        cmd = ["bash", "-c", 'cd "$1" && rmdir "$1" && exec -a ./%s "$2" -uninstall yes' % NAME, "bash", gone, program]
        proc = subprocess.run(cmd, capture_output=True, text=True, env=harness.env(), timeout=60)
        self.assertEqual(proc.returncode, 126, proc)
        self.assertEqual(proc.stdout, "E! [installer] Unable to get the exe path!!\n", proc)

    def test_non_option_ends_the_options(self):
        self.serve_info()
        r = harness.run(["x", "-uninstall", "yes"])  # an interactive installation, terms refused at end of input
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.stdout, "Installing Application  Norvanti Agent\n" + terms_pages() + PROMPT +
                         "License Agreement is declined hence terminating\n", r)
        self.assertEqual(len(harness.server.requests_to(harness.INSTALLER_INFO_PATH)), 1)
        self.assertNothingInstalled(r)

    # --- install driver ---------------------------------------------------------

    def test_server_selection(self):
        cases = [
            (["-serverType", "DEV", "-serverLoc", "US"], "DEV_US"),
            (["-serverType", "DEV"], "PROD_US"),      # one without the other is ignored
            (["-serverLoc", "EU"], "PROD_US"),
            (["-serverType", "PROD", "-serverLoc", "EU"], "PROD_EU"),
        ]
        for args, row in cases:
            harness.reset()
            self.serve_info()
            r = harness.run(["-quiet", "yes"] + args)
            self.assertEqual(r.code, 4, r)
            requests = harness.server.requests_to(harness.INSTALLER_INFO_PATH)
            self.assertEqual(len(requests), 1, args)
            self.assertEqual(harness.header(requests[0], "Host").split(":")[0],
                             harness.host_of(harness.url(row)), args)
            self.assertEqual(harness.header(requests[0], "app-acc"), "46", args)
            self.assertEqual(harness.header(requests[0], "siteId"), "83", args)

    def test_unmatched_server_type_fails_the_request_with_124(self):
        for quiet, out in ((False, [FETCH_FAILED]), (True, [])):
            harness.reset()
            r = harness.run(["-serverType", "prod", "-serverLoc", "US"] + (["-quiet", "yes"] if quiet else []))
            self.assertEqual(r.code, 124, r)
            self.assertEqual(r.stdout, "".join(line + "\n" for line in out), r)
            failures = [ln for ln in r.log if ln.startswith("E! [installer] GetInstallerInformation:  ")]
            self.assertEqual(len(failures), 1, r)
            self.assertEqual(harness.server.requests, [])
            folders = download_folders()
            self.assertEqual(len(folders), 1, r)  # made before the request, left behind empty
            self.assertEqual(os.listdir(folders[0]), [])

    def test_quiet_verbose_without_terms_accepted(self):
        self.serve_info(folder="Agent")
        r = harness.run(["-quiet", " Yes", "-verbose", "YES"])
        self.assertEqual(r.code, 4, r)
        self.assertIn("I! [installer] GetExecutableName:  " + NAME, r.log)
        self.assertEqual(r.log[-1], "License need to be accepted to proceed further", r)
        self.assertNotIn("Installation in Progress and it may take couple of Minutes ...", r.out_lines)

    def test_interactive_acceptance_at_the_prompt(self):
        for answer, accepted in (("Yes\n", True), (" y ", True), ("no\n", False), ("\n", False)):
            harness.reset()
            self.serve_info(package="missing.zip")
            r = harness.run([], stdin=answer)
            shown = "Installing Application  Norvanti Agent\n" + terms_pages() + PROMPT
            self.assertTrue(r.stdout.startswith(shown), r)
            if accepted:
                self.assertEqual(r.code, 131, r)  # the package is missing on the server
                self.assertTrue(r.stdout[len(shown):].startswith(
                    "Installation in Progress and it may take couple of Minutes ...\n"), r)
            else:
                self.assertEqual(r.code, 4, r)
                self.assertEqual(r.stdout[len(shown):], "License Agreement is declined hence terminating\n", r)

    def test_accepted_terms_skip_the_prompt_and_failures_are_reported(self):
        self.serve_info(package="missing.zip")
        r = harness.run(["-AcceptLicense", "yes"])
        self.assertEqual(r.code, 131, r)
        self.assertFalse([ln for ln in r.out_lines if PROMPT in ln or "Agreement to Terms" in ln], r)
        self.assertEqual(r.out_lines[0], "Installing Application  Norvanti Agent")
        self.assertEqual(r.out_lines[1], "Installation in Progress and it may take couple of Minutes ...")
        self.assertTrue(r.out_lines[2].startswith("E! [installer] InstallAgent:  Error while downloading file"), r)
        self.assertTrue(r.out_lines[2].endswith(" Error while downloading file"), r)
        self.assertEqual(r.out_lines[3], "error while install Agent : " + r.out_lines[2][len("E! [installer] InstallAgent:  "):])
        self.assertEqual(r.out_lines[4:], ["Installation failed and rolled back to previous state"], r)
        self.assertEqual(len(download_folders()), 1)  # left behind after a failure

    def test_property_file_names_the_agent_but_not_the_customer(self):
        real = harness.make_package("agent.zip")
        self.serve_info(md5=real, tray="com.norvanti.tray.plist")
        os.makedirs(harness.REGISTRY_FOLDER, exist_ok=True)
        with open(harness.PROPERTY_FILE, "w") as f:
            f.write("fileName = Agent_5_6_a_b\n")
        r = harness.run(QUIET + ["-policyCategoryId", "9", "-RUN_AS_PROBE", "yes", "-install_args", "z",
                                 "-macTray", "com.custom.tray", "-installDir", "/opt/agent",
                                 "-agentService", "ignored", "-updmgrService", "ignored"],
                        extra_env={"NORVANTI_AGENT_LOG": AGENT_LOG})
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out_lines[-2:], ["Installed  Norvanti Agent  Successfully", "Installed under ' /opt/agent '"])
        self.assertFalse(os.path.exists(harness.PROPERTY_FILE))
        request = harness.server.requests_to(harness.INSTALLER_INFO_PATH)[0]
        self.assertEqual((harness.header(request, "app-acc"), harness.header(request, "siteId")), ("46", "83"))
        calls = agent_calls()
        self.assertEqual(len(calls), 1, r)
        args = calls[0]
        self.assertEqual(args[args.index("--fileName") + 1], "Agent_5_6_a_b")
        self.assertEqual(args[args.index("--macTray") + 1], "com.custom.tray")
        self.assertEqual(args[args.index("--macAgent") + 1], "com.norvanti.rmm.plist")
        self.assertEqual(args[args.index("--install_args") + 1], "")  # emptied by the property file
        self.assertNotIn("--probe", args)
        self.assertNotIn("--policyCategoryId", args)
        for line in ("policyCategoryId:  ", "installASProbe:  ", "customerDetails:  Agent_5_6_a_b", "arguments:  "):
            self.assertIn(line, r.log)
        self.assertTrue(os.path.isfile("/opt/agent/bin/norvanti"))
        self.assertEqual(download_folders(), [])
        shutil.rmtree("/opt/agent")

    def test_without_property_file_one_log_line(self):
        self.serve_info(package="missing.zip")
        r = harness.run(QUIET)
        self.assertEqual(r.code, 131, r)
        missing = [ln for ln in r.log if ln.startswith("File Not exist ")]
        self.assertEqual(missing, ["File Not exist %s  err  open %s: no such file or directory"
                                   % (harness.PROPERTY_FILE, harness.PROPERTY_FILE)], r)
        # Quiet without verbose output: exactly one failure line.
        self.assertEqual(len(r.out_lines), 3, r)
        self.assertTrue(r.out_lines[2].startswith("E! [installer] InstallAgent:  "), r)


if __name__ == "__main__":
    unittest.main()
