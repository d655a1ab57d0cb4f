/*
 * Keeps the flag m_valid in step with the field's background. Text changes, gaining the focus and
 * disabling set it to valid, while losing the focus, enabling and switching the checks on run
 * checkValidity, which decides it anew and emits validationDidChange.
 */
#include <qt/qvalidatedlineedit.h>

#include <QValidator>

namespace {
const char* const INVALID_STYLE = "background:#FF8080";
}

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    // textChanged also fires for changes made by code, so setting a text clears the mark as typing
    // does.
    connect(this, &QLineEdit::textChanged, this, &QValidatedLineEdit::markValid);
}

void QValidatedLineEdit::setValid(bool valid)
{
    if (valid == m_valid) return;
    setStyleSheet(valid ? QString() : QString(INVALID_STYLE));
    m_valid = valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* event)
{
    setValid(true);
    QLineEdit::focusInEvent(event);
}

void QValidatedLineEdit::focusOutEvent(QFocusEvent* event)
{
    checkValidity();
    QLineEdit::focusOutEvent(event);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::resetText()
{
    markValid();
    clear();
}

void QValidatedLineEdit::setEnabled(bool enabled)
{
    if (enabled) {
        checkValidity();
    } else {
        setValid(true);
    }
    QLineEdit::setEnabled(enabled);
}

void QValidatedLineEdit::checkValidity()
{
    if (!m_checking_enabled) return;
    if (text().isEmpty()) {
        setValid(true);
    } else if (hasAcceptableInput()) {
        // hasAcceptableInput covers the input mask and the validator set on the line edit itself.
        // The attached validator has its say only after that passes.
        setValid(true);
        if (m_check_validator) {
            // validate may alter its arguments, so it gets a copy of the text.
            QString address = text();
            int pos = 0;
            setValid(m_check_validator->validate(address, pos) == QValidator::Acceptable);
        }
    } else {
        setValid(false);
    }
    Q_EMIT validationDidChange(this);
}

void QValidatedLineEdit::attachCheckValidator(const QValidator* validator)
{
    m_check_validator = validator;
}

bool QValidatedLineEdit::checkedValid()
{
    if (m_check_validator) {
        QString address = text();
        int pos = 0;
        if (m_check_validator->validate(address, pos) == QValidator::Acceptable) return true;
    }
    return m_valid;
}

void QValidatedLineEdit::setValidityChecking(bool enabled)
{
    m_checking_enabled = enabled;
    if (enabled) {
        checkValidity();
    } else {
        setValid(true);
    }
}
