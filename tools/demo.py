"""A complete rehearsal of an installation and an uninstallation, in the sandbox.

Runs the built norvanti-installer against the bundled local HTTPS server and a
generated sample package, inside a private mount and network namespace, and
shows what an administrator would see and what the program left on the disk.
Started by scripts/demo.sh (as root, under `unshare --mount --net`)."""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import sandbox  # noqa: E402

BOLD, DIM, GREEN, RED, CYAN, RESET = "\033[1m", "\033[2m", "\033[32m", "\033[31m", "\033[36m", "\033[0m"
if not sys.stdout.isatty() and not os.environ.get("FORCE_COLOR"):
    BOLD = DIM = GREEN = RED = CYAN = RESET = ""

SERIAL = "C02DEMO1MD6T"
FOLDER = "norvanti"
APP = "Norvanti RMM Agent"
INSTALLER_NAME = "NorvantiAgent_1A_2B_mac_x"   # customer 46, site 83 (base 36)


def title(text):
    print("\n%s%s== %s ==%s" % (BOLD, CYAN, text, RESET))


def show(label, lines):
    print("%s%s%s" % (DIM, label, RESET))
    for ln in lines:
        print("    " + ln)


def show_run(r):
    show("$ %s  (exit %s)" % (" ".join(r.argv_shown), r.code), [])
    show("standard output:", r.out_lines or ["(nothing)"])
    show("log (standard error, date removed):", r.log or ["(nothing)"])


def run(args, **kw):
    r = sandbox.run(args, **kw)
    r.argv_shown = [os.path.basename(r.program)] + args
    show_run(r)
    return r


def show_tree(root):
    if not os.path.exists(root):
        print("    %s: (gone)" % root)
        return
    print("    %s" % root)
    for rel, (kind, mode) in sorted(sandbox.tree(root).items()):
        print("      %04o %-4s %s%s" % (mode, kind, rel, "/" if kind == "dir" else ""))


def seal(value):
    tool = os.path.join(sandbox.BINARY_DIR, "nrv-seal")
    return subprocess.run([tool, SERIAL, value], check=True, capture_output=True, text=True).stdout.strip()


def main():
    sandbox.start()
    server = sandbox.server

    title("Preparing the rehearsal")
    md5 = sandbox.make_package("agent.zip")
    print("    sample package: %s (MD5 %s)" % (os.path.join(sandbox.PACKAGES, "agent.zip"), md5))
    server.set_route("POST", sandbox.INSTALLER_INFO_PATH,
                     {"json": sandbox.installer_info(folder=FOLDER, app=APP, md5=md5)})
    print("    local server: %s (installer information, package)" % sandbox.url())

    title("Installation (interactive, answering the terms prompt with 'yes')")
    r = run([], name=INSTALLER_NAME, stdin="yes\n")
    if r.code != 0:
        print("%sinstallation failed with exit code %s%s" % (RED, r.code, RESET))
        return r.code
    req = server.requests_to(sandbox.INSTALLER_INFO_PATH)[0]
    show("request the server received:", [
        "%s %s" % (req["method"], req["path"]),
        "App-Acc: %s   Siteid: %s" % (sandbox.header(req, "App-Acc"), sandbox.header(req, "Siteid")),
        "body: %s" % req["body"].decode()])
    title("What was installed")
    show_tree("/Library/" + FOLDER)
    with open(sandbox.REGISTRY_FILE) as f:
        show(sandbox.REGISTRY_FILE + ":", f.read().splitlines())
    reg_log = "/Library/%s/logs/registration.log" % FOLDER
    if os.path.exists(reg_log):
        with open(reg_log) as f:
            show("the agent was registered with:", [" ".join(json.loads(ln)) for ln in f if ln.strip()])
    print("    download folders left in %s: %s" % (sandbox.env()["TMPDIR"], os.listdir(sandbox.env()["TMPDIR"]) or "none"))

    title("The installed agent's identity (written by the agent after registration)")
    conf = "/Library/%s/conf" % FOLDER
    with open(os.path.join(conf, "serverkey.txt"), "w") as f:
        f.write("server = PROD\nlocation = US\nRMM_AGENT_BUILD_VERSION = 11")
    with open(os.path.join(conf, "assetinfo.conf"), "w") as f:
        f.write('windowsservice_name = "com.norvanti.rmm.plist"\n'
                'encasset_id = "%s"\nenctenent_id = "%s"\nencseckey_id = "%s"\nenc_type = "AESGCM"\n'
                % (seal("7001"), seal("46"), seal("s3cr3t-asset-key")))
    show("conf/assetinfo.conf (sealed under the key of serial %s):" % SERIAL,
         open(os.path.join(conf, "assetinfo.conf")).read().splitlines())
    for plist in ("LaunchDaemons/com.norvanti.rmm.plist", "LaunchDaemons/com.norvanti.updatemgr.plist",
                  "LaunchDaemons/com.%s.UpgradeScheduler.plist" % FOLDER, "LaunchAgents/com.norvanti.systemtray.plist"):
        open("/Library/" + plist, "w").close()   # the agent's launchd jobs
    show("launchd jobs of the agent:", sorted(os.listdir("/Library/LaunchDaemons")) +
         sorted(os.listdir("/Library/LaunchAgents")))
    if os.path.exists(sandbox.STANDIN_LOG):
        os.unlink(sandbox.STANDIN_LOG)

    title("Uninstallation (silent, the server allows it)")
    server.set_route("POST", sandbox.AGENT_PROPERTIES_PATH, {"json": {"rmmUrl": {
        "uninstallConfig": {"url": sandbox.url(path="/rmm-web/rmmagent/uninstallConfig")},
        "verifyUninstallPassword": {"url": sandbox.url(path="/rmm-web/rmmagent/verifyUninstallPassword")}}}})
    server.set_route("POST", "/rmm-web/rmmagent/uninstallConfig",
                     {"json": {"uninstallConfigType": "ALLOWED", "description": "", "title": ""}})
    uninstaller = sandbox.place_binary("/Library/%s/bin/norvanti-installer" % FOLDER)
    r = run(["-uninstall", "yes", "-silent", "true", "-product", "norvanti", "-productName", APP,
             "-folder", FOLDER, "-rmm", "rmm"], program=uninstaller,
            extra_env={"NORVANTI_SERIAL": SERIAL})
    for q in server.requests_to(sandbox.AGENT_PROPERTIES_PATH)[:1] + server.requests_to("/rmm-web/rmmagent/uninstallConfig")[:1]:
        show("request the server received:", ["%s %s  App-Acc: %s  Asset-Id: %s  Asset-Token: %s" % (
            q["method"], q["path"], sandbox.header(q, "App-Acc"), sandbox.header(q, "Asset-Id"),
            "(set)" if sandbox.header(q, "Asset-Token") else "(none)")])
    show("macOS tools the uninstall ran (stand-ins):", [" ".join(c) for c in sandbox.standin_calls()])
    title("What is left")
    show_tree("/Library")
    print("    registry file present: %s" % os.path.exists(sandbox.REGISTRY_FILE))
    ok = r.code == 0 and not os.path.exists("/Library/" + FOLDER)
    print("\n%s%s%s" % (GREEN if ok else RED, "Rehearsal complete: installed and uninstalled." if ok
                        else "Rehearsal failed.", RESET))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
