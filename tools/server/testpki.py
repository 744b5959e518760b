#!/usr/bin/env python3
"""A throw-away PKI for rehearsals and tests: a CA, a server certificate and a
client certificate, made with the `openssl` command.

    make_test_pki(out_dir, ["rmm.example.test", ...])
      -> {"ca": ".../ca.pem", "ca_key": ..., "cert": ".../server.pem",
          "key": ".../server.key", "client_cert": ..., "client_key": ...}

The server certificate names every given host (host names as DNS names, addresses
as IP addresses), plus localhost and the
address 127.0.0.1, in its subjectAltName, and is signed by the CA. The client
certificate (extendedKeyUsage clientAuth) is signed by the same CA.

CLI: python3 testpki.py OUT_DIR [HOST ...]   (prints the paths as JSON)
"""
import ipaddress
import json
import os
import subprocess
import sys
import tempfile

DAYS = "825"
CURVE = "prime256v1"


def _openssl(*args):
    proc = subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], proc.stderr.strip()))


def _key(path):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + CURVE, "-out", path)
    os.chmod(path, 0o600)


def _is_ip(text):
    try:
        ipaddress.ip_address(text)
        return True
    except ValueError:
        return False


def _signed(out_dir, name, subject, extensions, ca, ca_key):
    key = os.path.join(out_dir, name + ".key")
    csr = os.path.join(out_dir, name + ".csr")
    cert = os.path.join(out_dir, name + ".pem")
    _key(key)
    _openssl("req", "-new", "-key", key, "-subj", subject, "-out", csr)
    with tempfile.NamedTemporaryFile("w", dir=out_dir, suffix=".ext", delete=False) as ext:
        ext.write(extensions)
    try:
        _openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                 "-days", DAYS, "-sha256", "-extfile", ext.name, "-out", cert)
    finally:
        os.unlink(ext.name)
        os.unlink(csr)
    return cert, key


def make_test_pki(out_dir, hostnames):
    """Creates the CA and the certificates in out_dir (made if missing)."""
    os.makedirs(out_dir, exist_ok=True)
    ca = os.path.join(out_dir, "ca.pem")
    ca_key = os.path.join(out_dir, "ca.key")
    _key(ca_key)
    _openssl("req", "-x509", "-new", "-key", ca_key, "-sha256", "-days", DAYS,
             "-subj", "/O=Norvanti rehearsal/CN=Norvanti Test CA", "-out", ca,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-addext", "subjectKeyIdentifier=hash")

    names = []
    for h in list(hostnames) + ["localhost"]:
        if h and h not in names:
            names.append(h)
    alt = ["%s:%s" % ("IP" if _is_ip(h) else "DNS", h) for h in names]
    if "IP:127.0.0.1" not in alt:
        alt.append("IP:127.0.0.1")
    cert, key = _signed(out_dir, "server", "/O=Norvanti rehearsal/CN=%s" % names[0],
                        "basicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n"
                        "subjectAltName=%s\n" % ",".join(alt), ca, ca_key)
    client_cert, client_key = _signed(out_dir, "client", "/O=Norvanti rehearsal/CN=Norvanti test client",
                                      "basicConstraints=CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature\n"
                                      "extendedKeyUsage=clientAuth\n", ca, ca_key)
    return {"ca": ca, "ca_key": ca_key, "cert": cert, "key": key,
            "client_cert": client_cert, "client_key": client_key}


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        sys.stderr.write("usage: testpki.py OUT_DIR [HOST ...]\n")
        return 2
    print(json.dumps(make_test_pki(argv[1], argv[2:]), indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
