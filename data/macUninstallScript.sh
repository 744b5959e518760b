#!/bin/bash
# Removes the agent: package receipt, launchd jobs, the tray agent of every
# logged-in user, the installer registry file and the install folder.
# The uninstaller writes each value below as one single-quoted word; the rest
# of the script reads the values only through the quoted variables.
PRODUCT=__PRODUCT__
PRODUCTNAME=__PRODUCTNAME__
FOLDER=__FOLDER__
RMM=__rmm__

if [ "$EUID" -ne 0 ]; then
  echo "Please run as root."
  exit 0
fi

echo "Welcome to Application Uninstaller"
echo "The following packages will be REMOVED:"
printf '%s\n' "$PRODUCTNAME"
echo "Application uninstalling process started"

if pkgutil --forget "org.$PRODUCT.$RMM"; then
  echo "[1/4] [DONE] Successfully deleted application informations"
else
  echo "[1/4] [ERROR] Could not delete application informations" >&2
fi

RMM_PLIST="/Library/LaunchDaemons/com.$PRODUCT.rmm.plist"
if [ -e "$RMM_PLIST" ]; then
  launchctl unload "$RMM_PLIST"
  rm "$RMM_PLIST"
fi

UPDMGR_PLIST="/Library/LaunchDaemons/com.$PRODUCT.updatemgr.plist"
DAEMON_REMOVED=1
if [ -e "$UPDMGR_PLIST" ]; then
  launchctl unload "$UPDMGR_PLIST"
  rm "$UPDMGR_PLIST" || DAEMON_REMOVED=0
fi
if [ "$DAEMON_REMOVED" -eq 1 ]; then
  echo "[2/4] [DONE] Successfully unloaded the LaunchDaemon"
else
  echo "[2/4] [ERROR] Could not unload the LaunchDaemon" >&2
fi

AGENT=$(printf '%s' "$PRODUCT" | tr '[:upper:]' '[:lower:]')
read -r -a LOGGED_IN <<< "$(users)"
for USER_NAME in "${LOGGED_IN[@]}"; do
  USER_ID=$(id -u "$USER_NAME")
  launchctl bootout "gui/$USER_ID" "/Library/LaunchAgents/com.$AGENT.systemtray.plist"
done

TRAY_PLIST="/Library/LaunchAgents/com.$PRODUCT.systemtray.plist"
if [ -e "$TRAY_PLIST" ]; then
  rm "$TRAY_PLIST"
fi

if rm "/Users/Shared/NorvantiInstaller/NorvantiInstaller.conf"; then
  echo "[3/4] [DONE] Successfully unloaded the LaunchAgents"
else
  echo "[3/4] [ERROR] Could not unload the LaunchAgents" >&2
fi

if [ -e "/Library/$FOLDER" ] && rm -rf "/Library/$FOLDER"; then
  echo "[4/4] [DONE] Successfully deleted the source folder"
else
  echo "[4/4] [ERROR] Could not delete the source folder" >&2
fi

echo "Application uninstall process finished"
exit 0
