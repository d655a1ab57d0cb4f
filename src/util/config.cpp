// Reading of the configuration file and the files it includes.
#include <util/system.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <istream>
#include <utility>

// Works in two passes under cs_args: the text is split into name and value pairs, then each pair
// is looked up and stored. A syntax error thus leaves m_settings untouched, though section records
// already added stay; an error in the second pass also leaves the options before it stored. Values
// are appended, so those of a later file come after those of an earlier one.
bool ArgsManager::ReadConfigText(std::istream& stream, const std::string& filepath, std::string& error,
                                 bool ignore_invalid_keys)
{
    static const std::string pattern = " \t\r\n";

    LOCK(cs_args);
    std::vector<std::pair<std::string, std::string>> options;
    std::string line;
    // Under [test], port=1 is kept as test.port until the next header. The prefix is local to the
    // call, so a header does not carry over into an included file.
    std::string prefix;
    int linenr = 1;
    while (std::getline(stream, line)) {
        bool used_hash = false;
        // A # cuts the line wherever it stands, even inside a value.
        if (const size_t pos = line.find('#'); pos != std::string::npos) {
            line = line.substr(0, pos);
            used_hash = true;
        }
        const std::string str = TrimText(line, pattern);
        if (!str.empty()) {
            if (str.front() == '[' && str.back() == ']') {
                const std::string section = str.substr(1, str.size() - 2);
                m_config_sections.push_back(ConfigSectionRecord{section, filepath, linenr});
                prefix = section + '.';
            } else if (str.front() == '-') {
                error = strprintf("parse error on line %i: %s, options in configuration file must be specified without leading -",
                                  linenr, str);
                return false;
            } else if (const size_t pos = str.find('='); pos != std::string::npos) {
                const std::string name = prefix + TrimText(str.substr(0, pos), pattern);
                const std::string value = TrimText(str.substr(pos + 1), pattern);
                // Without this, rpcpassword=ab#cd would silently become ab. A real comment after
                // the password is refused as well, and the search also finds the name behind a
                // section prefix.
                if (used_hash && name.find("rpcpassword") != std::string::npos) {
                    error = strprintf("parse error on line %i, using # in rpcpassword can be ambiguous and should be avoided",
                                      linenr);
                    return false;
                }
                options.emplace_back(name, value);
                // Records a section written into the name itself. Under [test], regtest.port gives
                // test.regtest.port with its last dot at 12, past the prefix of length 5, so
                // test.regtest is recorded; plain port has its dot at 4 and adds nothing.
                if (const size_t dot = name.rfind('.'); dot != std::string::npos && prefix.length() <= dot) {
                    m_config_sections.push_back(ConfigSectionRecord{name.substr(0, dot), filepath, linenr});
                }
            } else {
                error = strprintf("parse error on line %i: %s", linenr, str);
                if (str.size() >= 2 && str.compare(0, 2, "no") == 0) {
                    error += strprintf(", if you intended to specify a negated option, use %s=1 instead", str);
                }
                return false;
            }
        }
        ++linenr;
    }

    for (const auto& option : options) {
        std::string section;
        std::string key = option.first;
        // section starts empty and key as the full name; the lookup and the store below use both
        // as this call leaves them.
        const util::SettingsValue value = DecodeOptionValue(section, key, option.second);
        const std::optional<unsigned int> flags = LookupOptionFlags("-" + key);
        if (flags) {
            if (value.isBool() && !(*flags & OPTION_NEGATABLE)) {
                error = strprintf("Negating of -%s is meaningless and therefore forbidden", key);
                return false;
            }
            m_settings.config_sections[section][key].push_back(value);
        } else if (ignore_invalid_keys) {
            LogFormatted("Ignoring unknown configuration value %s\n", option.first);
        } else {
            error = strprintf("Invalid configuration value %s", option.first);
            return false;
        }
    }
    return true;
}

