/*
 * Merges the values one option has in several sources and loads or saves the settings file. Each
 * resolver runs MergeSettings with a callback that sees the sources from highest to lowest
 * precedence and keeps its progress in captured locals, so what earlier spans did settles how
 * later ones are treated. The spans point into the Settings object and own nothing. The file
 * functions stand apart from the merge and convert between a JSON object and a map of the same
 * type as rw_settings.
 */
#include <util/settings.h>

#include <span.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>

#include <fstream>
#include <iterator>

namespace util {
namespace {

enum class Source {
    FORCED,
    COMMAND_LINE,
    RW_SETTINGS,
    CONFIG_FILE_NETWORK_SECTION,
    CONFIG_FILE_DEFAULT_SECTION,
};

//! Calls fn(source, span) for every source that has an entry for the name, in merge order.
template <typename Fn>
void MergeSettings(const Settings& settings, const std::string& section, const std::string& name, Fn&& fn)
{
    if (auto it = settings.forced_values.find(name); it != settings.forced_values.end()) {
        fn(SettingsSpan(it->second), Source::FORCED);
    }
    if (auto it = settings.command_line_values.find(name); it != settings.command_line_values.end()) {
        fn(SettingsSpan(it->second), Source::COMMAND_LINE);
    }
    if (auto it = settings.rw_settings.find(name); it != settings.rw_settings.end()) {
        fn(SettingsSpan(it->second), Source::RW_SETTINGS);
    }
    // An empty section name would find the same "" entry as the block below and report its values
    // twice, first as a network section.
    if (!section.empty()) {
        if (auto sec = settings.config_sections.find(section); sec != settings.config_sections.end()) {
            if (auto it = sec->second.find(name); it != sec->second.end()) {
                fn(SettingsSpan(it->second), Source::CONFIG_FILE_NETWORK_SECTION);
            }
        }
    }
    if (auto sec = settings.config_sections.find(""); sec != settings.config_sections.end()) {
        if (auto it = sec->second.find(name); it != sec->second.end()) {
            fn(SettingsSpan(it->second), Source::CONFIG_FILE_DEFAULT_SECTION);
        }
    }
}

} // namespace

SettingsSpan::SettingsSpan(const std::vector<SettingsValue>& vec) noexcept
    : SettingsSpan(vec.data(), vec.size()) {}

// Searches from the back for a boolean false. For [a, false, b] it stops at i = 2, so begin()
// points at b; for [a, false] the result equals size, so begin() meets end() and a loop over the
// span does nothing.
size_t SettingsSpan::negated_count() const
{
    for (size_t i = size; i > 0; --i) {
        if (data[i - 1].isFalse()) return i;
    }
    return 0;
}

const SettingsValue* SettingsSpan::begin() const { return data + negated_count(); }
const SettingsValue* SettingsSpan::end() const { return data + size; }
bool SettingsSpan::last_negated() const { return size > 0 && data[size - 1].isFalse(); }
bool SettingsSpan::empty() const { return size == 0 || last_negated(); }

SettingsValue ResolveSetting(const Settings& settings, const std::string& section, const std::string& name,
                             bool skip_default_section, bool for_chain_name)
{
    SettingsValue result;
    bool done = false;
    MergeSettings(settings, section, name, [&](SettingsSpan span, Source source) {
        if (done) return;
        // Only values of the top section are skipped: a list there that ends in a negation goes on
        // and, unless for_chain_name is set, makes the result false.
        if (skip_default_section && source == Source::CONFIG_FILE_DEFAULT_SECTION && !span.last_negated()) {
            return;
        }
        if (for_chain_name) {
            // For the chain name a negated source counts as silent, so a lower source can still
            // supply the value. The last value wins here, in configuration sections too.
            if (span.empty()) return;
            result = span.data[span.size - 1];
            done = true;
            return;
        }
        if (span.last_negated()) {
            result = SettingsValue(false);
            done = true;
            return;
        }
        if (span.size == 0) return;
        done = true;
        // With [1, false, 2, 3] a configuration section yields 2, the first value after the
        // negation, and the other sources yield 3. The checks above ensure that begin() is not
        // end() here.
        const bool first_wins = source == Source::CONFIG_FILE_NETWORK_SECTION ||
                                source == Source::CONFIG_FILE_DEFAULT_SECTION;
        result = first_wins ? *span.begin() : span.data[span.size - 1];
    });
    return result;
}

std::vector<SettingsValue> ResolveSettingList(const Settings& settings, const std::string& section,
                                              const std::string& name, bool skip_default_section)
{
    std::vector<SettingsValue> result;
    bool done = false;
    bool negated_while_empty = false;
    MergeSettings(settings, section, name, [&](SettingsSpan span, Source source) {
        if (skip_default_section && source == Source::CONFIG_FILE_DEFAULT_SECTION) return;
        const bool config = source == Source::CONFIG_FILE_NETWORK_SECTION ||
                            source == Source::CONFIG_FILE_DEFAULT_SECTION;
        // A negation shuts out the sources after it, but configuration values still join the list
        // unless a higher source ended in a negation while the list was empty. Command line
        // [false, a], settings file b and configuration c give [a, c]; command line [false] drops
        // both b and c.
        const bool revive = config && !negated_while_empty;
        if (!done || revive) {
            for (const SettingsValue* v = span.begin(); v != span.end(); ++v) {
                // Arrays are flattened by one level, so a settings-file entry ["a", "b"] counts as
                // two values.
                if (v->isArray()) {
                    result.insert(result.end(), v->getValues().begin(), v->getValues().end());
                } else {
                    result.push_back(*v);
                }
            }
        }
        if (span.negated_count() > 0 || source == Source::FORCED) done = true;
        if (span.last_negated() && result.empty()) negated_while_empty = true;
    });
    return result;
}

bool SetOnlyInDefaultSection(const Settings& settings, const std::string& section, const std::string& name)
{
    bool has_default_section_setting = false;
    bool has_other_setting = false;
    MergeSettings(settings, section, name, [&](SettingsSpan span, Source source) {
        // A source ending in a negation counts as not setting the option, so a negated command
        // line plus a value in the top section still gives true.
        if (span.empty()) return;
        if (source == Source::CONFIG_FILE_DEFAULT_SECTION) {
            has_default_section_setting = true;
        } else {
            has_other_setting = true;
        }
    });
    return has_default_section_setting && !has_other_setting;
}

bool ReadSettingsJson(const fs::path& path, std::map<std::string, SettingsValue>& values,
                      std::vector<std::string>& errors)
{
    values.clear();
    errors.clear();

    fsbridge::ifstream file(path);
    if (!file.is_open()) return true; // a missing file holds no settings

    SettingsValue in;
    if (!in.read(std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()})) {
        errors.emplace_back(strprintf("Unable to parse settings file %s", fs::PathToString(path)));
        return false;
    }
    if (file.bad()) {
        errors.emplace_back(strprintf("Failed reading settings file %s", fs::PathToString(path)));
        return false;
    }
    file.close();

