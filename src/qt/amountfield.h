// The amount input: a spin box whose text is the amount in the current
// display unit, beside a chooser of the display units.
#ifndef VORN_QT_AMOUNTFIELD_H
#define VORN_QT_AMOUNTFIELD_H

#include <amount.h>

#include <QAbstractSpinBox>
#include <QSize>
#include <QWidget>

#include <vector>

class QValueComboBox;

/** Spin box over an amount text in one display unit; validity is judged on the text alone. */
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit AmountSpinBox(QWidget* parent = nullptr);

    /** The amount of the text: 0 when the text is empty or invalid. */
    CAmount value(bool* valid_out = nullptr) const;
    /** Writes the amount in the display unit (no range check) and raises valueChanged. */
    void setValue(CAmount value);
    /** The unit of the text; the caller rewrites the text. */
    void setDisplayUnit(int unit);
    int displayUnit() const { return m_display_unit; }
    void setSingleStep(CAmount step) { m_step_amount = step; }
    void setAllowEmpty(bool allow) { m_empty_allowed = allow; }
    void setMinimum(CAmount minimum) { m_minimum_amount = minimum; }
    void setMaximum(CAmount maximum) { m_maximum_amount = maximum; }
    CAmount minimum() const { return m_minimum_amount; }
    CAmount maximum() const { return m_maximum_amount; }
    void setPlaceholderText(const QString& text);
    /** The amount as this box writes it: display unit, digit groups always separated. */
    QString formatted(CAmount amount) const;

    bool event(QEvent* event) override;
    QSize minimumSizeHint() const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

Q_SIGNALS:
    void valueChanged();

protected:
    StepEnabled stepEnabled() const override;

private:
    CAmount parse(const QString& text, bool* valid_out) const;

    int m_display_unit{0};
    CAmount m_step_amount{100000};
    mutable QSize m_cached_minimum_hint;
    bool m_empty_allowed{true};
    CAmount m_minimum_amount{0};
    CAmount m_maximum_amount;
};

/** An amount of coins typed in any display unit. */
class MarluneAmountField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint64 value READ amountValue WRITE setAmountValue NOTIFY valueChanged USER true)

public:
    explicit MarluneAmountField(QWidget* parent = nullptr);

    /** The amount of the text, 0 when it is empty or invalid; the validity goes to valid_out. */
    CAmount amountValue(bool* valid_out = nullptr) const;
    void setAmountValue(CAmount value);
    /** Empties the text and selects the first unit. */
    void clearAmount();
    /** Whether the text is a valid amount; marks the field accordingly. */
    bool checkAmount();
    void showValidity(bool valid);
    void setInputEnabled(bool enabled);
    void setAmountReadOnly(bool read_only);
    void selectDisplayUnit(int unit);
    void setStepAmount(CAmount step);
    /** Whether an empty text stays empty when editing ends (else it becomes the minimum). */
    void allowEmpty(bool allow);
    void setMinimumAmount(CAmount minimum);
    void setMaximumAmount(CAmount maximum);
    /** Tab order: prev, the amount, the unit box; returns the unit box. */
    QWidget* chainTabOrder(QWidget* prev);
    /** The amount, then the unit: the field's Tab stops. */
    std::vector<QWidget*> tabStops() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void valueChanged();

private Q_SLOTS:
    void unitChanged(int idx);

private:
    AmountSpinBox* m_amount;
    QValueComboBox* m_unit;
};

#endif // VORN_QT_AMOUNTFIELD_H
