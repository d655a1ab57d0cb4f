#!/usr/bin/env python3
"""vorn-qt ends on SIGTERM whatever window is open: the table of gui_shutdown.py."""
from gui_shutdown import GuiShutdownTest


class GuiShutdownSignalTest(GuiShutdownTest):
    stop_by = "sigterm"


if __name__ == "__main__":
    GuiShutdownSignalTest().main()
