// The settings file: reading arbitrary bytes as settings.json, writing the
// values back and resolving them as options.
#include <test/fuzz/fuzz.h>

#include <fs.h>
#include <util/settings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Writes the input to a file in a temporary directory and reads it as settings; a refusal must
// come with errors and ends the run. Accepted values must survive a write and a second read, and
// are then resolved by name. The directory is made on the first run and kept for later ones, so
// each run overwrites the input file of the one before.
static fs::path g_dir;

static void RemoveDir()
{
    // The error-code overload keeps a failed removal from throwing while the process exits.
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

/** A directory of this process's own, removed at exit. */
static const fs::path& WorkDir()
{
    if (g_dir.empty()) {
        std::string templ = fs::PathToString(fs::temp_directory_path() / "vorn_fuzz_settings_XXXXXX");
        // mkdtemp replaces the trailing X characters in place, so templ holds the real path only
        // after this call.
        FUZZ_ASSERT(mkdtemp(templ.data()));
        g_dir = fs::PathFromString(templ);
        std::atexit(RemoveDir);
    }
    return g_dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& dir = WorkDir();
    const fs::path in_path = dir / "settings.json";
    {
        // The inner scope closes the stream, and so flushes it, before the reader opens the same
        // path.
        std::ofstream file(in_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), size);
    }
    std::map<std::string, util::SettingsValue> values;
    std::vector<std::string> errors;
    if (!util::ReadSettingsJson(in_path, values, errors)) {
        FUZZ_ASSERT(!errors.empty());
        return 0;
    }
    FUZZ_ASSERT(errors.empty());

    // What was read is written and read back unchanged.
    const fs::path out_path = dir / "settings-out.json";
    FUZZ_ASSERT(util::WriteSettingsJson(out_path, values, errors));
    std::map<std::string, util::SettingsValue> again;
    FUZZ_ASSERT(util::ReadSettingsJson(out_path, again, errors));
    // Equal sizes, with every name found again below, mean that no setting was lost or added.
    FUZZ_ASSERT(again.size() == values.size());
    for (const auto& [name, value] : values) {
        FUZZ_ASSERT(again.count(name) && again.at(name).write() == value.write());
    }

    util::Settings settings;
    settings.rw_settings = values;
    for (const auto& entry : values) {
        (void)util::ResolveSetting(settings, "", entry.first, false, false);
        (void)util::ResolveSettingList(settings, "", entry.first, false);
    }
    return 0;
}
