#!/bin/bash
# placeholder: replaced by the uninstall script
exit 0
