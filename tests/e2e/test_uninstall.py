"""End to end: the uninstallation of an installed agent, run from the agent's
own bin folder against the bundled server, with the macOS tools stood in for.
The agent's identity is sealed under the key of the stand-in's serial number."""
import json
import os
import shlex
import subprocess
import unittest

import harness

FOLDER = "norvanti"
AGENT = "/Library/" + FOLDER
CONF = AGENT + "/conf"
PROGRAM = AGENT + "/bin/norvanti-installer"
SERIAL = "C02XK1ABJGH5"
TENENT, ASSET, SECKEY = "46", "7001", "s3cr3t-asset-key"
POLICY_PATH = "/rmm-web/rmmagent/uninstallConfig"
VERIFY_PATH = "/rmm-web/rmmagent/verifyUninstallPassword"
DAEMONS = "/Library/LaunchDaemons"
SCHEDULER = DAEMONS + "/com.%s.UpgradeScheduler.plist" % FOLDER
TRAY = "/Library/LaunchAgents/com.norvanti.systemtray.plist"
OPTIONS = ["-product", "norvanti", "-productName", "Norvanti Agent", "-folder", FOLDER, "-rmm", "rmm"]
SEAL = next((p for p in (os.path.join(harness.BINARY_DIR, "nrv-seal"),
                          os.path.join(harness.BINARY_DIR, "tests", "nrv-seal")) if os.access(p, os.X_OK)),
            os.path.join(harness.BINARY_DIR, "nrv-seal"))
QUEUE = os.path.join(harness.WORK, "osascript-answers")
WRONG = "Password is incorrect, so not proceeding with uninstallation"


def setUpModule():
    if not os.access(SEAL, os.X_OK):
        raise RuntimeError("the sealing tool %s is not built (cmake --build builds it)" % SEAL)
    harness.start()


def seal(value, serial=SERIAL):
    return subprocess.run([SEAL, serial, value], check=True, capture_output=True, text=True).stdout.strip()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def lay_out_agent(serial=SERIAL, serverkey="server = PROD\nlocation = US\nRMM_AGENT_BUILD_VERSION = 11"):
    """An installed agent: the program in its bin folder, its conf files, its
    launchd jobs, the tray agent and the registry file."""
    harness.place_binary(PROGRAM)
    if serverkey is not None:
        write(CONF + "/serverkey.txt", serverkey)
    write(CONF + "/assetinfo.conf",
          'windowsservice_name = "com.norvanti.rmm.plist"\nencasset_id = "%s"\nenctenent_id = "%s"\n'
          'encseckey_id = "%s"\nenc_type = "AESGCM"\n' % (seal(ASSET, serial), seal(TENENT, serial),
                                                           seal(SECKEY, serial)))
    write(AGENT + "/uninstall.sh", "#!/bin/bash\n")
    for name in ("com.norvanti.rmm.plist", "com.norvanti.updatemgr.plist", "com.norvanti.UpgradeScheduler.plist"):
        write(os.path.join(DAEMONS, name), "<plist/>")
    write(TRAY, "<plist/>")
    write(harness.REGISTRY_FILE, "Executable_Path = %s/bin/norvanti\n" % AGENT)


class UninstallTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        if os.path.exists(QUEUE):
            os.unlink(QUEUE)
        self.lay_out_agent()

    # --- the installed agent and the server ----------------------------------

    def lay_out_agent(self, **kw):
        lay_out_agent(**kw)

    def serve(self, policy, verify=None, row="PROD_US"):
        harness.server.set_route("POST", harness.AGENT_PROPERTIES_PATH, {"json": {"rmmUrl": {
            "uninstallConfig": {"url": harness.url(row, POLICY_PATH)},
            "verifyUninstallPassword": {"url": harness.url(row, VERIFY_PATH)}}}})
        harness.server.set_route("POST", POLICY_PATH, {"json": policy})
        if verify is not None:
            harness.server.set_route("POST", VERIFY_PATH, {"json": {"verificationStatus": verify}})

    def uninstall(self, *args, answers=None, options=OPTIONS, env=None, timeout=180):
        extra = {"NORVANTI_SERIAL": SERIAL}
        if answers is not None:
            write(QUEUE, "\n".join(answers) + "\n")
            extra["NORVANTI_OSASCRIPT_SCRIPT"] = QUEUE
        extra.update(env or {})
        return harness.run(["-uninstall", "yes"] + list(args) + list(options), program=PROGRAM, extra_env=extra,
                           timeout=timeout)

    # --- what happened -------------------------------------------------------

    def assertIdentity(self, request):
        self.assertEqual(harness.header(request, "App-Acc"), TENENT)
        self.assertEqual(harness.header(request, "Asset-Id"), ASSET)
        self.assertEqual(harness.header(request, "Asset-Token"), SECKEY)

    def assertRemoved(self, r):
        self.assertEqual(r.code, 0, r)
        for gone in (AGENT, DAEMONS + "/com.norvanti.rmm.plist", DAEMONS + "/com.norvanti.updatemgr.plist",
                     SCHEDULER, TRAY, harness.REGISTRY_FILE):
            self.assertFalse(os.path.lexists(gone), gone)
        self.assertTrue(os.path.isdir(harness.REGISTRY_FOLDER))
        self.assertIn("I! [uninstall] : Successfully uninstalled the service", r.log, r)
        self.assertEqual([ln for ln in r.log if ln.startswith("E!")], [], r)

    def assertUntouched(self, r):
        self.assertEqual(r.code, 126, r)
        for kept in (PROGRAM, CONF + "/assetinfo.conf", AGENT + "/uninstall.sh", SCHEDULER, TRAY,
                     harness.REGISTRY_FILE):
            self.assertTrue(os.path.exists(kept), kept)
        self.assertEqual(harness.standin_calls("pkgutil"), [])
        self.assertEqual(harness.standin_calls("launchctl"), [])

    def dialogs(self):
        """The osascript calls: ("info", text, title) or ("password", title)."""
        found = []
        for args in harness.standin_calls("osascript"):
            texts = args[args.index("--") + 1:]
            kind = "password" if any("default answer" in a for a in args) else "info"
            found.append(tuple([kind] + texts))
        return found

    def verified(self):
        return [json.loads(r["body"].decode("utf-8"))["password"] for r in harness.server.requests_to(VERIFY_PATH)]

    # --- allowed -------------------------------------------------------------

    def test_allowed_removes_the_agent_and_the_scheduler(self):
        self.serve({"uninstallConfigType": "ALLOWED", "description": "", "title": ""})
        r = self.uninstall("-silent", "true")
        self.assertRemoved(r)
        self.assertEqual(len(r.out_lines), 1, r)
        self.assertTrue(r.out_lines[0].startswith("E! File Not Exists : "), r)
        self.assertTrue(r.out_lines[0].endswith(CONF + "/location.txt"), r)
        self.assertIn("I! Removed file: " + SCHEDULER, r.log)

        props = harness.server.requests_to(harness.AGENT_PROPERTIES_PATH)
        policy = harness.server.requests_to(POLICY_PATH)
        self.assertEqual((len(props), len(policy)), (1, 1))
        self.assertEqual(harness.header(props[0], "Host"), harness.host_of(harness.url("PROD_US")))
        for request in props + policy:
            self.assertIdentity(request)
            self.assertEqual(request["body"], b"")
        self.assertEqual(harness.server.requests_to(VERIFY_PATH), [])
        self.assertEqual(self.dialogs(), [])

        self.assertEqual(harness.standin_calls("pkgutil"), [["--forget", "org.norvanti.rmm"]])
        launchctl = harness.standin_calls("launchctl")
        self.assertIn(["unload", DAEMONS + "/com.norvanti.rmm.plist"], launchctl)
        self.assertIn(["unload", DAEMONS + "/com.norvanti.updatemgr.plist"], launchctl)
        self.assertEqual(launchctl[-1], ["bootout", "system", SCHEDULER])

    def test_tray_agent_is_booted_out_per_login_with_the_lowered_name(self):
        # Two logins of root: the bootout runs twice; the lowered name is booted
        # out while the plist with the product's own spelling is deleted.
        users_dir = os.path.join(harness.WORK, "users-standin")
        write(users_dir + "/users", "#!/bin/sh\necho root root\n")
        os.chmod(users_dir + "/users", 0o755)
        write("/Library/LaunchAgents/com.Norvanti.systemtray.plist", "<plist/>")
        self.serve({"uninstallConfigType": "ALLOWED"})
        path = users_dir + os.pathsep + harness.STANDINS + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        r = self.uninstall("-silent", "true", options=["-product", "Norvanti", "-productName", "My Agent",
                                                       "-folder", FOLDER, "-rmm", "rmm"], env={"PATH": path})
        self.assertEqual(r.code, 0, r)
        bootouts = [c for c in harness.standin_calls("launchctl") if c[:1] == ["bootout"] and c[1] != "system"]
        self.assertEqual(bootouts, [["bootout", "gui/0", TRAY]] * 2)
        self.assertFalse(os.path.exists("/Library/LaunchAgents/com.Norvanti.systemtray.plist"))
        self.assertTrue(os.path.exists(TRAY))
        self.assertEqual(harness.standin_calls("pkgutil"), [["--forget", "org.Norvanti.rmm"]])
        self.assertFalse(os.path.exists(AGENT))

    def test_scheduler_that_will_not_boot_out_is_unloaded_and_still_removed(self):
        self.serve({"uninstallConfigType": "ALLOWED"})
        r = self.uninstall("-silent", "true", env={"NORVANTI_LAUNCHCTL_BOOTOUT_STATUS": "3"})
        self.assertEqual(r.code, 0, r)
        self.assertTrue(any(ln.startswith("E! err in bootouting service, so trying unload ") for ln in r.log), r)
        self.assertEqual(harness.standin_calls("launchctl")[-2:],
                         [["bootout", "system", SCHEDULER], ["unload", SCHEDULER]])
        self.assertFalse(os.path.exists(SCHEDULER))

    def test_missing_scheduler_is_not_reported(self):
        os.unlink(SCHEDULER)
        self.serve({"uninstallConfigType": "ALLOWED"})
        r = self.uninstall("-silent", "true")
        self.assertRemoved(r)
        self.assertFalse(any("Removed file" in ln or "Scheduler" in ln for ln in r.log), r)

    # --- blocked -------------------------------------------------------------

    def test_blocked_silent_prints_the_description(self):
        self.serve({"uninstallConfigType": "BLOCKED", "description": "Blocked by your administrator",
                    "title": "Policy"})
        r = self.uninstall("-silent", "true")
        self.assertUntouched(r)
        self.assertEqual(r.out_lines[-1], "Blocked by your administrator", r)
        self.assertEqual(self.dialogs(), [])
        self.assertIdentity(harness.server.requests_to(POLICY_PATH)[0])

    def test_blocked_interactive_shows_the_warning_dialog(self):
        self.serve({"uninstallConfigType": "BLOCKED", "description": "", "title": ""})
        r = self.uninstall(answers=["ok"])
        self.assertUntouched(r)
        self.assertEqual(self.dialogs(), [("info", "Uninstallation is blocked", "Warning")])
        self.assertEqual(len(r.out_lines), 1, r)  # only the missing location.txt

    # --- allowed with password -----------------------------------------------

    def test_password_option_verified(self):
        self.serve({"uninstallConfigType": "ALLOWED_WITH_PASSWORD"}, verify="true")
        r = self.uninstall("-silent", "true", "-password", 'p"w\\1')
        self.assertRemoved(r)
        self.assertEqual(self.verified(), ['p"w\\1'])
        self.assertIdentity(harness.server.requests_to(VERIFY_PATH)[0])
        self.assertEqual(harness.server.requests_to(VERIFY_PATH)[0]["body"], b'{"password": "p\\"w\\\\1"}')
        self.assertNotIn("p\"w", r.stdout + r.stderr)

    def test_password_typed_in_the_dialog(self):
        self.serve({"uninstallConfigType": "ALLOWED_WITH_PASSWORD", "title": "Remove the agent?"}, verify="true")
        r = self.uninstall(answers=["text typed secret"])
        self.assertRemoved(r)
        self.assertEqual(self.dialogs(), [("password", "Remove the agent?")])
        self.assertEqual(self.verified(), ["typed secret"])
        self.assertNotIn("typed secret", r.stdout + r.stderr)

    def test_password_dialog_canceled(self):
        self.serve({"uninstallConfigType": "ALLOWED_WITH_PASSWORD"}, verify="true")
        r = self.uninstall(answers=["cancel"])
        self.assertUntouched(r)
        self.assertEqual(r.out_lines[-1], "E! [uninstall] PasswordDialog:  dialog canceled", r)
        self.assertEqual(self.dialogs(), [("password", "Enter password for uninstallation")])
        self.assertEqual(self.verified(), [])

    def test_wrong_password(self):
        self.serve({"uninstallConfigType": "ALLOWED_WITH_PASSWORD", "description": "Ask IT"}, verify="false")
        r = self.uninstall(answers=["text nope", "ok"])
        self.assertUntouched(r)
        self.assertEqual(self.dialogs(), [("password", "Enter password for uninstallation"),
                                          ("info", "Ask IT", "Enter password for uninstallation")])
        r = self.uninstall("-silent", "true", "-password", "nope")
        self.assertUntouched(r)
        self.assertEqual(r.out_lines[-1], WRONG, r)

    # --- failures before the server's decision -------------------------------

    def test_tampered_identity(self):
        self.lay_out_agent(serial="C02OTHERMAC1")
        self.serve({"uninstallConfigType": "ALLOWED"})
        r = self.uninstall("-silent", "true")
        self.assertUntouched(r)
        self.assertEqual(r.out_lines[-2], "E! Tampered [tenent] assetId info", r)
        self.assertTrue(r.out_lines[-1].startswith(
            "E! Error while processing assetinfo.conf file Error in decrypting tenent assetId"), r)
        self.assertEqual(harness.server.requests, [])

    def test_missing_asset_information(self):
        os.unlink(CONF + "/assetinfo.conf")
        r = self.uninstall("-silent", "true")
        self.assertEqual(r.code, 126, r)
        self.assertTrue(os.path.exists(PROGRAM))
        self.assertIn("E! Tampered [tenent] assetId info", r.out_lines, r)
        self.assertTrue(r.out_lines[-1].startswith("E! Error while processing assetinfo.conf file Error in "), r)
        self.assertEqual(harness.server.requests, [])

    def test_discovery_failure_retries_then_policy_fails(self):
        # No agent-properties route: three failed attempts, 10 seconds apart.
        harness.server.set_route("POST", POLICY_PATH, {"json": {"uninstallConfigType": "ALLOWED"}})
        r = self.uninstall("-silent", "true")
        self.assertUntouched(r)
        self.assertEqual(len(harness.server.requests_to(harness.AGENT_PROPERTIES_PATH)), 3)
        self.assertEqual(harness.server.requests_to(POLICY_PATH), [])
        self.assertEqual(r.log[:4], ["E! [uninstaller] Getting URL's, so trying again!!"] * 3 +
                         ["E! [uninstaller] Max count reached : "], r)
        self.assertEqual(len(r.log), 5, r)
        self.assertTrue(r.log[4].startswith("E! [uninstaller] GetConfig: "), r)

    # --- the script's values -------------------------------------------------

    def test_hostile_folder_value_runs_nothing(self):
        marker = os.path.join(harness.WORK, "pwned")
        self.serve({"uninstallConfigType": "ALLOWED"})
        hostile = 'x";touch pwned;"$(touch pwned)`touch pwned`'
        r = self.uninstall("-silent", "true", options=["-product", "norvanti", "-productName", "N",
                                                       "-folder", hostile, "-rmm", "rmm"])
        self.assertEqual(r.code, 0, r)
        self.assertFalse(os.path.exists(marker))
        self.assertTrue(os.path.exists(PROGRAM), "the agent's folder is not the one named")
        self.assertTrue(os.path.isdir("/Library/LaunchAgents"))

    def test_folder_value_outside_the_agent_is_refused(self):
        self.serve({"uninstallConfigType": "ALLOWED"})
        for folder in ("..", ".", "norvanti/../..", "/"):
            r = self.uninstall("-silent", "true", options=["-product", "norvanti", "-productName", "N",
                                                           "-folder", folder, "-rmm", "rmm"])
            self.assertUntouched(r)
            self.assertEqual(r.out_lines[-1], 'E! [uninstall] invalid folder value "%s"' % folder, r)
        # a plain name that is another folder of /Library is not the agent's to delete
        open("/Library/LaunchDaemons/com.other.plist", "w").close()
        r = self.uninstall("-silent", "true", options=["-product", "norvanti", "-productName", "N",
                                                       "-folder", "LaunchDaemons", "-rmm", "rmm"])
        self.assertUntouched(r)
        self.assertTrue(r.out_lines[-1].startswith(
            'E! [uninstall] invalid folder value "LaunchDaemons": /Library/LaunchDaemons is not the agent\'s folder '), r)
        self.assertTrue(os.path.exists("/Library/LaunchDaemons/com.other.plist"))

    def test_without_script_values_the_uninstall_fails_after_the_policy(self):
        self.serve({"uninstallConfigType": "ALLOWED"})
        r = self.uninstall("-silent", "true", options=[])
        self.assertUntouched(r)
        self.assertEqual(len(r.out_lines), 1, r)  # only the missing location.txt
        self.assertEqual(len(harness.server.requests_to(POLICY_PATH)), 1)

    # --- server selection ----------------------------------------------------

    def test_missing_serverkey_falls_back_to_prod_us(self):
        os.unlink(CONF + "/serverkey.txt")
        self.serve({"uninstallConfigType": "ALLOWED"})
        r = self.uninstall("-silent", "true")
        self.assertRemoved(r)
        self.assertTrue(r.out_lines[0].startswith("E! File Not Exists : ") and
                        r.out_lines[0].endswith("/serverkey.txt"), r)
        self.assertTrue(r.out_lines[1].startswith("E! [uninstaller] Unable to get serverkey.  "), r)
        props = harness.server.requests_to(harness.AGENT_PROPERTIES_PATH)
        self.assertEqual(harness.header(props[0], "Host"), harness.host_of(harness.url("PROD_US")))

    def test_location_txt_moves_the_agent_to_another_location(self):
        cases = [("server = PROD\nlocation = US", "location = EU", "PROD_EU"),
                 ("server = STAGE\nlocation = US", None, "STAGE_US"),
                 ("server = PROD\nlocation = EU", "other = 1", "PROD_EU")]
        for serverkey, location, row in cases:
            with self.subTest(serverkey=serverkey, location=location):
                harness.reset()
                self.lay_out_agent(serverkey=serverkey)
                if location is not None:
                    write(CONF + "/location.txt", location)
                self.serve({"uninstallConfigType": "ALLOWED"}, row=row)
                r = self.uninstall("-silent", "true")
                self.assertRemoved(r)
                props = harness.server.requests_to(harness.AGENT_PROPERTIES_PATH)
                self.assertEqual([harness.header(p, "Host") for p in props], [harness.host_of(harness.url(row))])
                self.assertEqual(harness.header(harness.server.requests_to(POLICY_PATH)[0], "Host"),
                                 harness.host_of(harness.url(row)))


