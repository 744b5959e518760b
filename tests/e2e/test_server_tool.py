"""The bundled local server and proxy used in a program (tools/server): routes
with successive answers, records, package streaming, HTTPS with the test PKI
and the forward proxy. Runs without the sandbox."""
import gzip
import http.client
import os
import ssl
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("NORVANTI_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "server"))

from norvanti_server import ConnectProxy, TestServer  # noqa: E402
from testpki import make_test_pki  # noqa: E402


class ServerTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("NORVANTI_SANDBOX") == "1":  # a fresh network namespace: loopback starts down
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pki = make_test_pki(os.path.join(cls.tmp.name, "pki"), ["rmm.norvanti.test"])
        cls.files = os.path.join(cls.tmp.name, "files")
        os.makedirs(cls.files)
        cls.package = bytes(range(256)) * 1000
        with open(os.path.join(cls.files, "agent.zip"), "wb") as f:
            f.write(cls.package)
        cls.server = TestServer(port=0, certfile=cls.pki["cert"], keyfile=cls.pki["key"], files_dir=cls.files).start()
        cls.context = ssl.create_default_context(cafile=cls.pki["ca"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.server.clear()

    def fetch(self, method, path, body=None, headers=None, host="localhost"):
        conn = http.client.HTTPSConnection(host, self.server.port, context=self.context, timeout=10)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def test_successive_answers_then_the_last_repeats_and_requests_are_recorded(self):
        self.server.set_route("POST", "/x", {"json": {"n": 1}}, {"status": 500, "body": "busy"})
        got = [self.fetch("POST", "/x?q=1", body=b"abc", headers={"App-Acc": "7"}) for _ in range(3)]
        self.assertEqual([g[0] for g in got], [200, 500, 500])
        self.assertEqual(got[0][2], b'{"n": 1}')
        self.assertEqual(got[0][1]["Content-Type"], "application/json")
        reqs = self.server.requests_to("/x")
        self.assertEqual(len(reqs), 3)
        self.assertEqual(reqs[0]["method"], "POST")
        self.assertEqual(reqs[0]["target"], "/x?q=1")
        self.assertEqual(reqs[0]["body"], b"abc")
        names = [k for k, _ in reqs[0]["headers"]]
        self.assertEqual(names[0], "Host")
        self.assertIn(("App-Acc", "7"), reqs[0]["headers"])
        self.server.clear()
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.fetch("POST", "/x")[0], 404)

    def test_redirect_gzip_and_headers(self):
        self.server.set_route("GET", "/r", {"redirect": "/elsewhere"}, {"redirect": "/b", "status": 307})
        self.server.set_route("GET", "/z", {"body": "plain", "gzip": True, "headers": {"X-One": "1"}})
        status, headers, _ = self.fetch("GET", "/r")
        self.assertEqual((status, headers["Location"]), (302, "/elsewhere"))
        self.assertEqual(self.fetch("GET", "/r")[0], 307)
        status, headers, body = self.fetch("GET", "/z")
        self.assertEqual(headers["Content-Encoding"], "gzip")
        self.assertEqual(headers["X-One"], "1")
        self.assertEqual(gzip.decompress(body), b"plain")

    def test_packages_are_streamed_and_nothing_outside_is_served(self):
        status, headers, body = self.fetch("GET", "/packages/agent.zip")
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["Content-Length"]), len(self.package))
        self.assertEqual(body, self.package)
        for path in ("/packages/missing.zip", "/packages/..%2Fpki%2Fca.key", "/packages/", "/other"):
            self.assertEqual(self.fetch("GET", path)[0], 404, path)

    def test_drop_closes_without_answer(self):
        self.server.set_route("GET", "/drop", {"drop": True})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.fetch("GET", "/drop")
        self.assertEqual(len(self.server.requests_to("/drop")), 1)

    def test_streamed_bodies_repeated_trickled_stalled_and_dropped(self):
        self.server.set_route("GET", "/rep", {"body": "abc", "repeat": 5})
        status, headers, body = self.fetch("GET", "/rep")
        self.assertEqual((status, headers["Content-Length"], body), (200, "15", b"abc" * 5))
        self.server.set_route("GET", "/slow", {"body": "abcd", "trickle": 0.05, "piece": 3})
        self.assertEqual(self.fetch("GET", "/slow")[2], b"abcd")

        def open_answer(route):
            self.server.set_route("GET", "/s", route)
            conn = http.client.HTTPSConnection("localhost", self.server.port, context=self.context, timeout=2)
            self.addCleanup(conn.close)
            conn.request("GET", "/s")
            return conn.getresponse()

        resp = open_answer({"body": "xy", "repeat": "forever"})  # endless: no length, runs until we leave
        self.assertIsNone(resp.getheader("Content-Length"))
        self.assertEqual(resp.read(100000), b"xy" * 50000)
        resp = open_answer({"file": "agent.zip", "stall_after": 1000})
        self.assertEqual(int(resp.getheader("Content-Length")), len(self.package))
        self.assertEqual(resp.read(1000), self.package[:1000])
        with self.assertRaises(TimeoutError):
            resp.read(1)
        resp = open_answer({"file": "agent.zip", "drop_after": 1000})
        with self.assertRaises((http.client.IncompleteRead, ssl.SSLError, ConnectionError)):
            resp.read()
        self.assertEqual(open_answer({"file": "missing.zip"}).status, 404)

    def test_certificate_names_the_hosts_and_the_loopback_address(self):
        self.server.set_route("GET", "/n", {"body": "ok"})
        self.assertEqual(self.fetch("GET", "/n", host="127.0.0.1")[2], b"ok")

    def test_proxy_tunnels_and_records_targets(self):
        proxy = ConnectProxy(resolve={"rmm.norvanti.test": "127.0.0.1"}).start()
        try:
            self.server.set_route("GET", "/via", {"body": "tunnelled"})
            conn = http.client.HTTPSConnection("127.0.0.1", proxy.port, context=self.context, timeout=10)
            conn.set_tunnel("rmm.norvanti.test", self.server.port)
            conn.request("GET", "/via")
            self.assertEqual(conn.getresponse().read(), b"tunnelled")
            conn.close()
            self.assertEqual(proxy.targets, ["rmm.norvanti.test:%d" % self.server.port])
        finally:
            proxy.stop()


if __name__ == "__main__":
    unittest.main()
