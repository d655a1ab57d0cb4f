/*
 * Lets the user type a money amount in a chosen unit and turns it into a CAmount and back. The
 * text of the line edit is the only place the amount is kept: every read parses it in the current
 * display unit, so text and unit must change together, which unitChanged takes care of. While
 * typing, text need only be a valid sum of money; the field's own minimum and maximum are applied
 * by fixup and by stepping. The outer widget adds the unit list, passes calls on to the spin box
 * and relays its change signal.
 */
#include <qt/amountfield.h>

#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/qvaluecombobox.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

// The hint of -1 by -1 means "not computed yet" to minimumSizeHint.
AmountSpinBox::AmountSpinBox(QWidget* parent)
    : QAbstractSpinBox(parent), m_cached_minimum_hint(-1, -1), m_maximum_amount(MarluneUnits::moneyCeiling())
{
    setAlignment(Qt::AlignRight);
    // textEdited fires for the user's typing but not for setText, so setValue has to emit the
    // signal itself.
    connect(lineEdit(), &QLineEdit::textEdited, this, &AmountSpinBox::valueChanged);
}

// Accepts 0 up to the money ceiling and ignores the field's own limits. Invalid text returns 0 as
// well, so a caller that must tell it from a real zero has to pass valid_out.
CAmount AmountSpinBox::parse(const QString& text, bool* valid_out) const
{
    CAmount amount{0};
    bool valid = MarluneUnits::parseAmount(m_display_unit, text, &amount);
    if (valid && (amount < 0 || amount > MarluneUnits::moneyCeiling())) valid = false;
    if (valid_out) *valid_out = valid;
    return valid ? amount : 0;
}

QString AmountSpinBox::formatted(CAmount amount) const
{
    return MarluneUnits::formatAmount(m_display_unit, amount, false, SeparatorStyle::Force, false);
}

CAmount AmountSpinBox::value(bool* valid_out) const
{
    return parse(text(), valid_out);
}

void AmountSpinBox::setValue(CAmount value)
{
    lineEdit()->setText(formatted(value));
    Q_EMIT valueChanged();
}

void AmountSpinBox::setPlaceholderText(const QString& text)
{
    lineEdit()->setPlaceholderText(text);
}

// Leaves the text untouched, so the same digits stand for another amount afterwards. Read the
// amount before this call and set it again after it.
void AmountSpinBox::setDisplayUnit(int unit)
{
    m_display_unit = unit;
}

QValidator::State AmountSpinBox::validate(QString& text, int& pos) const
{
    Q_UNUSED(pos);
    // Empty text has to be let through, or the user could not delete the last character to type a
    // new amount.
    if (text.isEmpty()) return QValidator::Intermediate;
    bool valid{false};
    parse(text, &valid);
    // Never Acceptable, so that the line edit runs fixup whenever editing ends.
    return valid ? QValidator::Intermediate : QValidator::Invalid;
}

void AmountSpinBox::fixup(QString& input) const
{
    CAmount amount{0};
    // An empty box becomes the minimum unless empty is allowed. Unparsable text is left as typed,
    // and a valid amount is moved into the limits: with a maximum of 500, 700 becomes 500.
    if (input.isEmpty() && !m_empty_allowed) {
        amount = m_minimum_amount;
    } else {
        bool valid{false};
        amount = parse(input, &valid);
        if (!valid) return;
        amount = std::max(std::min(amount, m_maximum_amount), m_minimum_amount);
    }
    input = formatted(amount);
    lineEdit()->setText(input);
}

void AmountSpinBox::stepBy(int steps)
{
    bool valid{false};
    CAmount amount = value(&valid);
    // Invalid text counts as 0 here. The result is clamped and not refused: with a minimum of 0
    // and a step of 1000, one step down from 500 gives -500 and then 0.
    amount += steps * m_step_amount;
    amount = std::max(std::min(amount, m_maximum_amount), m_minimum_amount);
    setValue(amount);
}

QAbstractSpinBox::StepEnabled AmountSpinBox::stepEnabled() const
{
    if (isReadOnly()) return StepNone;
    // An empty box can only step up; stepEnabled has to test this before parsing, since the
    // invalid case below allows no step at all.
    if (text().isEmpty()) return StepUpEnabled;
    bool valid{false};
    const CAmount amount = value(&valid);
    if (!valid) return StepNone;
    StepEnabled enabled = StepNone;
    if (amount > m_minimum_amount) enabled |= StepDownEnabled;
    if (amount < m_maximum_amount) enabled |= StepUpEnabled;
    return enabled;
}

bool AmountSpinBox::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        if (key_event->key() == Qt::Key_Comma) {
            // The decimal mark is always "."; a comma typed for it becomes one.
            QKeyEvent period(event->type(), Qt::Key_Period, key_event->modifiers(), QStringLiteral("."),
                             key_event->isAutoRepeat(), key_event->count());
            return QAbstractSpinBox::event(&period);
        }
    }
    return QAbstractSpinBox::event(event);
}

