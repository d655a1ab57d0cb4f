// The amount field: keystrokes the text refuses, the unit switch, fixing up
// against the bounds when editing ends, stepping, and the invalid mark.
#include <qt/amountfield.h>
#include <qt/marluneunits.h>
#include <qt/qvaluecombobox.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compared with the style sheet of the spin box as exact text, so a change of spelling or spacing
// on either side fails the tests.
const QString INVALID_STYLE{"background:#FF8080"};

/** A shown, active window holding an amount field and a second field to move the focus to. */
class QtAmountField : public ::testing::Test
{
public:
    // Checks in here use EXPECT, because the fatal ASSERT macros return from the function and
    // cannot be used in a constructor.
    QtAmountField()
    {
        auto* layout = new QVBoxLayout(&window);
        field = new MarluneAmountField(&window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
        // The inner widgets are looked up by type among the children of the field. A failed lookup
        // gives null, which the first test checks.
        spin = field->findChild<AmountSpinBox*>();
        unit = field->findChild<QValueComboBox*>();
        window.resize(420, 90);
        window.show();
        QApplication::setActiveWindow(&window);
        // A widget has keyboard focus only while its window is active, so the focus waits below
        // depend on this.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void FocusField()
    {
        spin->setFocus();
        EXPECT_TRUE(qt_test::WaitFor([&] { return spin->hasFocus(); }));
    }
    // Sends one key event per character to the spin box, so a text passes through all its partial
    // forms as it would for a user.
    void Type(const QString& text)
    {
        FocusField();
        QTest::keyClicks(spin, text);
    }
    /** Ends editing the way a user does: the focus moves on. */
    void Leave()
    {
        other->setFocus();
        EXPECT_TRUE(qt_test::WaitFor([&] { return other->hasFocus(); }));
    }
    QString Text() const { return spin->text(); }

    // Held by value and parent of the widgets below. Its destructor deletes them, so the raw
    // pointers must not be deleted.
    QWidget window;
    MarluneAmountField* field{nullptr};
    QLineEdit* other{nullptr};
    AmountSpinBox* spin{nullptr};
    QValueComboBox* unit{nullptr};
};

TEST_F(QtAmountField, NewFieldIsEmptyInWholeCoinsAndChecksInvalid)
{
    ASSERT_NE(spin, nullptr);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->value().toInt(), 0);
    EXPECT_EQ(unit->count(), 4);
    EXPECT_EQ(unit->toolTip(), MarluneUnits::unitDescription(0));
    EXPECT_TRUE(Text().isEmpty());
    EXPECT_EQ(spin->findChild<QLineEdit*>()->placeholderText(), QString("0.00000000"));
    bool valid{true};
    // An empty field gives 0 just as a typed "0" does; only the flag tells them apart.
    EXPECT_EQ(field->amountValue(&valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(field->checkAmount());
    EXPECT_EQ(spin->styleSheet(), INVALID_STYLE);
    qt_test::SaveScreenshot(&window, "amountfield_empty");
}

TEST_F(QtAmountField, KeystrokesThatWouldMakeTheTextInvalidAreRefused)
{
    struct Case {
        int unit;
        QString typed;
        QString shown;
        // Counted in the smallest unit whatever unit is selected: "0.12" in unit 2 is 12.
        CAmount amount;
    };
    // A refused key leaves the text alone and typing goes on: in "1.2.3" the second point is
    // dropped and the 3 still lands, giving "1.23". The units take 8, 5, 2 and 0 decimals. In unit
    // 3 the point itself is accepted, so "7.5" stops at "7." and still reads as 7. A comma is
    // turned into a point.
    const std::vector<Case> cases{
        {0, "1a", "1", 100000000},
        {0, "x", "", 0},
        {0, "1.2.3", "1.23", 123000000},
        {0, "0.123456789", "0.12345678", 12345678},
        {1, "0.1234567", "0.12345", 12345},
        {2, "0.123", "0.12", 12},
        {3, "7.5", "7.", 7},
        {0, "1200000001", "120000000", 12000000000000000},
        {0, "0", "0", 0},
        {0, "1,5", "1.5", 150000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " in unit " + std::to_string(c.unit));
        // Clearing comes first because it also returns the field to unit 0; after the unit switch
        // it would undo the selection.
        field->clearAmount();
        field->selectDisplayUnit(c.unit);
        Type(c.typed);
        EXPECT_EQ(Text(), c.shown);
        bool valid{false};
        EXPECT_EQ(field->amountValue(&valid), c.amount);
        EXPECT_EQ(valid, !c.shown.isEmpty());
    }
}

TEST_F(QtAmountField, TypingRaisesValueChanged)
{
    QSignalSpy changed(field, &MarluneAmountField::valueChanged);
    Type("12");
    // One signal per accepted key. Clearing the field afterwards adds none.
    EXPECT_EQ(changed.count(), 2);
    field->clearAmount();
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(QtAmountField, UnitChangeKeepsTheAmountOrClearsAnInvalidText)
{
    Type("1.5");
    QSignalSpy changed(field, &MarluneAmountField::valueChanged);
    field->selectDisplayUnit(MarluneUnits::MilliCoin);
    // The signal is raised once although the amount itself stays the same.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(Text(), MarluneUnits::formatAmount(1, 150000000, false, SeparatorStyle::Force));
    // 150000000 is 1500 in this unit, with five decimals and a thin space (U+2009) between
    // thousands. The literal pins the text independently of formatAmount().
    EXPECT_EQ(Text(), QString::fromUtf8("1\u2009500.00000"));
    EXPECT_EQ(field->amountValue(), 150000000);
    EXPECT_EQ(unit->toolTip(), MarluneUnits::unitDescription(1));
    EXPECT_EQ(spin->findChild<QLineEdit*>()->placeholderText(), QString("0.00000"));
    qt_test::SaveScreenshot(&window, "amountfield_milli");

    // A negative amount is written but does not read back as valid.
    field->setAmountValue(-5);
    EXPECT_EQ(Text(), QString("-0.00005"));
    bool valid{true};
    EXPECT_EQ(field->amountValue(&valid), 0);
    EXPECT_FALSE(valid);
    // Drops what setAmountValue() may have raised, so that the count below concerns the unit
    // switch alone.
    changed.clear();
    field->selectDisplayUnit(MarluneUnits::WholeCoin);
    EXPECT_TRUE(Text().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    // Clearing goes back to the first unit.
    field->selectDisplayUnit(MarluneUnits::BaseUnit);
    field->setAmountValue(42);
    field->clearAmount();
    EXPECT_EQ(unit->value().toInt(), 0);
    EXPECT_TRUE(Text().isEmpty());
}

TEST_F(QtAmountField, EditingEndFixesUpAgainstTheBounds)
{
    struct Case {
        bool allow_empty;
        CAmount minimum;
        CAmount maximum;
        QString typed;
        QString shown;
    };
    // Bounds are in the smallest unit, the texts in whole coins. "0.000005" is 500, under the
    // minimum of 1000, and is raised; "0.00009" is 9000, over the maximum of 5000, and is lowered.
    // Empty text stays if allowed and becomes the minimum if not. An amount within the bounds is
    // only rewritten with separators and all decimals.
    const std::vector<Case> cases{
        {true, 0, MarluneUnits::moneyCeiling(), "", ""},
        {false, 1000, MarluneUnits::moneyCeiling(), "", "0.00001000"},
        {true, 1000, MarluneUnits::moneyCeiling(), "0.000005", "0.00001000"},
        {true, 0, 5000, "0.00009", "0.00005000"},
        {true, 0, MarluneUnits::moneyCeiling(), "1200", QString::fromUtf8("1\u2009200.00000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        field->clearAmount();
        // All three settings are applied for each case, since the same field is reused and would
        // otherwise carry over the previous bounds.
        field->allowEmpty(c.allow_empty);
        field->setMinimumAmount(c.minimum);
        field->setMaximumAmount(c.maximum);
        Type(c.typed);
        // The bounds act when the focus leaves, not per key; typing may pass through amounts
        // outside them.
        Leave();
        EXPECT_EQ(Text(), c.shown);
    }
}

TEST_F(QtAmountField, StepKeysFollowTheBounds)
{
    QSignalSpy changed(field, &MarluneAmountField::valueChanged);
    FocusField();
    QTest::keyClick(spin, Qt::Key_Up);
    // The first step starts from an empty field, which counts as zero, and uses the default step
    // of 100000.
    EXPECT_EQ(field->amountValue(), 100000);
    EXPECT_EQ(Text(), QString("0.00100000"));
    EXPECT_EQ(changed.count(), 1);
    QTest::keyClick(spin, Qt::Key_Down);
    EXPECT_EQ(field->amountValue(), 0);

    // In the tovrani unit one step is still 100000 tovranis.
    field->selectDisplayUnit(MarluneUnits::BaseUnit);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(Text(), QString::fromUtf8("100\u2009000"));

    field->setStepAmount(1000);
    field->setMaximumAmount(5000);
    field->setAmountValue(4500);
    QTest::keyClick(spin, Qt::Key_Up);
    // 4500 plus a step of 1000 would be 5500, so the step is cut to the maximum.
    EXPECT_EQ(field->amountValue(), 5000);
    changed.clear();
    QTest::keyClick(spin, Qt::Key_Up);
    // At the bound nothing changes, so no signal is raised either.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(field->amountValue(), 5000);

    field->setAmountValue(3000);
    field->setAmountReadOnly(true);
    changed.clear();
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Down);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(field->amountValue(), 3000);
}

TEST_F(QtAmountField, FocusClearsTheInvalidMark)
{
    // The focus has to be elsewhere first, since the mark is cleared by the focus arriving and a
    // field that already holds it would see no such event.
    Leave();
    field->showValidity(false);
    EXPECT_EQ(spin->styleSheet(), INVALID_STYLE);
    FocusField();
    EXPECT_TRUE(spin->styleSheet().isEmpty());

    field->setInputEnabled(false);
    EXPECT_FALSE(spin->isEnabled());
    EXPECT_FALSE(unit->isEnabled());
    field->setInputEnabled(true);
    EXPECT_TRUE(unit->isEnabled());
}

TEST_F(QtAmountField, ValuePropertyAndTabChain)
{
    // The user property is the one Qt item delegates read and write by default. Wrapping the name
    // in std::string compares characters and not pointers.
    EXPECT_EQ(field->metaObject()->userProperty().name(), std::string("value"));
    field->setProperty("value", qint64{250000000});
    EXPECT_EQ(Text(), QString("2.50000000"));
    EXPECT_EQ(field->property("value").toLongLong(), 250000000);
    // Returns the last widget of the chain, so a caller can go on from there. The resulting order
    // is other, spin box, unit.
    EXPECT_EQ(field->chainTabOrder(other), unit);
    EXPECT_EQ(other->nextInFocusChain(), spin);
    EXPECT_GT(spin->minimumSizeHint().width(), 0);
}

} // namespace
