#include <qt/csvmodelwriter.h>

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& filename, QObject* parent) : QObject(parent), m_filename(filename)
{
}

void CSVModelWriter::attachModel(const QAbstractItemModel* model)
{
    m_model = model;
}

void CSVModelWriter::appendColumn(const QString& title, int column, int role)
{
    m_columns.append(Column{title, column, role});
}

static void writeField(QTextStream& out, QString value)
{
    value.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out << '"' << value << '"';
}

bool CSVModelWriter::writeFile()
{
    QFile file(m_filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    QTextStream out(&file);

    const int rows = m_model ? m_model->rowCount() : 0;

    for (int i = 0; i < m_columns.size(); ++i) {
        if (i) out << ',';
        writeField(out, m_columns[i].title);
    }
    out << '\n';

    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < m_columns.size(); ++i) {
            if (i) out << ',';
            const QVariant value = m_model->index(row, m_columns[i].column).data(m_columns[i].role);
            writeField(out, value.toString());
        }
        out << '\n';
    }

    out.flush();
    file.close();
    return file.error() == QFileDevice::NoError;
}
