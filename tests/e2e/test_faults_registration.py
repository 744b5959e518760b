"""End to end: an agent that hangs during the registration and ignores
SIGTERM. The registration has 5 minutes; then the agent is killed at once
(SIGKILL) and the run counts as registered. A module of its own, so that its
5 minutes run beside the other end-to-end modules."""
import json
import os
import unittest

import harness

QUIET = ["-quiet", "yes", "-AcceptLicense", "yes"]
NAME = "Agent_1A_2B_mac_x"
INSTALL = "/Library/norvanti"
AGENT_LOG = os.path.join(harness.WORK, "agent-args.log")
LIMIT = 300  # seconds


def setUpModule():
    harness.start()


class HungRegistration(unittest.TestCase):
    def setUp(self):
        harness.reset()

    def test_agent_that_ignores_sigterm_is_killed_at_the_limit(self):
        md5 = harness.make_package("agent.zip")
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH, {"json": harness.installer_info(md5=md5)})
        env = {"NORVANTI_AGENT_LOG": AGENT_LOG, "NORVANTI_AGENT_IGNORE_TERM": "1", "NORVANTI_AGENT_SLEEP": "1800"}
        r = harness.run_background(QUIET, name=NAME, extra_env=env).wait(LIMIT + 180)
        print("\nregistration run: %.1f s" % r.seconds)

        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out_lines[-2:], ["Installed  Norvanti Agent  Successfully",
                                            "Installed under ' %s '" % INSTALL], r)
        self.assertIn("I! process killed as timeout reached", r.log)
        self.assertTrue([ln for ln in r.log if ln.startswith("I! [installer] CommandExecution Output:")], r)
        self.assertFalse([ln for ln in r.log if ln.startswith("E!")], r)
        self.assertGreaterEqual(r.seconds, LIMIT - 1, r)  # not killed before its time
        with open(AGENT_LOG, encoding="utf-8") as f:
            self.assertEqual([json.loads(ln)[:2] for ln in f], [["--register", "true"]])

        # Installed and recorded as after any registration.
        found = harness.tree(INSTALL)
        self.assertEqual(found["bin/norvanti"], ("file", 0o755))
        self.assertEqual(found["bin/updmgr"], ("file", 0o755))
        self.assertEqual(found["logs"], ("dir", 0o777))
        with open(harness.REGISTRY_FILE, encoding="utf-8") as f:
            self.assertEqual(f.read(), "Executable_Path= /Library/norvanti\n"
                                       "Agent_Service_Name= com.norvanti.rmm.plist\n"
                                       "Upgrade_Service_Name= com.norvanti.updatemgr.plist\n")
        self.assertEqual(os.listdir(os.path.join(harness.WORK, "downloads")), [])
        # The agent did not outlive the installer.
        self.assertEqual(harness.strays(), {})


if __name__ == "__main__":
    unittest.main()
