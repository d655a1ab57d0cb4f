/*
 * Writes the file in three steps over shared state: begin opens it and records the source row
 * numbers, writeSome works through them from m_next, and finish closes it and gives the verdict.
 * Removals, moves, resets and layout changes in the source set m_broken, which stops the writing
 * and makes finish answer false. Model and columns must be set before begin.
 */
#include <qt/csvmodelwriter.h>

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& filename, QObject* parent) : QObject(parent), m_filename(filename)
{
}

CSVModelWriter::~CSVModelWriter() = default;

void CSVModelWriter::attachModel(const QAbstractItemModel* model)
{
    m_model = model;
}

void CSVModelWriter::appendColumn(const QString& title, int column, int role)
{
    m_columns.append(Column{title, column, role});
}

// For example, a"b becomes "a""b"; commas and line breaks stay as they are inside the quotes.
static void writeField(QTextStream& out, QString value)
{
    value.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out << '"' << value << '"';
}

bool CSVModelWriter::writeFile()
{
    if (!begin()) return false;
    while (writeSome(std::chrono::milliseconds::max())) {
    }
    return finish();
}

bool CSVModelWriter::begin()
{
    m_file = std::make_unique<QFile>(m_filename);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        m_file.reset();
        return false;
    }
    m_out = std::make_unique<QTextStream>(m_file.get());
    for (int i = 0; i < m_columns.size(); ++i) {
        if (i) *m_out << ',';
        writeField(*m_out, m_columns[i].title);
    }
    *m_out << '\n';

    m_rows.clear();
    m_next = 0;
    m_broken = false;
    m_read_from = m_model;
    // Without a model the file holds just the titles, which finish does not count as a failure.
    if (!m_model) return true;
    const int rows = m_model->rowCount();
    m_rows.reserve(rows);
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(m_model);
    if (proxy && proxy->sourceModel()) {
        m_read_from = proxy->sourceModel();
        // A proxy that shows source rows 2, 0, 1 gives m_rows {2, 0, 1}. Only rows are mapped:
        // writeRow uses the column numbers on the source as they stand, so the proxy must keep the
        // source's columns.
        for (int row = 0; row < rows; ++row) m_rows.push_back(proxy->mapToSource(proxy->index(row, 0)).row());
    } else {
        for (int row = 0; row < rows; ++row) m_rows.push_back(row);
    }
    // Rows that the model removes or moves while the slices run would be written wrongly.
    const auto broken = [this] { m_broken = true; };
    connect(m_read_from, &QAbstractItemModel::rowsAboutToBeRemoved, this, broken);
    connect(m_read_from, &QAbstractItemModel::rowsAboutToBeMoved, this, broken);
    connect(m_read_from, &QAbstractItemModel::modelAboutToBeReset, this, broken);
    connect(m_read_from, &QAbstractItemModel::layoutAboutToBeChanged, this, broken);
    return true;
}

void CSVModelWriter::writeRow(int row)
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (i) *m_out << ',';
        const QVariant value = m_read_from->index(row, m_columns[i].column).data(m_columns[i].role);
        writeField(*m_out, value.toString());
    }
    *m_out << '\n';
}

bool CSVModelWriter::writeSome(std::chrono::milliseconds budget)
{
    // The QPointer turns null when the source is destroyed; that breaks the file only if rows were
    // left.
    if (!m_out || m_broken || !m_read_from) {
        m_broken = m_broken || (m_out && m_next < rowsToWrite());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    do {
        if (m_next >= rowsToWrite()) return false;
        writeRow(m_rows[m_next++]);
    } while (budget == std::chrono::milliseconds::max() || clock.elapsed() < budget.count());
    return m_next < rowsToWrite();
}

bool CSVModelWriter::finish()
{
    if (!m_file) return false;
    // The stream buffers text of its own, so it is flushed before the file closes and, below,
    // released before the file it writes to.
    m_out->flush();
    m_file->close();
    const bool ok = !m_broken && m_next == rowsToWrite() && m_file->error() == QFileDevice::NoError;
    if (m_read_from) disconnect(m_read_from, nullptr, this, nullptr);
    m_out.reset();
    m_file.reset();
    return ok;
}
