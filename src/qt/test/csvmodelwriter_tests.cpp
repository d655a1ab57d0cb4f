// The CSV writer over a small item model: exact bytes, quoting, failures.
#include <qt/csvmodelwriter.h>
#include <test/util/tempdir.h>

#include <QDateTime>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll().toStdString();
}

/** Two columns; the display role differs from the edit role so the role choice shows. */
struct Fixture {
    QStandardItemModel model{0, 2};

    void AddRow(const QVariant& first, const QVariant& second, const QString& shown = {})
    {
        auto* a = new QStandardItem;
        a->setData(first, Qt::EditRole);
        auto* b = new QStandardItem;
        b->setData(second, Qt::EditRole);
        if (!shown.isNull()) b->setData(shown, Qt::UserRole + 1);
        model.appendRow({a, b});
    }
};

TEST(QtCsv, WritesQuotedFieldsRowByRow)
{
    struct Case {
        const char* name;
        QVariant value;
        std::string field;
    };
    const Case cases[] = {
        {"inner quote doubled", QString("a\"b"), "\"a\"\"b\""},
        {"comma stays inside", QString("x,y"), "\"x,y\""},
        {"line break stays inside", QString("one\ntwo"), "\"one\ntwo\""},
        {"spaces kept", QString("  pad "), "\"  pad \""},
        {"empty value", QString(), "\"\""},
        {"flag", true, "\"true\""},
        {"date-time", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC), "\"2021-03-04T05:06:07.000Z\""},
        {"absent value", QVariant(), "\"\""},
        {"non-ASCII text", QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Fixture f;
        f.AddRow(QString("first"), c.value);
        const QString path = QString::fromStdString((dir.path() / "out.csv").string());
        CSVModelWriter writer(path);
        writer.attachModel(&f.model);
        writer.appendColumn("Name", 0, Qt::EditRole);
        writer.appendColumn("Va\"lue", 1, Qt::EditRole);
        ASSERT_TRUE(writer.writeFile()) << c.name;
        EXPECT_EQ(ReadAll(path), "\"Name\",\"Va\"\"lue\"\n\"first\"," + c.field + "\n") << c.name;
    }
}

TEST(QtCsv, ColumnsFollowTheirOrderAndRole)
{
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "out.csv").string());
    Fixture f;
    f.AddRow(QString("r0"), QString("raw0"), "shown0");
    f.AddRow(QString("r1"), QString("raw1"), "shown1");
    CSVModelWriter writer(path);
    writer.attachModel(&f.model);
    writer.appendColumn("B", 1, Qt::UserRole + 1);
    writer.appendColumn("A", 0, Qt::EditRole);
    writer.appendColumn("B raw", 1, Qt::EditRole);
    ASSERT_TRUE(writer.writeFile());
    EXPECT_EQ(ReadAll(path), "\"B\",\"A\",\"B raw\"\n"
                             "\"shown0\",\"r0\",\"raw0\"\n"
                             "\"shown1\",\"r1\",\"raw1\"\n");
}

TEST(QtCsv, DegenerateShapes)
{
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "out.csv").string());
    {
        // No columns: an empty header line, then one empty line per row.
        Fixture f;
        f.AddRow(QString("a"), QString("b"));
        f.AddRow(QString("c"), QString("d"));
        CSVModelWriter writer(path);
        writer.attachModel(&f.model);
        ASSERT_TRUE(writer.writeFile());
        EXPECT_EQ(ReadAll(path), "\n\n\n");
    }
    {
        // No rows, and no model at all: the header only.
        Fixture f;
        CSVModelWriter with_model(path);
        with_model.attachModel(&f.model);
        with_model.appendColumn("Label", 0);
        ASSERT_TRUE(with_model.writeFile());
        EXPECT_EQ(ReadAll(path), "\"Label\"\n");

        CSVModelWriter without_model(path);
        without_model.appendColumn("Label", 0);
        without_model.appendColumn("Address", 1);
        ASSERT_TRUE(without_model.writeFile());
        EXPECT_EQ(ReadAll(path), "\"Label\",\"Address\"\n");
    }
}

TEST(QtCsv, ExistingFileIsTruncated)
{
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "out.csv").string());
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    CSVModelWriter writer(path);
    writer.appendColumn("Only", 0);
    ASSERT_TRUE(writer.writeFile());
    EXPECT_EQ(ReadAll(path), "\"Only\"\n");
}