// Appends to names, so calls for several sections build one list. count receives the number of all
// includeconf values in the section, skipped ones included, so that a later call can pass it as
// skip and see just what was added since. An absent section or key gives 0 and true.
bool ArgsManager::GatherIncludes(const std::string& section, size_t skip, std::vector<std::string>& names,
                                 size_t& count) const
{
    LOCK(cs_args);
    count = 0;
    const auto sec = m_settings.config_sections.find(section);
    if (sec == m_settings.config_sections.end()) return true;
    const auto values = sec->second.find("includeconf");
    if (values == sec->second.end()) return true;

    const std::vector<util::SettingsValue>& list = values->second;
    count = list.size();
    // With skip 2 and a list of 3, reading starts at index 2, or later if negated_count() is
    // higher.
    const size_t start = std::max(skip, util::SettingsSpan(list).negated_count());
    for (size_t i = start; i < list.size(); ++i) {
        // A double negative (noincludeconf=0) leaves a boolean that names no file.
        if (!list[i].isStr()) return false;
        names.push_back(list[i].get_str());
    }
    return true;
}

// Reads the main file, then the files it includes, one level deep. Results of an earlier call are
// dropped first, so it can be called again; after a failure, what was read so far stays in the
// settings.
bool ArgsManager::ReadConfigFiles(std::string& error, bool ignore_invalid_keys)
{
    {
        LOCK(cs_args);
        m_settings.config_sections.clear();
        m_config_sections.clear();
    }

    static const char* const BAD_INCLUDE =
        "Invalid includeconf value: a double-negative noincludeconf names no configuration file";

    const std::string confPath = ReadStringOption("-conf", VORN_CONF_FILENAME);
    fsbridge::ifstream stream(ConfigFilePath(confPath));

    // A main file that cannot be opened is not an error: its options and includes are just
    // skipped.
    if (stream.good()) {
        if (!ReadConfigText(stream, confPath, error, ignore_invalid_keys)) return false;

        bool use_conf_file;
        {
            LOCK(cs_args);
            const auto it = m_settings.command_line_values.find("includeconf");
            use_conf_file = it == m_settings.command_line_values.end();
            // The command line can only hold a negation here; anything else was refused while parsing.
            if (!use_conf_file && !util::SettingsSpan(it->second).last_negated()) {
                error = "-includeconf cannot be used from commandline";
                return false;
            }
        }
        // A negated includeconf on the command line turns off the includes of the main file.
        if (use_conf_file) {
            // Taken before the includes are read, because one of them may select another chain.
            const std::string chain_id = SelectedChainName();
            std::vector<std::string> conf_file_names;
            size_t chain_includes = 0;
            size_t default_includes = 0;
            // Files named in the chain's section are read before those of the default section. The
            // two counts mark where the main file's values end.
            if (!GatherIncludes(chain_id, 0, conf_file_names, chain_includes) ||
                !GatherIncludes("", 0, conf_file_names, default_includes)) {
                error = BAD_INCLUDE;
                return false;
            }

            for (const std::string& conf_file_name : conf_file_names) {
                fsbridge::ifstream conf_file_stream(ConfigFilePath(conf_file_name));
                if (!conf_file_stream.good()) {
                    error = "Failed to include configuration file " + conf_file_name;
                    return false;
                }
                if (!ReadConfigText(conf_file_stream, conf_file_name, error, ignore_invalid_keys)) return false;
                LogFormatted("Included configuration file %s\n", conf_file_name);
            }

            // Included files may not include further files: report what they asked for.
            conf_file_names.clear();
            size_t unused;
            // Skipping the main file's counts leaves the values that included files added.
            bool ok = GatherIncludes(chain_id, chain_includes, conf_file_names, unused) &&
                      GatherIncludes("", default_includes, conf_file_names, unused);
            const std::string chain_id_final = SelectedChainName();
            if (ok && chain_id_final != chain_id) {
                // The includeconf values of a newly selected chain have not been looked at yet, so
                // its list is read from the start.
                ok = GatherIncludes(chain_id_final, 0, conf_file_names, unused);
            }
            if (!ok) {
                error = BAD_INCLUDE;
                return false;
            }
            for (const std::string& conf_file_name : conf_file_names) {
                tfm::format(std::cerr, "warning: -includeconf cannot be used from included files; ignoring -includeconf=%s\n",
                            conf_file_name);
            }
        }
    }

    // A -datadir set by the files takes effect from here on.
    ClearDataDirectoryCache();
    // Reached with or without a configuration file, so an unusable data directory is reported in
    // both cases.
    if (const std::string problem = DataDirOptionProblem(); !problem.empty()) {
        error = strprintf("specified data directory \"%s\" %s.", ReadStringOption("-datadir", ""), problem);
        return false;
    }
    return true;
}
