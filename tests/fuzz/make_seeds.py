#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<surface>/):
a handful of valid and nearly valid inputs per target. The files are
committed; run this again only to change the seeds (reproducers of findings
are added by hand as crash-<what> files and are kept)."""
import io
import os
import stat
import subprocess
import sys
import zipfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


def data(name):
    with open(os.path.join(ROOT, "data", name), "rb") as f:
        return f.read()


def write(surface, name, content):
    folder = os.path.join(CORPUS, surface)
    os.makedirs(folder, exist_ok=True)
    if isinstance(content, str):
        content = content.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def args(*words):
    return b"\0".join(w.encode() if isinstance(w, str) else w for w in words)


def options():
    write("options", "uninstall", args("-uninstall", "yes", "-password", "secret", "-silent=true"))
    write("options", "hex-check", args("--service_timeout=0x10", "-check", " yes "))
    write("options", "lowest", args("-service_timeout", "-9223372036854775808"))
    write("options", "range", args("-service_timeout", "9223372036854775808"))
    write("options", "bases", args("-service_timeout=0o777", "-service_timeout=017", "-service_timeout", "0b101"))
    write("options", "help", args("-quiet= YES ", "-help"))
    write("options", "unknown", args("-unknown", "x"))
    write("options", "stop", args("-fileName", "NorvantiAgent_1A_2B_mac_x", "--", "-tmp", "/x"))
    write("options", "no-value", args("-kernel"))
    write("options", "bad-syntax", args("---x", "-=y"))


def keyvalue():
    domain = data("domainvalues.txt")
    write("keyvalue", "serverkey", data("serverkey.txt") + b"\0location = EU")
    write("keyvalue", "quoted", b'server = STAGE\nlocation = US\nRMM_AGENT_BUILD_VERSION = "12"\0location = \n')
    write("keyvalue", "table", b"server = PROD\nmigrate = EU\0" + domain)
    write("keyvalue", "crlf", b"server = DEV\r\nlocation = US\r\n\0PROD_US :: RMM_URL = \"x\"\r\n")
    write("keyvalue", "malformed",
          b'a = b = c\n = \n"x" = ""\n\xc2\xa0k = v\xc2\xa0\0PROD_US :: A = "1" ; B\nPROD_US ::  ; C = D :: E\nbad')


def embconf(url="https://rmm.us.norvanti.example"):
    return data("embconf.toml").decode().replace("RMM_URL", url)


def uninstaller_config():
    base = embconf()
    write("uninstaller_config", "embconf", base)
    write("uninstaller_config", "bom", "\ufeff" + base)
    for name, value in [("single", "'45s'"), ("bare", "30"), ("float", "2.5"), ("word", '"abc"'),
                        ("units", '"1h30m0.5s"'), ("negative", "-1.5s"), ("micro", '"3\u00b5s"'),
                        ("escaped", '"\\x33\\u0030s"'), ("exp", "1e3")]:
        write("uninstaller_config", "timeout-" + name,
              base.replace('timeout = "30s"\n  method = "POST"\n  [pswdCheck', "timeout = %s\n  method = \"POST\"\n  [pswdCheck" % value, 1))
    write("uninstaller_config", "not-a-table", 'uninstallInfo = "x"\n[agentUrl]\nurl = "https://a"\n')
    write("uninstaller_config", "unknown-key", '[pswdCheck]\nurlEndpoint = "v"\nproxy = "x"\n')
    write("uninstaller_config", "tls-type",
          '[global_client_tls]\ninsecure_skip_verify = "no"\n[agentUrl]\nurl = "https://a"\n')
    write("uninstaller_config", "tls-own",
          '[global_client_tls]\ntls_ca = "ca.pem"\n[agentUrl]\nurl = "https://a"\ntls_key = "k"\ntimeout = 7\n'
          '[uninstallInfo]\nurl = "https://b"\n[uninstallInfo.headers]\napp-acc = "5"\n')
    write("uninstaller_config", "env",
          '[agentUrl]\nurl = "${NRV_FUZZ_PLAIN}/x"\nmethod = "$NRV_FUZZ_ESCAPED"\n# $HOME $NRV_FUZZ_PLAINX\n')
    write("uninstaller_config", "span", "1h2m3.5s")
    write("uninstaller_config", "invalid", "[agentUrl\nurl = ")


def server_answers():
    write("server_answers", "installer-info",
          '{"version": 3, "installerDownloadInfo": {"downloadUrl": "https://files.example/agent.zip", '
          '"checkSum": "0123456789abcdef0123456789abcdef"}, "osInfo": {"os": "darwin", "architecture": "amd64"}, '
          '"installerServiceInfo": {"applicationName": "Norvanti Agent", "folderName": "Norvanti", '
          '"serviceName": "com.norvanti.agent", "updMgrServiceName": "com.norvanti.updmgr", '
          '"SystemTrayService": "com.norvanti.tray", "ServiceTimeOut": 15}, "error": {"errorCode": 0, "message": ""}}')
    write("server_answers", "installer-info-case",
          '{"VERSION": 3, "installerdownloadinfo": {"DownloadUrl": 1}, "error": {"errorCode": 9223372036854775808}}')
    write("server_answers", "agent-properties",
          '{"rmmUrl": {"uninstallConfig": {"url": "https://u1.example/x"}, '
          '"verifyUninstallPassword": {"url": "https://u2.example/y"}}}')
    write("server_answers", "agent-properties-odd",
          '{"RMMURL": {"uninstallConfig": "str", "verifyUninstallPassword": null, "": {"url": 5}, "NONE": {}}}')
    write("server_answers", "policy",
          '{"uninstallConfigType": "ALLOWED_WITH_PASSWORD", "description": "d\\u00e9", "title": "t"}')
    write("server_answers", "verification", '{"verificationStatus": "true", "Title": null}')
    write("server_answers", "wrong-kind", '{"uninstallConfigType": 1, "rmmUrl": []}')
    write("server_answers", "array", "[1, 2, {\"rmmUrl\": {}}]")
    write("server_answers", "broken", '{"rmmUrl": {"uninstallConfig": {"url": "\xff')


PLIST_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
              '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n')


def hardware():
    profiler = os.path.join(ROOT, "tools", "standins", "system_profiler")
    env = dict(os.environ, NORVANTI_STANDIN_RECORD="", NORVANTI_SERIAL="C02XK1ABJGH5")
    env.pop("NORVANTI_STANDIN_LOG", None)
    report = subprocess.run([sys.executable, profiler, "SPHardwareDataType", "-xml"], env=env,
                            capture_output=True, check=True).stdout
    write("hardware", "report", report)
    write("hardware", "kinds", PLIST_HEAD +
          "<array><dict><key>_items</key><array><dict><key>serial_number</key><string>X&amp;1</string>"
          "<key>d</key><data>AAEC</data><key>t</key><date>1999-12-31T23:59:59Z</date>"
          "<key>r</key><real>1e-7</real><key>n</key><integer>-5</integer><key>b</key><true/>"
          "</dict></array></dict></array></plist>")
    write("hardware", "no-items", PLIST_HEAD + "<array><dict><key>x</key><string>y</string></dict></array></plist>")
    write("hardware", "serial-kind", PLIST_HEAD +
          "<array><dict><key>_items</key><array><dict><key>serial_number</key><integer>7</integer>"
          "</dict></array></dict></array></plist>")
    write("hardware", "top-dict", PLIST_HEAD + "<dict><key>_items</key><array/></dict></plist>")
    write("hardware", "empty", PLIST_HEAD + "<array/></plist>")


def key_from_serial(serial):
    constant = data("key-constant.txt").decode().strip()
    out = ""
    for c in serial + constant:
        if c.isascii() and c.isalnum():
            out += "%02x" % ord(c)
            if len(out) == 32:
                break
    return out


def seal(key_hex, plain, nonce=b"nonce-twelve"):
    return (nonce + AESGCM(bytes.fromhex(key_hex)).encrypt(nonce, plain, None)).hex()


def crypto():
    serial = "C02XK1ABJGH5"
    key = key_from_serial(serial)
    write("crypto", "tenant", serial + "\0" + seal(key, b"1234"))
    write("crypto", "seckey-upper", serial + "\0" + seal(key, b"a1b2c3d4-security-key").upper())
    fixed32 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    write("crypto", "fixed-key", seal(fixed32, b"5678"))
    write("crypto", "empty-plain", seal("000102030405060708090a0b0c0d0e0f", b""))
    write("crypto", "short", "\0" + "00" * 20)
    write("crypto", "odd-hex", "ab\0" + "0123456789abcdefg0")


def zip_bytes(entries, compression=zipfile.ZIP_STORED):
    """entries: (name, content, unix mode or None for a DOS entry)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, content, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 23, 1, 23, 22))
            info.compress_type = compression
            if mode is None:
                info.create_system = 0
                info.external_attr = 0x10 if name.endswith("/") else 0x01
            else:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, content)
    return buf.getvalue()


