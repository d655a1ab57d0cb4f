#!/usr/bin/env python3
"""Wallet files from the File menu of a real vorn-qt, as a new user on an
empty home directory meets them.

Backup Wallet offers "<wallet>-backup-<date>.dat" in the home directory
(there is no Documents folder), writes it on Return and confirms with the
path. Restore Wallet takes that file and a name: the wallet's own name, typed
in, is refused with the reason and leaves nothing behind; the name the dialog
proposes is a free one ("<wallet>-2"), which restores the wallet with its
address and loads it. Screenshots of each dialog are saved.
"""
import os
import time

from framework.gui import GuiTestFramework
from framework.util import assert_equal, wait_until

WALLET = "daily"
MAIN_TITLE = "Vorn Core - [regtest]"


class GuiWalletFilesTest(GuiTestFramework):
    def run_test(self):
        node = self.add_gui_node(["-splash=0"])
        self.node = node
        node.start()
        node.wait_for_window(MAIN_TITLE)
        node.createwallet(WALLET)
        w = node.get_wallet_rpc(WALLET)
        address = w.getnewaddress("groceries")
        node.generatetoaddress(1, address)
        node.wait_for_window("Vorn Core - %s - " % WALLET)
        assert not os.path.exists(os.path.join(node.home, "Documents"))

        backup = self.backup()
        self.restore(backup, WALLET, "Restore wallet failed")
        assert_equal(node.listwallets(), [WALLET])
        proposed = WALLET + "-2"
        self.restore(backup, None, None)
        wait_until(lambda: proposed in node.listwallets(), 60, what="the restored wallet loaded")
        node.wait_for_window("Vorn Core - %s - " % proposed)
        node.screenshot("restored_wallet")
        restored = node.get_wallet_rpc(proposed)
        assert_equal(restored.getaddressinfo(address)["labels"], ["groceries"])
        assert restored.getaddressinfo(address)["ismine"]
        node.stop()

    def menu(self, key, title):
        self.node.press_key("alt+f", "Vorn Core - ")
        self.node.press_key(key)
        self.node.wait_for_window(title, timeout=30)

    def type_text(self, text):
        self.node.x_run("xdotool", "type", "--delay", "30", text)

    def backup(self):
        node = self.node
        expected = os.path.join(node.home, "%s-backup-%s.dat" % (WALLET, time.strftime("%Y-%m-%d")))
        self.menu("b", "Backup Wallet")
        node.screenshot("backup_dialog")
        node.press_key("Return", "Backup Wallet")
        title = node.wait_for_window("Backup Successful", timeout=30)
        node.screenshot("backup_confirmed")
        assert os.path.isfile(expected), os.listdir(node.home)
        assert not os.path.exists(os.path.join(node.home, "Documents.dat"))
        node.press_key("Return", title)
        wait_until(lambda: not [t for t in node.window_titles() if "Backup Successful" in t], 30, what="the confirmation closed")
        return expected

    def restore_windows(self):
        """The ids of the visible windows titled "Restore Wallet"."""
        r = self.node.x_run("xdotool", "search", "--onlyvisible", "--name", "Restore Wallet", check=False)
        return set(r.stdout.split())

    def restore(self, backup, name, failure_title):
        node = self.node
        self.menu("r", "Restore Wallet")
        node.press_key("ctrl+a", "Restore Wallet")
        self.type_text(backup)
        node.screenshot("restore_file_dialog" if failure_title else "restore_file_dialog_again")
        file_dialog = self.restore_windows()
        node.press_key("Return")
        # The name dialog (titled like the file dialog) offers a free name made from the backup's.
        wait_until(lambda: self.restore_windows() and not self.restore_windows() & file_dialog, 60, what="the name dialog")
        time.sleep(0.5)
        if name:
            node.press_key("ctrl+a", "Restore Wallet")
            self.type_text(name)
        node.screenshot("restore_name_taken" if failure_title else "restore_name_proposed")
        node.press_key("Return", "Restore Wallet")
        if failure_title:
            title = node.wait_for_window(failure_title, timeout=60)
            node.screenshot("restore_refused")
            node.press_key("Return", title)
            wait_until(lambda: not [t for t in node.window_titles() if failure_title in t], 30, what="the box closed")
            assert not os.path.exists(os.path.join(node.chaindir, "wallets", WALLET + "-restored"))


if __name__ == "__main__":
    GuiWalletFilesTest().main()
