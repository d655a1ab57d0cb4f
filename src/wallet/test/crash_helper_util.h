// Start-up and reporting shared by the helper programs of the wallet crash
// tests: each runs as a child of a test, tells it on standard output how far
// it got, and is killed by it at some point.
#ifndef VORN_WALLET_TEST_CRASH_HELPER_UTIL_H
#define VORN_WALLET_TEST_CRASH_HELPER_UTIL_H

#include <chainparams.h>
#include <fs.h>
#include <key.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/dbfactory.h>

#include <cstdio>
#include <memory>
#include <string>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace crash_helper {

/** Writes line and a newline to standard output at once, so the parent sees it before any kill. */
inline void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

/**
 * Turns lock-order checks on and checks there are at least needed arguments
 * (the program name included): 2 after printing the usage when they are
 * short, else 0.
 */
inline int StartHelper(int argc, char** argv, int needed, const std::string& usage)
{
    lockorder::SetEnabled(true);
    if (argc < needed) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage.c_str());
        return 2;
    }
    return 0;
}

/**
 * Makes the helper die with the test that started it (an orphaned writer
 * would fill the disk); false when that parent is already gone.
 */
inline bool TieToParent()
{
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return ::getppid() == parent;
}

/** "sqlite" names SQLite; anything else Berkeley DB. */
inline wallet::DatabaseKind KindOf(const std::string& name)
{
    return name == "sqlite" ? wallet::DatabaseKind::SQLite : wallet::DatabaseKind::BerkeleyDB;
}

/** Regtest parameters and the curve; the caller holds an ECCVerifyHandle for its run. */
inline void StartRegtestEcc()
{
    SelectChainParams("regtest");
    ECC_Start();
}

/** The wallet database at path, or null after printing prefix and the error on standard error. */
inline std::unique_ptr<wallet::WalletDatabase> OpenOrReport(const fs::path& path, const wallet::DatabaseOpenOptions& options,
                                                            const std::string& prefix = "")
{
    wallet::DatabaseOpenStatus status;
    bilingual_str error;
    std::unique_ptr<wallet::WalletDatabase> db = wallet::OpenWalletDatabase(path, options, status, error);
    if (!db) std::fprintf(stderr, "%s%s\n", prefix.c_str(), error.original.c_str());
    return db;
}

} // namespace crash_helper

#endif // VORN_WALLET_TEST_CRASH_HELPER_UTIL_H