TEST(QtCsv, FailuresAreReported)
{
    TempDir dir;
    Fixture f;
    f.AddRow(QString("a"), QString("b"));

    // A directory that does not exist: false, nothing created.
    const QString missing = QString::fromStdString((dir.path() / "nope" / "out.csv").string());
    CSVModelWriter unopenable(missing);
    unopenable.attachModel(&f.model);
    unopenable.appendColumn("A", 0);
    EXPECT_FALSE(unopenable.writeFile());
    EXPECT_FALSE(QFile::exists(missing));

    // A device that takes no bytes: the open works, the write fails.
    if (QFile::exists("/dev/full")) {
        CSVModelWriter full("/dev/full");
        full.attachModel(&f.model);
        full.appendColumn("A", 0);
        EXPECT_FALSE(full.writeFile());
    }
}

} // namespace

namespace {

/** Writes the model's rows one slice at a time (a budget of no time writes one row a slice), running between slices. */
std::string WriteInSlices(CSVModelWriter& writer, const QString& path, const std::function<void(int written)>& between,
                          bool& finished)
{
    EXPECT_TRUE(writer.begin());
    int slices = 0;
    while (writer.writeSome(std::chrono::milliseconds{0})) {
        ++slices;
        EXPECT_EQ(writer.rowsWritten(), slices);
        if (between) between(writer.rowsWritten());
    }
    finished = writer.finish();
    return ReadAll(path);
}

} // namespace

/**
 * The rows written in slices are those of the model at the start, in its order then: over a sorting proxy in the
 * proxy's order, unmoved by rows the source appends or sorts meanwhile; a source that removes or reorders rows between two
 * slices fails the file, as does one reset.
 */
TEST(QtCsv, SlicesWriteTheRowsOfTheStart)
{
    struct Case {
        const char* what;
        std::function<void(QStandardItemModel&, QSortFilterProxyModel&, int)> between;
        bool ok;
        std::string file;
    };
    const std::string sorted = "\"A\"\n\"a\"\n\"b\"\n\"c\"\n";
    const std::vector<Case> cases{
        {"nothing changes", {}, true, sorted},
        {"the source appends a row", [](QStandardItemModel& m, QSortFilterProxyModel&, int written) {
             if (written == 1) m.appendRow(new QStandardItem("0 first when sorted"));
         }, true, sorted},
        // The proxy sorts the row to the end; the file keeps the order of the start, with the text as written.
        {"the source changes a row not written yet", [](QStandardItemModel& m, QSortFilterProxyModel&, int written) {
             if (written == 2) m.item(2)->setText("zz");
         }, true, "\"A\"\n\"a\"\n\"zz\"\n\"c\"\n"},
        {"the source removes a row", [](QStandardItemModel& m, QSortFilterProxyModel&, int written) {
             if (written == 1) m.removeRow(0);
         }, false, {}},
        {"the source is reset", [](QStandardItemModel& m, QSortFilterProxyModel&, int written) {
             if (written == 2) m.clear();
         }, false, {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStandardItemModel source(0, 1);
        for (const char* text : {"c", "a", "b"}) source.appendRow(new QStandardItem(text));
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&source);
        proxy.sort(0);
        source.appendRow(new QStandardItem("A"));
        const QString path = QString::fromStdString((dir.path() / "slices.csv").string());
        CSVModelWriter writer(path);
        writer.attachModel(&proxy);
        writer.appendColumn("Text", 0, Qt::DisplayRole);
        bool finished = false;
        const std::string file = WriteInSlices(writer, path, [&](int written) {
            if (c.between) c.between(source, proxy, written);
        }, finished);
        EXPECT_EQ(finished, c.ok);
        if (c.ok) {
            EXPECT_EQ(file, "\"Text\"\n" + c.file);
            EXPECT_EQ(writer.rowsWritten(), 4);
        }
    }
}

/** Written at once or in slices, the file is the same byte for byte. */
TEST(QtCsv, SlicesWriteWhatOneWriteDoes)
{
    Fixture f;
    for (int i = 0; i < 50; ++i) f.AddRow(QString("row \"%1\"").arg(i), i * 7);
    TempDir dir;
    const QString once = QString::fromStdString((dir.path() / "once.csv").string());
    const QString sliced = QString::fromStdString((dir.path() / "sliced.csv").string());
    for (const QString& path : {once, sliced}) {
        CSVModelWriter writer(path);
        writer.attachModel(&f.model);
        writer.appendColumn("First", 0);
        writer.appendColumn("Second", 1);
        if (path == once) {
            ASSERT_TRUE(writer.writeFile());
        } else {
            bool finished = false;
            WriteInSlices(writer, path, {}, finished);
            ASSERT_TRUE(finished);
        }
    }
    EXPECT_EQ(ReadAll(once), ReadAll(sliced));
    EXPECT_EQ(ReadAll(once).substr(0, 33), "\"First\",\"Second\"\n\"row \"\"0\"\"\",\"0\"\n");
}
