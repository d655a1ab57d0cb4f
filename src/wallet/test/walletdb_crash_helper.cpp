// Works on one wallet file until it is killed, telling its parent on standard
// output what has been done, one line per step:
//   walletdb_crash_helper hold <bdb|sqlite> <wallet path>
//     opens the wallet, says "ready", and keeps it open until it is killed;
//   walletdb_crash_helper <autocommit|atomic|rewrite|backup> <bdb|sqlite> <wallet path> [backup path]
//     writes records in a loop; "ack N" follows each acknowledged write (or
//     atomic write of round N), "rewritten N" / "backed-up N" each finished
//     rewrite or backup.
#include <wallet/test/crash_helper_util.h>

#include <chainparams.h>
#include <key.h>
#include <pubkey.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace wallet;
using namespace crash_helper;

namespace {

/** The record name written at step n of the helper and read back by the tests. */
std::string NameOf(int round, int item) { return "r" + std::to_string(round) + "." + std::to_string(item); }

} // namespace

int main(int argc, char** argv)
{
    if (const int code = StartHelper(argc, argv, 4, "<mode> <bdb|sqlite> <wallet path> [backup path]")) return code;
    if (!TieToParent()) return 1;

    const std::string mode = argv[1];
    const DatabaseKind kind = KindOf(argv[2]);
    const fs::path path = fs::PathFromString(argv[3]);
    StartRegtestEcc();
    ECCVerifyHandle verify;

    DatabaseOpenOptions options;
    options.required_kind = kind;
    std::unique_ptr<WalletDatabase> db = OpenOrReport(path, options, "open failed: ");
    if (!db) return 1;

    if (mode == "hold") {
        WalletBatch batch(*db);
        Say("ready");
        for (;;) ::pause(); // until the parent kills it
    }

    const std::string backup = argc > 4 ? argv[4] : "";
    for (int round = 0;; ++round) {
        if (mode == "autocommit") {
            WalletBatch batch(*db);
            if (!batch.StoreName(NameOf(round, 0), "v")) return 1;
            Say("ack " + std::to_string(round));
        } else if (mode == "atomic") {
            WalletBatch batch(*db);
            if (!batch.BeginAtomicWrite()) return 1;
            for (int item = 0; item < 20; ++item) {
                if (!batch.StoreName(NameOf(round, item), std::string(200, 'x'))) return 1;
            }
            if (!batch.CommitAtomicWrite()) return 1;
            Say("ack " + std::to_string(round));
        } else if (mode == "rewrite") {
            {
                WalletBatch batch(*db);
                if (!batch.StoreName(NameOf(round, 0), std::string(300, 'y'))) return 1;
                if (!batch.StorePoolEntry(round, CKeyPool(round, CPubKey(), false))) return 1;
            }
            Say("ack " + std::to_string(round));
            if (!db->Rewrite("\x04pool")) return 1;
            Say("rewritten " + std::to_string(round));
        } else if (mode == "backup") {
            {
                WalletBatch batch(*db);
                if (!batch.StoreName(NameOf(round, 0), std::string(300, 'z'))) return 1;
            }
            Say("ack " + std::to_string(round));
            if (!db->CopyTo(backup)) return 1;
            Say("backed-up " + std::to_string(round));
        } else {
            return 2;
        }
    }
}
