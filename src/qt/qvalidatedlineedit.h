// A line edit that shows a wrong text with a red background after a failed
// check, cleared at the next keystroke or when it gets the focus.
#ifndef VORN_QT_QVALIDATEDLINEEDIT_H
#define VORN_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

class QValidator;

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent);
    /** Marks the field valid, then clears it. */
    void resetText();
    /** The validator that judges the whole text when editing ends; not owned. */
    void attachCheckValidator(const QValidator* validator);
    /** True when the check validator accepts the text, else the shown validity. */
    bool checkedValid();
    /** While off, checkValidity does nothing; switching on checks at once, off marks the field valid. */
    void setValidityChecking(bool enabled);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_valid{true};
    bool m_checking_enabled{true};
    const QValidator* m_check_validator{nullptr};

public Q_SLOTS:
    void setValid(bool valid);
    /** Enabling runs the check, disabling marks the field valid. */
    void setEnabled(bool enabled);

Q_SIGNALS:
    void validationDidChange(QValidatedLineEdit* validated_line_edit);

private Q_SLOTS:
    void markValid();
    void checkValidity();
};

#endif // VORN_QT_QVALIDATEDLINEEDIT_H
