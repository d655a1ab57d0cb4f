// Encrypts an existing wallet file until the crash tests kill it, telling its
// parent on standard output how far it got:
//   wallet_encrypt_crash_helper <bdb|sqlite> <wallet path> <passphrase>
// Prints "ready" once the wallet is loaded, then encrypts it and prints
// "encrypted" (or "failed") before ending.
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

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

using namespace wallet;

namespace {

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    lockorder::SetEnabled(true);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <bdb|sqlite> <wallet path> <passphrase>\n", argv[0]);
        return 2;
    }
    // Never outlive the test that started it.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return 1;

    const DatabaseKind kind = std::string(argv[1]) == "sqlite" ? DatabaseKind::SQLite : DatabaseKind::BerkeleyDB;
    SelectChainParams("regtest");
    ECC_Start();
    ECCVerifyHandle verify;

    DatabaseOpenOptions options;
    options.required_kind = kind;
    options.must_exist = true;
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = OpenWalletDatabase(fs::PathFromString(argv[2]), options, status, error);
    if (!db) {
        std::fprintf(stderr, "%s\n", error.original.c_str());
        return 1;
    }
    CWallet w(nullptr, "crash", std::move(db));
    // The fixed clock keeps the derivation at its floor, so the run is mostly writes.
    w.m_crypt_clock_ms = [] { return int64_t{0}; };
    bool first_run = false;
    if (w.LoadWallet(first_run) != DBErrors::Loaded) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    Say("ready");
    const bool encrypted = w.EncryptWallet(SecureString(argv[3]));
    Say(encrypted ? "encrypted" : "failed");
    w.CloseDatabase();
    return encrypted ? 0 : 1;
}
