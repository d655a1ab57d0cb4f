// Test helper: starts a node's chain in a data directory the way start-up
// does and then imports blocks, until it is killed or done.
//
// Usage: chain_crash_helper <datadir> import <file> [-option=value ...]
//        chain_crash_helper <datadir> reindex [-option=value ...]
// "import" loads the stored chain and imports the file (-loadblock);
// "reindex" rebuilds the block index and the coins from the blk files.
// The coins tip cache is kept small (-maxmempool=0), so that activation
// flushes often. -par=N (N > 1) runs N - 1 script-check workers beside the
// connecting thread, which then prepares each next block while the workers
// check the scripts of the one it connects. Prints "ready\n" once the chain is loaded and "done\n" at
// the end.

#include <checkqueue.h>
#include <init_options.h>
#include <sync.h>
#include <test/util/script_workers.h>
#include <test/util/chain_load.h>
#include <util/system.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    lockorder::SetEnabled(true); // as in the unit-test binaries
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <datadir> import <file> | reindex [-option=value ...]\n", argv[0]);
        return 2;
    }
    try {
        const std::string mode = argv[2];
        std::vector<fs::path> files;
        int first_option = 3;
        if (mode == "import") {
            if (argc < 4) return 2;
            files.push_back(fs::PathFromString(argv[3]));
            first_option = 4;
        } else if (mode != "reindex") {
            return 2;
        }
        chain_load::StartupChain node(fs::PathFromString(argv[1]));
        EditChainOptions([](ChainstateManagerOptions& o) { o.max_mempool_bytes = 0; });
        for (int i = first_option; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            if (eq == std::string::npos) return 2;
            g_option_manager.OverrideOption(arg.substr(0, eq), arg.substr(eq + 1));
        }
        EditChainOptions([](ChainstateManagerOptions& o) { o.coins_db = ReadCoinsDBOptions(g_option_manager); });
        chain_load::LoadOptions options;
        options.reindex = mode == "reindex";
        options.coins_tip_cache = size_t{256} << 10;
        const std::string error = node.Load(options);
        if (!error.empty()) {
            std::fprintf(stderr, "chain_crash_helper: %s\n", error.c_str());
            return 3;
        }
        const int64_t par = g_option_manager.ReadIntOption("-par", 1);
        if (par > 1) StartChainScriptWorkers(static_cast<int>(par - 1));
        std::printf("ready\n");
        std::fflush(stdout);
        node.Import(files);
        if (par > 1) StopChainScriptWorkers();
        node.Unload();
        std::printf("done\n");
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chain_crash_helper: %s\n", e.what());
        return 3;
    }
}
