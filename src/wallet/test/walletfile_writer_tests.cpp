// The functional tests' wallet-file writer (test/functional/framework/walletfile.py)
// writes files of both kinds from scratch; the wallet's own loader must read
// them and own the one key they hold, with its private key intact.
#include <wallet/test/wallet_test_util.h>

#include <key.h>
#include <script/standard.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace wallet;
using namespace wallet_test;

namespace {

// Each test runs once per database kind. GetParam() chooses both the Python write method and the
// kind expected from the loader.
class WalletFileWriter : public WalletDbKindTest
{
protected:
    /** Runs the writer for a key whose secret bytes all equal fill; returns its output. */
    CommandResult Write(const fs::path& dir, unsigned char fill, const std::string& extra = "")
    {
        // The script takes the import directory, the output directory, the fill byte and the kind
        // as argv[1] to argv[4]. The extra lines run after the key and its name are added but
        // before the write, so they can alter f.records and the change reaches the file.
        const std::string script =
            "import sys; sys.path.insert(0, sys.argv[1])\n"
            "from framework.keys import Key\n"
            "from framework.walletfile import WalletFile\n"
            "k = Key(int.from_bytes(bytes([int(sys.argv[3])]) * 32, 'big'))\n"
            "f = WalletFile()\n"
            "f.add_key(k, created=1600000000)\n"
            "f.add_name(k.address, 'known')\n" +
            extra +
            "getattr(f, 'write_' + sys.argv[4])(sys.argv[2])\n";
        const fs::path py = Dir() / "write.py";
        std::FILE* out = std::fopen(fs::PathToString(py).c_str(), "w");
        std::fputs(script.c_str(), out);
        // Closing flushes the buffered text, which has to be on disk before Python opens the
        // script.
        std::fclose(out);
        // The fill goes over in decimal: 0x11 is passed as "17", and int(sys.argv[3]) turns it
        // back into the same byte.
        return RunCommand("python3 " + Quote(py) + " " + Quote(fs::PathFromString(VORN_SOURCE_DIR) / "test" / "functional") +
                          " " + Quote(dir) + " " + std::to_string(fill) + " " + (GetParam() == DatabaseKind::SQLite ? "sqlite" : "bdb"));
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, WalletFileWriter, ::testing::Values(DatabaseKind::SQLite, DatabaseKind::BerkeleyDB), KindName);

TEST_P(WalletFileWriter, LoaderOwnsTheWrittenKey)
{
    const fs::path dir = Dir() / "written";
    const CommandResult written = Write(dir, 0x11);
    ASSERT_EQ(written.exit_code, 0) << written.output;

    DatabaseOpenStatus status;
    bilingual_str error;
    // The loader isn't told which kind was written, so the KindName check below shows that it
    // found out from the files.
    auto db = LoadDatabase(dir, status, error);
    ASSERT_TRUE(db) << error.original;
    EXPECT_EQ(db->KindName(), GetParam() == DatabaseKind::SQLite ? "sqlite" : "bdb");
    CWallet w(nullptr, "w", std::move(db));
    // Starts as true so that the check for false proves LoadWallet set it.
    bool first_run = true;
    ASSERT_EQ(w.LoadWallet(first_run), DBErrors::Loaded);
    EXPECT_FALSE(first_run);

    // Has to be built from the same fill as the one given to Write, or the lookups below would
    // search for a different key.
    const CKey key = KeyFromFill(0x11);
    const CPubKey pub = key.GetPubKey();
    LOCK(w.m_wallet_mutex);
    LegacyScriptPubKeyMan* spkm = w.FindLegacyScriptPubKeyMan();
    ASSERT_TRUE(spkm);
    CKey loaded;
    ASSERT_TRUE(spkm->LookupKey(pub.GetID(), loaded));
    EXPECT_TRUE(loaded == key);
    // One stored key must make both its witness and its legacy destination spendable.
    for (const CTxDestination& dest : {CTxDestination(WitnessV0KeyHash(pub)), CTxDestination(PKHash(pub))}) {
        EXPECT_EQ(w.OwnershipOfDestination(dest), OWN_SPENDABLE);
    }
    // The script names k.address, and the label is looked up here under the witness key hash, so
    // both must denote the same destination.
    const AddressBookEntry* entry = w.LookupAddressBook(WitnessV0KeyHash(pub));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->label, "known");
    EXPECT_EQ(w.m_wallet_version, 60000);
    // Another key is not owned.
    EXPECT_EQ(w.OwnershipOfDestination(WitnessV0KeyHash(KeyFromFill(0x12).GetPubKey())), OWN_NONE);
}

TEST_P(WalletFileWriter, DamagedKeyRecordFailsTheLoad)
{
    // A flipped byte in the stored private key no longer matches its checksum.
    const fs::path dir = Dir() / "damaged";
    // The leading \x03 is the length of the text "key" that follows. If no record matched, next()
    // would raise and the script's exit code would stop the test below. The XOR changes a single
    // bit of byte 20.
    const CommandResult written = Write(dir, 0x11,
                                        "kk = next(x for x in f.records if x.startswith(b'\\x03key'))\n"
                                        "v = bytearray(f.records[kk]); v[20] ^= 1; f.records[kk] = bytes(v)\n");
    ASSERT_EQ(written.exit_code, 0) << written.output;
    DatabaseOpenStatus status;
    bilingual_str error;
    auto db = LoadDatabase(dir, status, error);
    // The database itself still opens; the damage shows only when LoadWallet reads the records.
    ASSERT_TRUE(db) << error.original;
    CWallet w(nullptr, "w", std::move(db));
    bool first_run = true;
    EXPECT_EQ(w.LoadWallet(first_run), DBErrors::Corrupted);
}
