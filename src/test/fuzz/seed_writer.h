// Seed corpora written from the project's own serializations. Run a target
// with VORN_FUZZ_WRITE_SEEDS=<dir> and it writes its seeds there, then exits:
//
//     VORN_FUZZ_WRITE_SEEDS=src/test/fuzz/corpus/asmap build-fuzz/src/test/fuzz/fuzz_asmap
#ifndef VORN_TEST_FUZZ_SEED_WRITER_H
#define VORN_TEST_FUZZ_SEED_WRITER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using FuzzSeeds = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

inline std::vector<uint8_t> SeedBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

/** On the first call with VORN_FUZZ_WRITE_SEEDS set: writes what make returns, one file per seed, and exits. */
inline void WriteSeedsIfAsked(const std::function<FuzzSeeds()>& make)
{
    static bool checked = false;
    if (checked) return;
    checked = true;
    const char* dir = std::getenv("VORN_FUZZ_WRITE_SEEDS");
    if (!dir || !*dir) return;
    for (const auto& [name, bytes] : make()) {
        std::ofstream out(std::string(dir) + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s\n", name.c_str());
            std::_Exit(1);
        }
    }
    std::_Exit(0); // past libFuzzer's exit hook, which would report the exit as a crash
}

#endif // VORN_TEST_FUZZ_SEED_WRITER_H
