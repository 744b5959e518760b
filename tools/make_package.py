#!/usr/bin/env python3
"""Builds a sample agent package: a zip archive laid out as the installer
expects an agent package (Python 3 standard library only).

Layout (Unix creator, modes recorded; each folder listed before its entries):
    bin/ conf/ script/ logs/
    bin/norvanti            stand-in agent (sh): records its arguments and exits
    bin/norvantiticket  bin/nrvsnmpwalk  bin/snmpwalk.sh  bin/installer
    bin/updmgr_new  bin/norvantisetup_new  uninstall.sh
    conf/assetinfo.conf     placeholder

The stand-in agent appends its argument list as one JSON line to the file
named by NORVANTI_AGENT_LOG, or by default to <install folder>/logs/
registration.log, then exits with the status in NORVANTI_AGENT_EXIT
(default 0). NORVANTI_AGENT_SIGNAL=<NAME> makes it kill itself with that
signal instead; NORVANTI_AGENT_SLEEP=<seconds> (or --agent-sleep at build
time) makes it sleep first. NORVANTI_AGENT_IGNORE_TERM=1 makes it ignore
SIGTERM and become that sleep (exec), never to exit by itself before the
sleep ends. Building never runs anything from the package.

Command line:
    make_package.py --output agent.zip [--omit bin/nrvsnmpwalk ...]
        [--evil-entry ../../etc/x ...] [--pad-mb 200] [--corrupt bin/norvantiticket ...]
        [--agent-sleep SECONDS] [--mode PATH=OCTAL ...]
It prints "md5 <hex>" for the written archive (the last word is the MD5).

In a program:
    from make_package import build_package
    md5 = build_package("agent.zip", omit=["bin/nrvsnmpwalk"])
"""
import argparse
import hashlib
import os
import stat
import struct
import sys
import zipfile

FOLDERS = ["bin/", "conf/", "script/", "logs/"]

AGENT_SCRIPT = """#!/bin/sh
# Stand-in agent: records its arguments and exits as the environment asks.
here=$(cd "$(dirname "$0")/.." && pwd)
log=${NORVANTI_AGENT_LOG:-$here/logs/registration.log}
python3 -c 'import json, sys
with open(sys.argv[1], "a", encoding="utf-8", errors="surrogateescape") as f:
    f.write(json.dumps(sys.argv[2:]) + "\\n")' "$log" "$@"
if [ -n "$NORVANTI_AGENT_IGNORE_TERM" ]; then
  # Deaf to SIGTERM, and the sleep itself: the process the installer
  # started is the one that hangs, and nothing else is left of it.
  trap '' TERM
  exec sleep "${NORVANTI_AGENT_SLEEP:-%(sleep)s}"
fi
sleep "${NORVANTI_AGENT_SLEEP:-%(sleep)s}"
if [ -n "$NORVANTI_AGENT_SIGNAL" ]; then
  kill -s "$NORVANTI_AGENT_SIGNAL" $$
fi
exit "${NORVANTI_AGENT_EXIT:-0}"
"""

PROGRAM_SCRIPT = """#!/bin/sh
# Sample %(name)s of the agent package.
echo "%(name)s $*"
"""

ASSETINFO_PLACEHOLDER = """# asset information, written by the agent at registration
windowsservice_name = "com.norvanti.rmm.plist"
"""

# The package's files, with the modes recorded for them. Programs are
# recorded without execute bits: the installer gives them their mode.
FILES = [
    ("bin/norvanti", 0o644, None),
    ("bin/norvantiticket", 0o644, "norvantiticket"),
    ("bin/nrvsnmpwalk", 0o644, "nrvsnmpwalk"),
    ("bin/snmpwalk.sh", 0o644, "snmpwalk.sh"),
    ("bin/installer", 0o644, "installer"),
    ("bin/updmgr_new", 0o644, "updmgr_new"),
    ("bin/norvantisetup_new", 0o644, "norvantisetup_new"),
    ("uninstall.sh", 0o644, "uninstall.sh"),
    ("conf/assetinfo.conf", 0o644, ASSETINFO_PLACEHOLDER),
]

PAD_NAME = "padding.bin"
MIB = 1024 * 1024
UNIX = 3


def _info(name, mode, is_dir=False):
    zi = zipfile.ZipInfo(name, date_time=(2024, 1, 23, 1, 23, 23))
    zi.create_system = UNIX
    kind = stat.S_IFDIR if is_dir else stat.S_IFREG
    zi.external_attr = ((kind | mode) & 0xFFFF) << 16
    if is_dir:
        zi.external_attr |= 0x10  # MS-DOS directory attribute, as zip tools set it
    zi.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
    return zi


def _content(name, source, agent_sleep):
    if name == "bin/norvanti":
        return AGENT_SCRIPT % {"sleep": agent_sleep}
    if source.startswith("#") or "\n" in source:
        return source
    return PROGRAM_SCRIPT % {"name": source}


