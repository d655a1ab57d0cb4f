/*
 * Checks how option values from several sources are resolved, and how the settings file is read,
 * checked and replaced on disk. The resolution tests fill a Sources, turn it into a Settings with
 * Build, and compare the resolved value or list with a table by its JSON text. The file tests
 * share a fixture with a temporary directory and the values and errors that the read and write
 * calls fill. Write failures and power cuts are produced by installing a replacement set of file
 * operations for the length of a scope. The crash test repeats one write with the cut placed one
 * step later each time, until the write completes.
 */
#include <util/settings.h>

#include <test/util/fault_fileops.h>
#include <test/util/files.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using util::Settings;
using util::SettingsValue;

namespace {

// A plain false is what SettingsSpan and the resolvers treat as a negation: it cancels the values
// before it in the same source.
const SettingsValue NEG{false};

SettingsValue S(const std::string& s) { return SettingsValue(s); }

// Joins the JSON text of the values, so two lists compare as one string and a failure prints both
// in full. Strings keep their quotes, and an empty list gives an empty string.
std::string Show(const std::vector<SettingsValue>& list)
{
    std::string out;
    for (const SettingsValue& v : list) out += v.write() + " ";
    return out;
}

//! One option's values in each source; an empty vector means the source has no entry.
struct Sources {
    // Build takes only the last element of forced and rw, because a Settings holds a single value
    // per option there.
    std::vector<SettingsValue> forced;       // at most one value
    std::vector<SettingsValue> command_line;
    std::vector<SettingsValue> rw;           // at most one value
    std::vector<SettingsValue> network;
    std::vector<SettingsValue> top;

