"""End to end: the installer-information exchange as the server and a proxy
see it, and the ways it fails (exit 124)."""
import json
import os
import sys
import unittest

import harness
from norvanti_server import ConnectProxy

NAME = "Agent_1A_2B_mac_x"          # customer 46, site 83
QUIET_NO_TERMS = ["-quiet", "yes"]  # asks the server, then ends with 4 before downloading
FETCH_FAILED = ("Unable to Fetch installer details. Please make sure the internet is available and the file "
                "name is not altered")


def setUpModule():
    harness.start()


class InstallerInformationExchange(unittest.TestCase):
    def setUp(self):
        harness.reset()

    def serve(self, row="PROD_US", **info):
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH,
                                 {"json": harness.installer_info(row=row, **info)})

    def test_request_on_the_wire_for_the_default_and_a_chosen_server(self):
        for args, row, body in (
                ([], "PROD_US", {"os": "darwin", "osarch": "amd64", "platformVersion": "13.6.1"}),
                (["-serverType", "DEV", "-serverLoc", "US", "-version", "2.5", "-kernel", "21.6.0"], "DEV_US",
                 {"os": "darwin", "osarch": "amd64", "platformVersion": "21.6.0", "version": "2.5"})):
            with self.subTest(row=row):
                harness.reset()
                self.serve(row)
                r = harness.run(QUIET_NO_TERMS + args, name=NAME)
                self.assertEqual(r.code, 4, r)
                self.assertEqual(r.out_lines, ["Installing Application  Norvanti Agent"], r)
                [req] = harness.server.requests
                self.assertEqual((req["method"], req["path"]), ("POST", harness.INSTALLER_INFO_PATH))
                self.assertEqual(req["body"], json.dumps(body, separators=(",", ":")).encode())
                names = [k for k, _ in req["headers"]]
                want = {"Host": harness.host_of(harness.url(row)), "User-Agent": "norvanti/",
                        "Content-Type": "application/json", "App-Acc": "46", "Siteid": "83",
                        "Accept-Encoding": "gzip", "Content-Length": str(len(req["body"]))}
                for name, value in want.items():
                    self.assertIn(name, names, req["headers"])     # canonical spelling on the wire
                    self.assertEqual(harness.header(req, name), value, name)
                self.assertEqual(sorted(set(names)), sorted(want), req["headers"])
                # sw_vers is asked only when -kernel is empty
                self.assertEqual(harness.standin_calls("sw_vers"), [] if args else [["-productVersion"]])

    def test_failed_exchanges_end_with_124(self):
        cases = {
            "status 500": lambda: harness.server.set_route(
                "POST", harness.INSTALLER_INFO_PATH, {"status": 500, "json": {"error": {"message": "busy"}}}),
            "connection dropped": lambda: harness.server.set_route(
                "POST", harness.INSTALLER_INFO_PATH, {"drop": True}),
            "answer not JSON (no folder name)": lambda: harness.server.set_route(
                "POST", harness.INSTALLER_INFO_PATH, {"body": "<html>maintenance</html>"}),
            "unsafe folder name": lambda: self.serve(folder=".."),
        }
        for name, arrange in cases.items():
            for quiet in (False, True):
                with self.subTest(name, quiet=quiet):
                    harness.reset()
                    arrange()
                    r = harness.run(QUIET_NO_TERMS if quiet else [], name=NAME)
                    self.assertEqual(r.code, 124, r)
                    self.assertEqual(r.out_lines, [] if quiet else [FETCH_FAILED], r)
                    self.assertEqual(len([ln for ln in r.log if ln.startswith(
                        "E! [installer] GetInstallerInformation:  ")]), 1, r)
                    self.assertFalse(os.path.exists("/Library/norvanti"))
        # nothing was created under /Library by any of them
        self.assertEqual(sorted(os.listdir("/Library")), ["LaunchAgents", "LaunchDaemons"])

    def test_unreachable_server_ends_with_124(self):
        harness.server.stop()
        try:
            r = harness.run([], name=NAME)
        finally:
            harness.server.start()
        self.assertEqual(r.code, 124, r)
        self.assertEqual(r.out_lines, [FETCH_FAILED], r)
        self.assertTrue(any(ln.startswith("E! [installer] Installer info:  POST ") for ln in r.log), r)
        self.assertLess(r.seconds, 30, r)

    def test_wrong_typed_member_leaves_one_field_and_the_install_goes_on(self):
        info = harness.installer_info(version="seven")
        harness.server.set_route("POST", harness.INSTALLER_INFO_PATH, {"json": info})
        r = harness.run(QUIET_NO_TERMS, name=NAME)
        self.assertEqual(r.code, 4, r)
        self.assertEqual(r.out_lines, ["Installing Application  Norvanti Agent"], r)
        self.assertTrue(any(ln.startswith("E! [installer] Parsing UpdateConfiguration:  ") for ln in r.log), r)

    def test_https_proxy_is_used_and_no_proxy_bypasses_it(self):
        host = harness.host_of(harness.url("PROD_US"))
        proxy = ConnectProxy().start()
        try:
            for no_proxy, via_proxy in ((None, True), (host, False), ("." + host.split(".", 1)[1], False)):
                with self.subTest(no_proxy=no_proxy):
                    harness.reset()
                    proxy.clear()
                    self.serve()
                    r = harness.run(QUIET_NO_TERMS, name=NAME,
                                    extra_env={"HTTPS_PROXY": proxy.url, "NO_PROXY": no_proxy})
                    self.assertEqual(r.code, 4, r)
                    self.assertEqual(len(harness.server.requests), 1, r)
                    self.assertEqual(proxy.targets, [host + ":443"] if via_proxy else [], r)
            # the lower-case spelling counts too
            harness.reset()
            proxy.clear()
            self.serve()
            r = harness.run(QUIET_NO_TERMS, name=NAME, extra_env={"https_proxy": proxy.url})
            self.assertEqual(r.code, 4, r)
            self.assertEqual(proxy.targets, [host + ":443"], r)
        finally:
            proxy.stop()


if __name__ == "__main__":
    sys.exit(unittest.main())