    if (!in.isObject()) {
        errors.emplace_back(strprintf("Found non-object value %s in settings file %s", in.write(),
                                      fs::PathToString(path)));
        return false;
    }

    const std::vector<std::string>& in_keys = in.getKeys();
    const std::vector<SettingsValue>& in_values = in.getValues();
    for (size_t i = 0; i < in_keys.size(); ++i) {
        // emplace keeps the first value: {"a": 1, "a": 2} stores 1 and adds an error. The loop
        // goes on to report further repeats, and values stays filled although the result is false.
        auto inserted = values.emplace(in_keys[i], in_values[i]);
        if (!inserted.second) {
            errors.emplace_back(strprintf("Found duplicate key %s in settings file %s", in_keys[i],
                                          fs::PathToString(path)));
        }
    }
    return errors.empty();
}

bool WriteSettingsJson(const fs::path& path, const std::map<std::string, SettingsValue>& values,
                       std::vector<std::string>& errors, const fs::path& temp_path)
{
    SettingsValue out(SettingsValue::VOBJ);
    // The map iterates in key order without repeats, so equal settings give equal text and
    // __pushKV needs no duplicate check.
    for (const auto& value : values) {
        out.__pushKV(value.first, value.second);
    }
    const std::string text = out.write(/*prettyIndent=*/1, /*indentLevel=*/4) + "\n";

    fs::path temp = temp_path;
    // The default temporary file sits beside path, settings.json.tmp for settings.json, so the
    // rename stays within one directory.
    if (temp.empty()) temp = fs::PathFromString(fs::PathToString(path) + ".tmp");
    const AtomicWriteResult result = WriteFileAtomically(path, MakeUCharSpan(text), temp);
    switch (result.failed_step) {
    case AtomicWriteStep::NONE:
        return true;
    case AtomicWriteStep::CREATE:
        errors.emplace_back(strprintf("Error: Unable to open settings file %s for writing", fs::PathToString(temp)));
        break;
    case AtomicWriteStep::WRITE:
    case AtomicWriteStep::SYNC:
        errors.emplace_back(strprintf("Error: Unable to write settings file %s", fs::PathToString(temp)));
        break;
    // When the directory sync is what failed, the rename has already been done, so a false result
    // does not prove that the old contents are still in place.
    case AtomicWriteStep::RENAME:
    case AtomicWriteStep::SYNC_DIRECTORY:
        errors.emplace_back(strprintf("Failed renaming settings file %s to %s\n", fs::PathToString(temp),
                                      fs::PathToString(path)));
        break;
    }
    return false;
}

} // namespace util
