// The question asked before a send: a Yes/Cancel box whose Yes button is
// held disabled for a few seconds, counting them down in its caption.
#ifndef VORN_QT_SENDCONFIRMATIONDIALOG_H
#define VORN_QT_SENDCONFIRMATIONDIALOG_H

#include <QMessageBox>
#include <QString>
#include <QTimer>

class QAbstractButton;

class SendConfirmationDialog : public QMessageBox
{
    Q_OBJECT

public:
    SendConfirmationDialog(const QString& title, const QString& text, const QString& informative_text,
                           const QString& detailed_text, int delay_seconds, const QString& confirm_button_text = QString(),
                           QWidget* parent = nullptr);

    int exec() override;

private Q_SLOTS:
    void countDown();
    void updateYesButton();

private:
    QAbstractButton* m_yes_button{nullptr};
    QTimer m_countdown_timer;
    int m_seconds_left;
    QString m_confirm_text;
};

#endif // VORN_QT_SENDCONFIRMATIONDIALOG_H