def _write_padding(zf, megabytes):
    """Adds megabytes of random (incompressible) data, streamed in 1 MiB pieces."""
    zi = _info(PAD_NAME, 0o644)
    zi.compress_type = zipfile.ZIP_STORED
    zi.file_size = megabytes * MIB
    with zf.open(zi, "w", force_zip64=zi.file_size >= 0x7FFFFFFF) as out:
        for _ in range(megabytes):
            out.write(os.urandom(MIB))


def _corrupt_crc(path, names):
    """Flips the recorded CRC-32 of each named entry in its local header and in
    the central directory, so that its content no longer matches."""
    with zipfile.ZipFile(path) as zf:
        infos = {zi.filename: zi for zi in zf.infolist()}
    missing = [n for n in names if n not in infos]
    if missing:
        raise SystemExit("make_package: cannot corrupt missing entries: %s" % ", ".join(missing))
    with open(path, "r+b") as f:
        data = f.read()
        for name in names:
            zi = infos[name]
            bad = struct.pack("<I", (zi.CRC ^ 0xFFFFFFFF) & 0xFFFFFFFF)
            f.seek(zi.header_offset + 14)  # CRC-32 in the local file header
            f.write(bad)
            # Central directory record: signature, then the CRC at offset 16.
            encoded = name.encode("utf-8")
            pos = data.find(b"PK\x01\x02")
            while pos >= 0:
                name_len, = struct.unpack_from("<H", data, pos + 28)
                if data[pos + 46:pos + 46 + name_len] == encoded:
                    f.seek(pos + 16)
                    f.write(bad)
                    break
                pos = data.find(b"PK\x01\x02", pos + 4)


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def build_package(output, omit=(), evil_entries=(), pad_mb=0, corrupt=(), agent_sleep=0, modes=None):
    """Writes the package to `output` and returns its MD5 (lower-case hex).

    omit: package paths left out ("bin/nrvsnmpwalk", or a folder such as "logs/");
    evil_entries: extra entry names added after the regular ones (e.g. "../../etc/x");
    pad_mb: megabytes of random data added as padding.bin;
    corrupt: entries whose recorded CRC-32 is damaged;
    agent_sleep: seconds the stand-in agent sleeps by default;
    modes: {package path: mode} overriding the recorded modes."""
    omit = set(omit)
    modes = dict(modes or {})
    unknown = omit - set(FOLDERS) - {n for n, _, _ in FILES}
    if unknown:
        raise ValueError("unknown package paths to omit: %s" % ", ".join(sorted(unknown)))
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with zipfile.ZipFile(output, "w") as zf:
        for folder in FOLDERS:
            if folder not in omit:
                zf.writestr(_info(folder, modes.get(folder, 0o755), is_dir=True), b"")
        for name, mode, source in FILES:
            if name in omit:
                continue
            zf.writestr(_info(name, modes.get(name, mode)), _content(name, source or "", agent_sleep))
        for name in evil_entries:
            zf.writestr(_info(name, 0o644), "written through a path outside the package\n")
        if pad_mb:
            _write_padding(zf, int(pad_mb))
    if corrupt:
        _corrupt_crc(output, list(corrupt))
    return md5_of(output)


def _mode_arg(text):
    path, _, octal = text.partition("=")
    if not path or not octal:
        raise argparse.ArgumentTypeError("expected PATH=OCTAL, e.g. bin/norvanti=0755")
    return path, int(octal, 8)


def main(argv=None):
    p = argparse.ArgumentParser(description="Builds a sample agent package (zip).")
    p.add_argument("--output", "-o", required=True, help="path of the zip to write")
    p.add_argument("--omit", action="append", default=[], metavar="PATH", help="leave this package path out")
    p.add_argument("--evil-entry", action="append", default=[], metavar="NAME",
                   help="add an entry with this (unsafe) name")
    p.add_argument("--pad-mb", type=int, default=0, metavar="N", help="add N MiB of random data")
    p.add_argument("--corrupt", action="append", default=[], metavar="PATH", help="damage this entry's CRC-32")
    p.add_argument("--agent-sleep", type=float, default=0, metavar="SECONDS",
                   help="seconds the stand-in agent sleeps before it exits")
    p.add_argument("--mode", action="append", default=[], type=_mode_arg, metavar="PATH=OCTAL",
                   help="record this mode for a package path")
    a = p.parse_args(argv)
    sleep = int(a.agent_sleep) if float(a.agent_sleep).is_integer() else a.agent_sleep
    md5 = build_package(a.output, omit=a.omit, evil_entries=a.evil_entry, pad_mb=a.pad_mb, corrupt=a.corrupt,
                        agent_sleep=sleep, modes=dict(a.mode))
    print("md5 %s" % md5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
