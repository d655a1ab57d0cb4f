// Test helper: opens the chainstate database of a data directory, with its
// MWEB state, and flushes the states of test/util/coinsdb_states.h one at a
// time up to the last state given. Tests run it as a child process to kill
// it or let it end itself (-dbcrashratio) in the middle of a flush.
//
// Usage: coinsdb_flush_helper <datadir> <last state> [-option=value ...]
// Prints "ready <state>\n" once the database is open, naming the state it starts from.

#include <mw/node/CoinsView.h>
#include <mweb/mweb_db.h>
#include <init_options.h>
#include <sync.h>
#include <test/util/coinsdb_states.h>
#include <txdb.h>
#include <util/system.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    lockorder::SetEnabled(true); // as in the unit-test binaries
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <datadir> <last state> [-option=value ...]\n", argv[0]);
        return 2;
    }
    const fs::path datadir = fs::PathFromString(argv[1]);
    const uint32_t last_state = static_cast<uint32_t>(std::stoul(argv[2]));
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        g_option_manager.OverrideOption(arg.substr(0, eq), arg.substr(eq + 1));
    }

    try {
        CCoinsViewDB db(datadir / "chainstate", 8 << 20, /*in_memory=*/false, /*wipe=*/false);
        db.SetWriteOptions(ReadCoinsDBOptions(g_option_manager));
        auto wrapper = std::make_shared<MWEB::DBWrapper>(db.Store());
        db.SetMWEBView(mw::CoinsViewDB::Load(FilePath(datadir), nullptr, wrapper));

        // A flush cut short is redone from the state it started from.
        uint32_t state = coinsdb_states::StateOf(db.GetBestBlock());
        const std::vector<uint256> heads = db.HeadBlockHashes();
        if (state == 0 && heads.size() == 2) state = coinsdb_states::StateOf(heads[1]);
        std::printf("ready %u\n", state);
        std::fflush(stdout);

        for (uint32_t t = state + 1; t <= last_state; ++t) {
            CCoinsViewCache cache(&db);
            coinsdb_states::ApplyState(cache, t);
            if (!cache.FlushToBase()) return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "coinsdb_flush_helper: %s\n", e.what());
        return 3;
    }
    return 0;
}
