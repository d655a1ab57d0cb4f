// Encrypts an existing wallet file, or changes the passphrase of an encrypted
// one, until the crash tests kill it, telling its parent on standard output
// how far it got:
//   wallet_encrypt_crash_helper <bdb|sqlite> <wallet path> <passphrase> [<new passphrase>]
// Prints "ready" once the wallet is loaded, then encrypts it under the
// passphrase (or changes it to the new one) and prints "encrypted" (or
// "failed") before ending.
#include <wallet/test/crash_helper_util.h>

#include <chainparams.h>
#include <key.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using namespace wallet;
using namespace crash_helper;

int main(int argc, char** argv)
{
    if (const int code = StartHelper(argc, argv, 4, "<bdb|sqlite> <wallet path> <passphrase> [<new passphrase>]")) return code;
    if (!TieToParent()) return 1;

    const DatabaseKind kind = KindOf(argv[1]);
    StartRegtestEcc();
    ECCVerifyHandle verify;

    DatabaseOpenOptions options;
    options.required_kind = kind;
    options.must_exist = true;
    auto db = OpenOrReport(fs::PathFromString(argv[2]), options);
    if (!db) return 1;
    CWallet w(nullptr, "crash", std::move(db));
    // The fixed clock keeps the derivation at its floor, so the run is mostly writes.
    w.m_crypt_clock_ms = [] { return int64_t{0}; };
    bool first_run = false;
    if (w.LoadWallet(first_run) != DBErrors::Loaded) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    Say("ready");
    const bool encrypted = argc > 4 ? w.ReplacePassphrase(SecureString(argv[3]), SecureString(argv[4]))
                                    : w.EncryptWallet(SecureString(argv[3]));
    Say(encrypted ? "encrypted" : "failed");
    w.CloseDatabase();
    return encrypted ? 0 : 1;
}