def unzip():
    f, d, link = stat.S_IFREG, stat.S_IFDIR, stat.S_IFLNK
    write("unzip", "package", zip_bytes([
        ("bin/", b"", d | 0o755), ("bin/norvanti", b"#!/bin/sh\nexit 0\n", f | 0o755),
        ("conf/", b"", d | 0o755), ("conf/serverkey.txt", b"server = PROD\nlocation = US", f | 0o644)]))
    write("unzip", "deflated", zip_bytes([("a/", b"", d | 0o700), ("a/b.txt", b"hello " * 200, f | 0o600)],
                                         zipfile.ZIP_DEFLATED))
    write("unzip", "dos", zip_bytes([("x/", b"", None), ("x/ro.txt", b"read only", None)]))
    write("unzip", "zip-slip", zip_bytes([("ok.txt", b"ok", f | 0o644), ("../evil.txt", b"evil", f | 0o644)]))
    write("unzip", "zip-slip-deep", zip_bytes([("a/../../../evil", b"evil", f | 0o644)]))
    write("unzip", "absolute", zip_bytes([("/tmp/evil", b"evil", f | 0o644)]))
    write("unzip", "symlink-entry", zip_bytes([
        ("link", b"../outside", link | 0o777), ("link/evil", b"evil", f | 0o644)]))
    write("unzip", "planted-links", zip_bytes([
        ("in/inside.txt", b"inside", f | 0o644), ("out/evil.txt", b"evil", f | 0o644)]))
    write("unzip", "folder-through-link", zip_bytes([("out/x/", b"", d | 0o755)]))
    write("unzip", "modes", zip_bytes([("sticky", b"x", f | 0o1777), ("none", b"", f | 0o000),
                                       ("no-folder/file", b"x", f | 0o644)]))
    write("unzip", "empty", zip_bytes([]))


def main():
    options()
    keyvalue()
    uninstaller_config()
    server_answers()
    hardware()
    crypto()
    unzip()


if __name__ == "__main__":
    main()
