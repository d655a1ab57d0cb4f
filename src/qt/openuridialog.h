// The "Open URI" dialog: it closes with OK only for a payment URI the codec accepts.
#ifndef VORN_QT_OPENURIDIALOG_H
#define VORN_QT_OPENURIDIALOG_H

#include <QDialog>
#include <QString>

namespace Ui {
class OpenURIDialog;
}

class OpenURIDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OpenURIDialog(QWidget* parent);
    ~OpenURIDialog() override;

    /** The text of the URI field, unchanged. */
    QString enteredUri() const;

protected Q_SLOTS:
    void accept() override;

private:
    Ui::OpenURIDialog* const ui;
};

#endif // VORN_QT_OPENURIDIALOG_H
