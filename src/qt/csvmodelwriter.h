// Writes chosen columns of an item model as a comma-separated text file.
#ifndef VORN_QT_CSVMODELWRITER_H
#define VORN_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;

/**
 * One header row of column titles, then one row per model row. Every field is
 * quoted, with inner double quotes doubled; nothing else is escaped.
 */
class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    void attachModel(const QAbstractItemModel* model);
    void appendColumn(const QString& title, int column, int role = Qt::EditRole);

    /** True when the file was written without error. */
    bool writeFile();

private:
    struct Column {
        QString title;
        int column;
        int role;
    };

    QString m_filename;
    const QAbstractItemModel* m_model{nullptr};
    QList<Column> m_columns;
};

#endif // VORN_QT_CSVMODELWRITER_H