    // An empty vector must create no map entry at all, so that "not set" is tested rather than
    // "set to an empty list". The network values go under the section "test", so they are seen
    // only by callers that pass that name; the top section has the empty name.
    Settings Build() const
    {
        Settings s;
        if (!forced.empty()) s.forced_values["opt"] = forced.back();
        if (!command_line.empty()) s.command_line_values["opt"] = command_line;
        if (!rw.empty()) s.rw_settings["opt"] = rw.back();
        if (!network.empty()) s.config_sections["test"]["opt"] = network;
        if (!top.empty()) s.config_sections[""]["opt"] = top;
        return s;
    }
};

TEST(SettingsSpanTest, NegationPositions)
{
    const std::vector<SettingsValue> values{S("a"), NEG, S("b"), S("c")};
    const util::SettingsSpan span{values};
    // The count is how many leading values are dropped, not how many negations there are: the last
    // negation is at index 1, so 2 values go and "b" at index 2 comes first.
    EXPECT_EQ(span.negated_count(), 2U);
    // Comparing addresses shows that the span points into the vector, which therefore has to
    // outlive it.
    EXPECT_EQ(span.begin(), values.data() + 2);
    EXPECT_EQ(span.end(), values.data() + 4);
    EXPECT_FALSE(span.last_negated());
    EXPECT_FALSE(span.empty());

    const std::vector<SettingsValue> ends_negated{S("a"), NEG};
    // With the negation last, nothing survives it: the span is empty, yet last_negated still tells
    // this apart from a source that was never set.
    EXPECT_TRUE(util::SettingsSpan{ends_negated}.last_negated());
    EXPECT_TRUE(util::SettingsSpan{ends_negated}.empty());
    EXPECT_TRUE(util::SettingsSpan{}.empty());
    EXPECT_EQ(util::SettingsSpan{}.negated_count(), 0U);
}

TEST(ResolveSettingTest, PrecedenceTable)
{
    struct Case {
        const char* what;
        Sources sources;
        bool skip_default_section;
        SettingsValue expected;
    };
    // Two opposite rules meet here: the last command-line value wins, but the first surviving
    // value of a configuration section does. A negation is also a result of its own: "1" then NEG
    // on the command line gives false, and the lower sources are not consulted.
    const Case cases[] = {
        {"forced beats everything", {{S("f")}, {S("c")}, {S("r")}, {S("n")}, {S("t")}}, false, S("f")},
        {"command line: last wins", {{}, {S("1"), S("2")}, {S("r")}, {}, {}}, false, S("2")},
        {"command line ending in a negation", {{}, {S("1"), NEG}, {S("r")}, {S("n")}, {S("t")}}, false, NEG},
        {"negation then value on the command line", {{}, {NEG, S("3")}, {}, {}, {}}, false, S("3")},
        {"settings file beats configuration", {{}, {}, {S("r")}, {S("n")}, {S("t")}}, false, S("r")},
        {"chain section beats top section", {{}, {}, {}, {S("n")}, {S("t")}}, false, S("n")},
        {"configuration section: first wins", {{}, {}, {}, {S("1"), S("2")}, {}}, false, S("1")},
        {"first after the last negation", {{}, {}, {}, {S("a"), NEG, S("b")}, {}}, false, S("b")},
        {"top section: first wins", {{}, {}, {}, {}, {S("1"), S("2")}}, false, S("1")},
        {"network-only option skips the top section", {{}, {}, {}, {}, {S("t")}}, true, SettingsValue()},
        {"a negation in the top section still applies", {{}, {}, {}, {}, {NEG}}, true, NEG},
        {"network-only option still reads the chain section", {{}, {}, {}, {S("n")}, {S("t")}}, true, S("n")},
        {"nothing set", {}, false, SettingsValue()},
    };
    for (const Case& c : cases) {
        const Settings settings = c.sources.Build();
        // The section name has to match the one Build uses. The final argument stays false here;
        // ChainNameLookupSkipsNegations covers true.
        const SettingsValue result = util::ResolveSetting(settings, "test", "opt", c.skip_default_section, false);
        // Comparing the written JSON lets null, false and strings share one check, and the
        // description names the failing row.
        EXPECT_EQ(result.write(), c.expected.write()) << c.what;
    }
}

// With the final argument true, a source ending in a negation is passed over instead of giving
// false as in the table above.
TEST(ResolveSettingTest, ChainNameLookupSkipsNegations)
{
    Sources src;
    src.command_line = {NEG};
    src.top = {S("1")};
    // The expected text has inner quotes because write() gives the JSON form of the string.
    EXPECT_EQ(util::ResolveSetting(src.Build(), "", "opt", false, true).write(), "\"1\"");

    src.command_line = {S("a"), S("b")};
    // The top section still holds "1", so this also shows that the command line keeps its
    // precedence and its last-wins rule.
    EXPECT_EQ(util::ResolveSetting(src.Build(), "", "opt", false, true).write(), "\"b\"");

    src.command_line = {NEG};
    // The negation cancels "x", so both sources are left without a value and the result is null,
    // not false.
    src.top = {S("x"), NEG};
    EXPECT_TRUE(util::ResolveSetting(src.Build(), "", "opt", false, true).isNull());
}

TEST(ResolveSettingTest, SectionOnlyUsedWhenNamed)
{
    Sources src;
    src.network = {S("n")};
    // Neither an empty section name nor a different one reaches values stored under "test".
    EXPECT_TRUE(util::ResolveSetting(src.Build(), "", "opt", false, false).isNull());
    EXPECT_TRUE(util::ResolveSetting(src.Build(), "main", "opt", false, false).isNull());
}

TEST(ResolveSettingListTest, Table)
{
    struct Case {
        const char* what;
        Sources sources;
        bool skip_default_section;
        std::vector<SettingsValue> expected;
    };
    // Results run in the order command line, settings file, chain section, top section. A negation
    // followed by a value only cuts its own source and the settings file: "a", NEG, "b" still lets
    // "c" from the configuration through. A source that ends in a negation also stops everything
    // after it, so a lone NEG gives an empty list.
    const Case cases[] = {
        {"all sources accumulate", {{}, {S("a")}, {S("s")}, {S("n")}, {S("t")}}, false, {S("a"), S("s"), S("n"), S("t")}},
        {"negation drops earlier values of its source", {{}, {S("a"), NEG, S("b")}, {}, {S("c")}, {}}, false, {S("b"), S("c")}},
        {"lone negation leaves the list empty", {{}, {NEG}, {}, {S("c")}, {S("t")}}, false, {}},
        {"forced value stops the settings file", {{S("x")}, {}, {S("s")}, {}, {S("y")}}, false, {S("x"), S("y")}},
        {"command line and settings file", {{}, {S("a")}, {S("s")}, {}, {}}, false, {S("a"), S("s")}},
        {"negation stops the settings file", {{}, {S("a"), NEG, S("b")}, {S("s")}, {}, {}}, false, {S("b")}},
        {"skip the top section entirely", {{}, {}, {}, {S("n")}, {NEG, S("t")}}, true, {S("n")}},
        {"configuration sections", {{}, {}, {}, {S("n1"), S("n2")}, {S("t1"), NEG, S("t2")}}, false, {S("n1"), S("n2"), S("t2")}},
    };
    for (const Case& c : cases) {
        const std::vector<SettingsValue> result =
            util::ResolveSettingList(c.sources.Build(), "test", "opt", c.skip_default_section);
        EXPECT_EQ(Show(result), Show(c.expected)) << c.what;
    }
}

// An array value is flattened: its elements are appended one by one, so the result is two strings
// and not one nested array.
TEST(ResolveSettingListTest, ArrayValuesContributeElements)
{
    Settings settings;
    SettingsValue arr(SettingsValue::VARR);
    arr.push_back(S("p"));
    arr.push_back(S("q"));
    settings.rw_settings["opt"] = arr;
    EXPECT_EQ(Show(util::ResolveSettingList(settings, "", "opt", false)), Show({S("p"), S("q")}));
}

TEST(SetOnlyInDefaultSectionTest, Table)
{
    struct Case {
        Sources sources;
        bool expected;
    };
    // The answer depends on surviving values, not on entries. A top section of "t" then NEG has
    // nothing left and gives false, while a lone NEG on the command line leaves the top section as
    // the only source with a value.
    const Case cases[] = {
        {{{}, {}, {}, {}, {S("t")}}, true},
        {{{}, {}, {}, {}, {S("t"), NEG}}, false},
        {{{}, {}, {}, {S("n")}, {S("t")}}, false},
        {{{}, {S("c")}, {}, {}, {S("t")}}, false},
        {{{}, {NEG}, {}, {}, {S("t")}}, true}, // an empty span elsewhere doesn't count
        {{}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(util::SetOnlyInDefaultSection(cases[i].sources.Build(), "test", "opt"), cases[i].expected) << i;
    }
}

class SettingsFileTest : public ::testing::Test
{
protected:
    // Must stay declared before path, whose initializer calls dir.path(); members are initialized
    // in declaration order.
    TempDir dir;
    fs::path path = dir.path() / "settings.json";
    std::map<std::string, SettingsValue> values;
    std::vector<std::string> errors;
};

TEST_F(SettingsFileTest, ReadCases)
{
    const std::string p = fs::PathToString(path);
    struct Case {
        const char* content; // nullptr: no file
        bool ok;
        std::vector<std::string> errors;
        size_t count;
    };
    // A missing file counts as success with no values, but an empty one is a parse error. For
    // three "a" keys the first is stored and each of the other two adds an error, hence two
    // messages and a count of 1.
    const Case cases[] = {
        {nullptr, true, {}, 0},
        {"", false, {"Unable to parse settings file " + p}, 0},
        {"{", false, {"Unable to parse settings file " + p}, 0},
        {"[]", false, {"Found non-object value [] in settings file " + p}, 0},
        {"{\"a\": 1, \"b\": [\"x\"]}", true, {}, 2},
        {"{\"a\": 1, \"a\": 2, \"a\": 3}", false,
         {"Found duplicate key a in settings file " + p, "Found duplicate key a in settings file " + p}, 1},
    };
    for (const Case& c : cases) {
        // Clears the previous row's file; otherwise the nullptr row would read whatever was there.
        fs::remove(path);
        if (c.content) WriteFile(path, c.content);
        // Leftovers planted in both outputs show that a read starts by clearing them, on success
        // and on failure alike.
        values["stale"] = S("x");
        errors.push_back("stale");
        EXPECT_EQ(util::ReadSettingsJson(path, values, errors), c.ok) << (c.content ? c.content : "(none)");
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(values.size(), c.count);
    }
    // Relies on the duplicate-key row being the last one, since values still holds what that row
    // read.
    EXPECT_EQ(values["a"].write(), "1"); // the first of the duplicates is kept
}

TEST_F(SettingsFileTest, WriteLayout)
{
    SettingsValue wallets(SettingsValue::VARR);
    wallets.push_back(S("w1"));
    values["wallet"] = wallets;
    ASSERT_TRUE(util::WriteSettingsJson(path, values, errors));
    // The comparison is byte for byte, so a change of indentation or of the final newline fails
    // here.
    EXPECT_EQ(ReadFile(path), "{\n    \"wallet\": [\n     \"w1\"\n    ]\n   }\n");

    values.clear();
    ASSERT_TRUE(util::WriteSettingsJson(path, values, errors));
    // No values still gives a valid object, and nothing of the longer earlier text remains.
    EXPECT_EQ(ReadFile(path), "{\n   }\n");

    // Inserted in reverse, yet written as "a" then "b", because std::map iterates in key order.
    values["b"] = SettingsValue(true);
    values["a"] = S("x");
    ASSERT_TRUE(util::WriteSettingsJson(path, values, errors));
    EXPECT_EQ(ReadFile(path), "{\n    \"a\": \"x\",\n    \"b\": true\n   }\n");

    std::map<std::string, SettingsValue> read_back;
    ASSERT_TRUE(util::ReadSettingsJson(path, read_back, errors));
    EXPECT_EQ(read_back.size(), 2U);
    // The read clears errors when it starts, so this speaks for the read alone.
    EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsFileTest, WriteFailures)
{
    const std::string old_text = "{\"old\": 1}";
    WriteFile(path, old_text);
    values["a"] = S("x");
    const std::string p = fs::PathToString(path);
    const std::string tmp = p + ".tmp";
    using Op = FaultInjectingFileOps::Op;
    struct Case {
        Op op;
        std::string error;
        bool old_kept;
    };
    // The new text goes to the ".tmp" file and is synced before the rename, so a failure up to and
    // including the rename leaves the old file as it was.
    const Case cases[] = {
        {Op::OPEN, "Error: Unable to open settings file " + tmp + " for writing", true},
        {Op::WRITE, "Error: Unable to write settings file " + tmp, true},
        {Op::SYNC, "Error: Unable to write settings file " + tmp, true},
        {Op::RENAME, "Failed renaming settings file " + tmp + " to " + p + "\n", true},
        // The new file is in place but not durable: still reported.
        {Op::SYNC_DIRECTORY, "Failed renaming settings file " + tmp + " to " + p + "\n", false},
    };
    for (const Case& c : cases) {
        // Restores the starting text for every row, because the directory-sync row really does
        // replace the file.
        WriteFile(path, old_text);
        FaultInjectingFileOps ops;
        // Declared after ops, so it is destroyed first and never outlives the object it was given.
        util::ScopedFileOps use(ops);
        ops.FailCall(c.op, 1);
        errors.clear();
        EXPECT_FALSE(util::WriteSettingsJson(path, values, errors));
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        EXPECT_EQ(ReadFile(path) == old_text, c.old_kept) << c.error;
        // A failed write must also remove its temporary file.
        EXPECT_FALSE(fs::exists(tmp)) << c.error;
    }

    // A directory in the way of the rename.
    fs::remove(path);
    // A file cannot be renamed over a directory, so the rename fails with the ordinary file
    // operations and gives the same message as the injected failure.
    fs::create_directories(path / "occupied");
    errors.clear();
    EXPECT_FALSE(util::WriteSettingsJson(path, values, errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Failed renaming settings file " + tmp + " to " + p + "\n"});
    EXPECT_FALSE(fs::exists(tmp));
}

// Writes each entry as key=value; in key order, for example a=1;b=true; so equal maps give equal
// text.
std::string Text(const std::map<std::string, SettingsValue>& values)
{
    std::string out;
    for (const auto& [key, value] : values) out += key + "=" + value.write() + ";";
    return out;
}

// A power cut at any step of a write leaves the old settings or the new ones,
// never a mix, and never no file when there was one.
TEST_F(SettingsFileTest, PowerCutDuringWrite)
{
    // The key, the fill letter and the length all differ between the two sets, so a mixed or
    // shortened file can match neither.
    std::map<std::string, SettingsValue> old_values{{"old", S(std::string(3000, 'o'))}};
    std::map<std::string, SettingsValue> new_values{{"new", S(std::string(5000, 'n'))}};
    for (const bool had_file : {true, false}) {
        bool reached_new = false;
        // There is no upper bound because the number of file operations isn't fixed here: the loop
        // ends once step lies beyond the last one and the write completes.
        for (int step = 1;; ++step) {
            // Every step starts from the same state, with no temporary file left by the crash
            // before it.
            fs::remove_all(dir.path());
            fs::create_directories(dir.path());
            if (had_file) {
                // Runs before the faults are installed, so the old settings are written in the
                // ordinary way.
                ASSERT_TRUE(util::WriteSettingsJson(path, old_values, errors));
            }

            FaultInjectingFileOps ops;
            bool completed;
            {
                util::ScopedFileOps use(ops);
                ops.CrashAtCall(step);
                completed = util::WriteSettingsJson(path, new_values, errors);
                // Takes effect inside the scope, so the read and the recovery below see the disk
                // as the cut left it, through the ordinary file operations.
                ops.PowerCut();
            }
            std::map<std::string, SettingsValue> read;
            ASSERT_TRUE(util::ReadSettingsJson(path, read, errors)) << "step " << step;
            const bool is_new = Text(read) == Text(new_values);
            // Without an earlier file the old state is "no file", which reads as success with no
            // values.
            const bool is_old = had_file ? Text(read) == Text(old_values) : read.empty();
            EXPECT_TRUE(is_new || is_old) << "step " << step;
            EXPECT_TRUE(fs::exists(path) || !had_file) << "step " << step;
            // Once a crash at some step leaves the new settings, a crash at a later step must not
            // bring the old ones back.
            EXPECT_FALSE(reached_new && is_old) << "step " << step << ": a later crash lost a durable write";
            reached_new = reached_new || is_new;

            // The next write recovers from whatever the crash left.
            ASSERT_TRUE(util::WriteSettingsJson(path, new_values, errors)) << "step " << step;
            if (completed) {
                EXPECT_TRUE(is_new) << "a successful write must survive a power cut";
                break;
            }
        }
        EXPECT_TRUE(reached_new);
    }
}

} // namespace
