// Shared set-up of the wallet benchmarks.
#ifndef VORN_BENCH_WALLET_BENCH_UTIL_H
#define VORN_BENCH_WALLET_BENCH_UTIL_H

#include <fs.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <memory>
#include <stdexcept>

/** A new wallet database of the kind at path; throws when it cannot be created. */
inline std::unique_ptr<wallet::WalletDatabase> NewWalletDatabase(wallet::DatabaseKind kind, const fs::path& path)
{
    wallet::DatabaseOpenOptions options;
    options.required_kind = kind;
    wallet::DatabaseOpenStatus status;
    bilingual_str error;
    auto db = wallet::OpenWalletDatabase(path, options, status, error);
    if (!db) throw std::runtime_error("cannot create a wallet database: " + error.original);
    return db;
}

#endif // VORN_BENCH_WALLET_BENCH_UTIL_H
