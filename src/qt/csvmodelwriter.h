// Writes chosen columns of an item model as a comma-separated text file.
#ifndef VORN_QT_CSVMODELWRITER_H
#define VORN_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QAbstractItemModel;
class QFile;
class QTextStream;

/**
 * One header row of column titles, then one row per model row. Every field is
 * quoted, with inner double quotes doubled; nothing else is escaped.
 *
 * The rows can be written in slices (begin, writeSome until it is done,
 * finish), with the event loop running between them: the rows written are
 * those the model had at begin, in its order then. Over a proxy model they are
 * read from the proxy's source by the source rows they had then, so that rows
 * the source appends meanwhile move nothing; a source that removes or
 * reorders rows, or goes, fails the file.
 */
class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);
    ~CSVModelWriter() override;

    void attachModel(const QAbstractItemModel* model);
    void appendColumn(const QString& title, int column, int role = Qt::EditRole);

    /** True when the file was written without error: all rows at once. */
    bool writeFile();

    /** Opens the file, writes the titles and takes the rows to write; false when the file cannot be opened. */
    bool begin();
    /** Writes rows until all are written or the time has passed (one row at least); true while rows are left. */
    bool writeSome(std::chrono::milliseconds budget);
    /** Closes the file; true when every row was written without error. */
    bool finish();
    int rowsToWrite() const { return int(m_rows.size()); }
    int rowsWritten() const { return m_next; }

private:
    struct Column {
        QString title;
        int column;
        int role;
    };
    void writeRow(int row);

    QString m_filename;
    const QAbstractItemModel* m_model{nullptr};
    QList<Column> m_columns;
    // The slices' state, from begin to finish.
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<QTextStream> m_out;
    QPointer<const QAbstractItemModel> m_read_from;
    std::vector<int> m_rows;
    int m_next{0};
    bool m_broken{false};
};

#endif // VORN_QT_CSVMODELWRITER_H
