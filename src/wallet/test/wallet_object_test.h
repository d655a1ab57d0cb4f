// Fixture of the wallet object tests: a wallet over a new wallet file of
// either kind in a temporary directory, closing and reading that file again,
// and reading its records with the independent tools (db5.3_dump, sqlite3).
#ifndef VORN_WALLET_TEST_WALLET_OBJECT_TEST_H
#define VORN_WALLET_TEST_WALLET_OBJECT_TEST_H

#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wallet_test {

class WalletObjectFixture : public WalletDbKindTest
{
protected:
    ~WalletObjectFixture() override { Close(); }

    /** A new wallet named name with m_options over a new file of the test's kind. */
    wallet::CWallet& NewWallet(const std::string& name = "w1")
    {
        Close();
        m_path = Dir() / ("wallet" + std::to_string(m_count++));
        m_wallet = std::make_unique<wallet::CWallet>(nullptr, name, CreateDatabase(GetParam(), m_path), m_options);
        return *m_wallet;
    }

    /** Destroys the wallet, closing its file. */
    void Close()
    {
        if (!m_wallet) return;
        m_wallet->CloseDatabase();
        m_wallet.reset();
    }

    /** Every record of the closed wallet file as the independent tool of its kind reads it. */
    Records FileRecords()
    {
        Close();
        if (GetParam() == wallet::DatabaseKind::BerkeleyDB) {
            // Berkeley DB makes its data file at the first write.
            if (!fs::exists(m_path / "wallet.dat")) return {};
            return DumpBerkeleyFile(m_path / "wallet.dat");
        }
        Records out;
        const std::string rows = SqliteQuery(m_path / "wallet.dat", "SELECT hex(key) || ' ' || hex(value) FROM main");
        size_t start = 0;
        while (start < rows.size()) {
            size_t end = rows.find('\n', start);
            if (end == std::string::npos) end = rows.size();
            const std::string row = rows.substr(start, end - start);
            const size_t blank = row.find(' ');
            if (blank != std::string::npos) out.emplace(FromHex(row.substr(0, blank)), FromHex(row.substr(blank + 1)));
            start = end + 1;
        }
        return out;
    }

    /** The database of the closed wallet file, opened again through the wallet's own backends. */
    std::unique_ptr<wallet::WalletDatabase> Reopen()
    {
        Close();
        wallet::DatabaseOpenStatus status;
        bilingual_str error;
        auto db = LoadDatabase(m_path, status, error);
        EXPECT_TRUE(db) << error.original;
        return db;
    }

    //! The options NewWallet makes its wallets with.
    wallet::WalletOptions m_options;
    std::unique_ptr<wallet::CWallet> m_wallet;
    fs::path m_path;
    int m_count{0};
};

inline std::string RecordKey(const std::string& name) { return Ser(name); }

template <typename T>
std::string RecordKey(const std::string& name, const T& id)
{
    return Ser(name, id);
}

} // namespace wallet_test

#endif // VORN_WALLET_TEST_WALLET_OBJECT_TEST_H