QSize AmountSpinBox::minimumSizeHint() const
{
    // Computed on the first call and then reused, as layouts may ask often. The width has to fit
    // the money ceiling written in whole coins.
    if (m_cached_minimum_hint.width() < 1 || m_cached_minimum_hint.height() < 1) {
        ensurePolished();
        const QFontMetrics fm(fontMetrics());
        const int h = lineEdit()->minimumSizeHint().height();
        const int w = GUIUtil::measureTextWidth(
                          fm, MarluneUnits::formatAmount(MarluneUnits::WholeCoin, MarluneUnits::moneyCeiling(), false,
                                                         SeparatorStyle::Force, false)) +
                      2; // the cursor

        QStyleOptionSpinBox opt;
        initStyleOption(&opt);
        QSize hint(w, h);
        QSize extra(35, 6);
        opt.rect.setSize(hint + extra);
        // Adds whatever the style's edit field lacks. For a hint of 100 by 20 the first guess is
        // 135 by 26; if the style leaves 110 by 22 for the text, extra shrinks from 35 by 6 to 25
        // by 4.
        extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
        // Some styles reserve room in proportion to the widget size: ask once more.
        opt.rect.setSize(hint + extra);
        extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
        hint += extra;
        // Drops the extra height again; sizeFromContents adds what the style needs around the line
        // edit's own height.
        hint.setHeight(h);

        opt.rect = rect();
        m_cached_minimum_hint = style()
                                    ->sizeFromContents(QStyle::CT_SpinBox, &opt, hint, this)
                                    .expandedTo(QApplication::globalStrut());
    }
    return m_cached_minimum_hint;
}

MarluneAmountField::MarluneAmountField(QWidget* parent) : QWidget(parent), m_amount(new AmountSpinBox(this)), m_unit(nullptr)
{
    // The C locale keeps "." as the decimal mark whatever the system's language, in line with the
    // comma replacement in event().
    m_amount->setLocale(QLocale::c());
    m_amount->installEventFilter(this);
    m_amount->setMaximumWidth(240);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_amount);
    m_unit = new QValueComboBox(this);
    m_unit->setModel(new MarluneUnits(this));
    layout->addWidget(m_unit);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(m_amount);

    connect(m_amount, &AmountSpinBox::valueChanged, this, &MarluneAmountField::valueChanged);
    connect(m_unit, qOverload<int>(&QComboBox::currentIndexChanged), this, &MarluneAmountField::unitChanged);

    // The unit list already chose its entry when its model was set, before the connection existed,
    // so the first unit has to be applied by hand.
    unitChanged(m_unit->currentIndex());
}

CAmount MarluneAmountField::amountValue(bool* valid_out) const
{
    return m_amount->value(valid_out);
}

void MarluneAmountField::setAmountValue(CAmount value)
{
    m_amount->setValue(value);
}

void MarluneAmountField::clearAmount()
{
    // Emptied before the unit is reset, so that unitChanged finds no old amount to carry over into
    // the first unit.
    m_amount->clear();
    m_unit->setCurrentIndex(0);
}

// Also colours the field, so calling it has a visible effect. It tests only that the text is a
// valid sum of money, not that it lies within the set minimum and maximum.
bool MarluneAmountField::checkAmount()
{
    bool valid{false};
    m_amount->value(&valid);
    showValidity(valid);
    return valid;
}

void MarluneAmountField::showValidity(bool valid)
{
    m_amount->setStyleSheet(valid ? QString() : QStringLiteral("background:#FF8080"));
}

void MarluneAmountField::setInputEnabled(bool enabled)
{
    m_amount->setEnabled(enabled);
    m_unit->setEnabled(enabled);
}

void MarluneAmountField::setAmountReadOnly(bool read_only)
{
    m_amount->setReadOnly(read_only);
}

void MarluneAmountField::selectDisplayUnit(int unit)
{
    m_unit->setValue(unit);
}

void MarluneAmountField::setStepAmount(CAmount step)
{
    m_amount->setSingleStep(step);
}

void MarluneAmountField::allowEmpty(bool allow)
{
    m_amount->setAllowEmpty(allow);
}

void MarluneAmountField::setMinimumAmount(CAmount minimum)
{
    m_amount->setMinimum(minimum);
}

void MarluneAmountField::setMaximumAmount(CAmount maximum)
{
    m_amount->setMaximum(maximum);
}

std::vector<QWidget*> MarluneAmountField::tabStops() const
{
    return {m_amount, m_unit};
}

// Returns the last widget of the chain, for the caller to pass as prev to the next field.
QWidget* MarluneAmountField::chainTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, m_amount);
    QWidget::setTabOrder(m_amount, m_unit);
    return m_unit;
}

bool MarluneAmountField::eventFilter(QObject* watched, QEvent* event)
{
    // Takes the error colour away as soon as the user enters the amount box. The event itself is
    // passed on, so focus works as usual.
    if (event->type() == QEvent::FocusIn) showValidity(true);
    return QWidget::eventFilter(watched, event);
}

void MarluneAmountField::unitChanged(int idx)
{
    m_unit->setToolTip(m_unit->itemData(idx, Qt::ToolTipRole).toString());
    const int new_unit = m_unit->itemData(idx, Qt::UserRole).toInt();

    bool valid{false};
    // Must run before setDisplayUnit: the text was typed in the old unit. If one unit is 1000 of
    // another, 2 becomes 2000 in the smaller one, and the amount stays the same.
    const CAmount amount = m_amount->value(&valid);
    m_amount->setDisplayUnit(new_unit);
    m_amount->setPlaceholderText(m_amount->formatted(m_amount->minimum()));
    if (valid) {
        m_amount->setValue(amount);
    } else {
        m_amount->clear();
    }
}
