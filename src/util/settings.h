// Settings store beneath the option manager: merging values from the
// forced, command-line, settings-file and configuration-file sources, and
// reading and writing the settings file.
// Layout of settings.json: doc/files.md.
#ifndef VORN_UTIL_SETTINGS_H
#define VORN_UTIL_SETTINGS_H

#include <fs.h>

#include <univalue.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace util {

using SettingsValue = UniValue;

struct Settings {
    //! Values the program sets itself; they override every other source.
    std::map<std::string, SettingsValue> forced_values;
    //! Command-line values, in the order given.
    std::map<std::string, std::vector<SettingsValue>> command_line_values;
    //! Contents of the settings file.
    std::map<std::string, SettingsValue> rw_settings;
    //! Configuration-file values by section ("" is the top section), in file order.
    std::map<std::string, std::map<std::string, std::vector<SettingsValue>>> config_sections;
};

/** Read-only view of the values of one option from one source. */
struct SettingsSpan {
    SettingsSpan() = default;
    explicit SettingsSpan(const SettingsValue& value) noexcept : SettingsSpan(&value, 1) {}
    explicit SettingsSpan(const SettingsValue* data, size_t size) noexcept : data(data), size(size) {}
    explicit SettingsSpan(const std::vector<SettingsValue>& vec) noexcept;

    //! Position just after the last negation, 0 when there is none.
    size_t negated_count() const;
    //! First value after the last negation.
    const SettingsValue* begin() const;
    //! Past the last value.
    const SettingsValue* end() const;
    //! True when the span is non-empty and its last value is a negation.
    bool last_negated() const;
    //! True when the span holds no value or ends in a negation.
    bool empty() const;

    const SettingsValue* data = nullptr;
    size_t size = 0;
};

/** Effective value of an option: null when no source decides, false when the deciding source negates it. */
SettingsValue ResolveSetting(const Settings& settings, const std::string& section, const std::string& name,
                             bool skip_default_section, bool for_chain_name);

/** Effective list of values of an option that may be given several times. */
std::vector<SettingsValue> ResolveSettingList(const Settings& settings, const std::string& section,
                                              const std::string& name, bool skip_default_section);

/** True when only the configuration file's top section sets the option. */
bool SetOnlyInDefaultSection(const Settings& settings, const std::string& section, const std::string& name);

/** Reads the settings file; a missing file is no error. */
bool ReadSettingsJson(const fs::path& path, std::map<std::string, SettingsValue>& values,
                      std::vector<std::string>& errors);

/**
 * Replaces the settings file at path crash-safely (WriteFileAtomically): the
 * text goes into temp_path (path + ".tmp" when empty), which is synced and
 * renamed over path, and the directory is synced. On failure one text is
 * appended to errors and false returned; before the rename the old file stays.
 */
bool WriteSettingsJson(const fs::path& path, const std::map<std::string, SettingsValue>& values,
                       std::vector<std::string>& errors, const fs::path& temp_path = {});

} // namespace util

#endif // VORN_UTIL_SETTINGS_H