class BuiltInScriptTest(unittest.TestCase):
    """The built-in uninstall script on its own, filled in as the uninstaller
    fills it (each value one single-quoted word), with its messages kept."""

    def setUp(self):
        harness.reset()
        lay_out_agent()

    def run_script(self, user=None, **env):
        with open(os.path.join(harness.SOURCE_DIR, "data", "macUninstallScript.sh"), encoding="utf-8") as f:
            script = f.read()
        for placeholder, value in (("__PRODUCT__", "norvanti"), ("__PRODUCTNAME__", "My Agent"),
                                   ("__FOLDER__", FOLDER), ("__rmm__", "rmm")):
            script = script.replace(placeholder, shlex.quote(value))
        cmd = ["bash", "-c", script]
        if user is not None:
            cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "--"] + cmd
        proc = subprocess.run(cmd, capture_output=True, text=True, env=harness.env(**env), cwd=harness.WORK)
        out = [ln for ln in proc.stdout.splitlines() if not ln.startswith("Forgot package")]  # pkgutil's own
        return proc.returncode, out, proc.stderr.splitlines()

    def test_every_step_done(self):
        code, out, err = self.run_script()
        self.assertEqual(code, 0)
        self.assertEqual(out, ["Welcome to Application Uninstaller", "The following packages will be REMOVED:",
                               "My Agent", "Application uninstalling process started",
                               "[1/4] [DONE] Successfully deleted application informations",
                               "[2/4] [DONE] Successfully unloaded the LaunchDaemon",
                               "[3/4] [DONE] Successfully unloaded the LaunchAgents",
                               "[4/4] [DONE] Successfully deleted the source folder",
                               "Application uninstall process finished"])
        self.assertEqual(err, [])
        self.assertFalse(os.path.exists(AGENT))
        self.assertTrue(os.path.exists(SCHEDULER), "the scheduler is not the script's business")

    def test_failed_steps_are_reported_and_the_script_still_succeeds(self):
        os.unlink(harness.REGISTRY_FILE)
        subprocess.run(["rm", "-rf", AGENT], check=True)
        code, out, err = self.run_script(NORVANTI_PKGUTIL_STATUS=1)
        self.assertEqual(code, 0)
        self.assertIn("[2/4] [DONE] Successfully unloaded the LaunchDaemon", out)
        self.assertEqual(out[-1], "Application uninstall process finished")
        self.assertEqual([ln for ln in err if ln.startswith("[")],
                         ["[1/4] [ERROR] Could not delete application informations",
                          "[3/4] [ERROR] Could not unload the LaunchAgents",
                          "[4/4] [ERROR] Could not delete the source folder"])

    def test_not_root(self):
        code, out, err = self.run_script(user=65534)
        self.assertEqual((code, out, err), (0, ["Please run as root."], []))
        self.assertTrue(os.path.exists(PROGRAM))


if __name__ == "__main__":
    unittest.main()
