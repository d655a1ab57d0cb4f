// Whole wallet files through both storage kinds: the input is written as the
// wallet.dat of a fresh wallet directory, opened the way loadwallet opens it
// (kind found from the file, verification on) and read by the wallet's
// loader. Whatever the bytes, opening and loading end in a status, never a
// crash; a file that opened closes and opens again. The Berkeley DB verifier
// runs in a child process: when it crashes there, the sanitizer's report
// comes from that child and the run goes on.
#include <test/fuzz/fuzz.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <fs.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/dbfactory.h>
#include <wallet/wallet.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

/** A directory of this process's own, removed at exit. */
const fs::path& Root()
{
    static const fs::path root = [] {
        fs::path path = fs::temp_directory_path() / ("fuzz_wallet_file_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        // The SQLite probe wants the active chain's application id, which the seeds carry.
        SelectChainParams(CBaseChainParams::REGTEST);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Root(), ec);
        });
        return path;
    }();
    return root;
}

std::unique_ptr<wallet::WalletDatabase> Open(const fs::path& dir, wallet::DatabaseOpenStatus& status)
{
    wallet::DatabaseOpenOptions options;
    options.must_exist = true;
    options.verify_on_open = true;
    bilingual_str error;
    auto db = wallet::OpenWalletDatabase(dir, options, status, error);
    FUZZ_ASSERT(bool(db) == (status == wallet::DatabaseOpenStatus::Success));
    FUZZ_ASSERT(db || !error.original.empty());
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path dir = Root() / "w";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    {
        std::ofstream out(dir / "wallet.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    wallet::DatabaseOpenStatus status;
    std::unique_ptr<wallet::WalletDatabase> db = Open(dir, status);
    if (!db) return 0;
    {
        wallet::CWallet wallet(nullptr, "fuzz", std::move(db));
        bool first_run = false;
        try {
            (void)wallet.LoadWallet(first_run);
        } catch (const std::runtime_error&) {
            // A store the library cannot open after verification is a refused load.
        }
        wallet.WalletDatabaseRef().CloseStore();
    }
    // Closed, the file is free again: whatever the load made of it opens or is refused as damaged.
    std::unique_ptr<wallet::WalletDatabase> again = Open(dir, status);
    FUZZ_ASSERT(status != wallet::DatabaseOpenStatus::AlreadyLoaded);
    if (again) again->CloseStore();
    return 0;
}
