// Address fields: the entry and check validators, the validated line edit and
// its marking, prepareAddressInput, and the value combo box.
#include <key_io.h>
#include <qt/guiutil.h>
#include <qt/marluneaddressvalidator.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/test/addresses.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QFontInfo>
#include <QIntValidator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qt_test::MainBase58;
using qt_test::MainBech32;
using qt_test::MainMweb;
using qt_test::RegtestBase58;
using qt_test::RegtestBech32;
using qt_test::RegtestMweb;

const char* const INVALID_STYLE = "background:#FF8080";

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(QtAddressValidator, EntryValidatorStripsInvisibleCharactersAndRefusesOthers)
{
    MarluneAddressEntryValidator validator(nullptr);
    struct Row {
        QString input;
        QValidator::State state;
        QString result;
    };
    const std::vector<Row> rows{
        {U(""), QValidator::Intermediate, U("")},
        {U(" \t "), QValidator::Acceptable, U("")},
        {U("rvn1 qq\tpp\nzz\r"), QValidator::Acceptable, U("rvn1qqppzz")},
        {U("a\x0b" "b\x0c" "c"), QValidator::Acceptable, U("abc")},                     // U+000B, U+000C
        {U("a\xC2\x85" "b\xC2\xA0" "c"), QValidator::Acceptable, U("abc")},             // U+0085, U+00A0
        {U("a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c"), QValidator::Acceptable, U("abc")},     // U+200B, U+FEFF
        {U("a\xE2\x80\x89" "b\xE2\x80\xA8" "c\xE3\x80\x80"), QValidator::Acceptable, U("abc")}, // U+2009, U+2028, U+3000
        {U("il0oL"), QValidator::Acceptable, U("il0oL")},
        {U("abcI"), QValidator::Invalid, U("abcI")},
        {U("Oabc"), QValidator::Invalid, U("Oabc")},
        {U("a-b"), QValidator::Invalid, U("a-b")},
        {U("a_b"), QValidator::Invalid, U("a_b")},
        {U("a.b"), QValidator::Invalid, U("a.b")},
        {U("a:b"), QValidator::Invalid, U("a:b")},
        {U("\xC3\xA9t\xC3\xA9"), QValidator::Invalid, U("\xC3\xA9t\xC3\xA9")},          // non-ASCII letters
        {U("\xEF\xBC\xA1"), QValidator::Invalid, U("\xEF\xBC\xA1")},                    // FULLWIDTH LATIN CAPITAL A
        {U("\xD9\xA1"), QValidator::Invalid, U("\xD9\xA1")},                            // ARABIC-INDIC DIGIT ONE
        {U("\xF0\x9D\x90\x80"), QValidator::Invalid, U("\xF0\x9D\x90\x80")},            // outside the BMP
        {U("a\xE2\x80\x8C" "b"), QValidator::Invalid, U("a\xE2\x80\x8C" "b")},          // ZERO WIDTH NON-JOINER stays
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input.toStdString());
        QString text = r.input;
        int pos = text.size();
        EXPECT_EQ(validator.validate(text, pos), r.state);
        EXPECT_EQ(text, r.result);
    }
}

TEST(QtAddressValidator, CheckValidatorAcceptsOnlyThisChainsAddresses)
{
    MarluneAddressCheckValidator validator(nullptr);
    // A valid text with one character changed fails its checksum.
    std::string broken = RegtestBech32();
    broken.back() = broken.back() == 'q' ? 'p' : 'q';
    struct Row {
        std::string text;
        QValidator::State state;
    };
    const std::vector<Row> rows{
        {RegtestBech32(), QValidator::Acceptable},
        {RegtestBase58(), QValidator::Acceptable},
        {RegtestMweb(), QValidator::Acceptable},
        {MainBech32(), QValidator::Invalid},
        {MainBase58(), QValidator::Invalid},
        {MainMweb(), QValidator::Invalid},
        {broken, QValidator::Invalid},
        {"", QValidator::Invalid},
        {"garbage", QValidator::Invalid},
        {RegtestBech32() + " ", QValidator::Invalid},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        QString text = QString::fromStdString(r.text);
        int pos = 0;
        EXPECT_EQ(validator.validate(text, pos), r.state);
        EXPECT_EQ(text.toStdString(), r.text); // never changed
    }
}

/** A validated field with the two address validators in a shown window, and a second field to move the focus to. */
class QtAddressField : public ::testing::Test
{
protected:
    QtAddressField()
    {
        auto* layout = new QVBoxLayout(&window);
        holder = new QWidget(&window);
        field = new QValidatedLineEdit(holder);
        auto* holder_layout = new QHBoxLayout(holder);
        holder_layout->setContentsMargins(0, 0, 0, 0);
        holder_layout->addWidget(field);
        other = new QLineEdit(&window);
        layout->addWidget(holder);
        layout->addWidget(other);
        GUIUtil::prepareAddressInput(field, holder);
        window.resize(800, 120);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    /** Focus into the field, then out of it to the other field (a real focus change). */
    void FocusInThenOut()
    {
        field->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(qt_test::WaitFor([&] { return field->hasFocus(); }));
        other->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(qt_test::WaitFor([&] { return other->hasFocus(); }));
    }

    bool ShowsInvalid() const { return field->styleSheet() == QString(INVALID_STYLE); }

    QWidget window;
    QWidget* holder;
    QValidatedLineEdit* field;
    QLineEdit* other;
};

TEST_F(QtAddressField, PreparedFieldHasPlaceholderFontAndProxy)
{
    EXPECT_EQ(holder->focusProxy(), field);
    EXPECT_FALSE(qt_test::SaveScreenshot(&window, "address_field_placeholder").isEmpty());
    EXPECT_TRUE(qt_test::DrawsFixedPitch(field->font())) << QFontInfo(field->font()).family().toStdString();

    const QRegularExpression pattern(QRegularExpression::anchoredPattern("Enter a Vorn address \\(e\\.g\\. (\\w+)\\)"));
    const QRegularExpressionMatch match = pattern.match(field->placeholderText());
    ASSERT_TRUE(match.hasMatch()) << field->placeholderText().toStdString();
    const std::string sample = match.captured(1).toStdString();
    // The sample has the form of a key-hash address of the chain but is no address.
    EXPECT_EQ(sample.size(), RegtestBase58().size());
    EXPECT_EQ(sample[0], RegtestBase58()[0]);
    EXPECT_FALSE(AddressStringIsValid(sample));
    field->setText(QString::fromStdString(sample));
    FocusInThenOut();
    EXPECT_TRUE(ShowsInvalid());
    EXPECT_FALSE(field->checkedValid());
    qt_test::SaveScreenshot(&window, "address_field_sample_refused");
}

TEST_F(QtAddressField, TypingFiltersAndFocusOutMarks)
{
    // Typed: the refused characters are dropped, white space is removed.
    field->setFocus();
    ASSERT_TRUE(qt_test::WaitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, "rvn1 q-_.IO");
    EXPECT_EQ(field->text(), QString("rvn1q"));

    // Pasted or set: white space and zero-width characters go, the rest stays.
    const QString address = QString::fromStdString(RegtestBech32());
    field->setText(U("\xE2\x80\x8B") + address.left(10) + U(" \xC2\xA0") + address.mid(10) + U("\n"));
    EXPECT_EQ(field->text(), address);
    FocusInThenOut();
    EXPECT_FALSE(ShowsInvalid());
    EXPECT_TRUE(field->checkedValid());

    struct Row {
        std::string text;
        bool invalid_after_focus_out;
    };
    const std::vector<Row> rows{
        {RegtestBase58(), false},
        {RegtestMweb(), false},
        {MainBech32(), true},
        {MainMweb(), true},
        {"rvn1garbage", true},
        {"", false}, // an empty field is never marked
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        field->setText(QString::fromStdString(r.text));
        QSignalSpy spy(field, &QValidatedLineEdit::validationDidChange);
        FocusInThenOut();
        EXPECT_EQ(ShowsInvalid(), r.invalid_after_focus_out);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(field->checkedValid(), !r.invalid_after_focus_out);
    }

    // Marked red; the next keystroke clears the mark.
    field->setText(QString::fromStdString(MainBech32()));
    FocusInThenOut();
    ASSERT_TRUE(ShowsInvalid());
    qt_test::SaveScreenshot(&window, "address_field_other_chain_red");
    field->setFocus();
    ASSERT_TRUE(qt_test::WaitFor([&] { return field->hasFocus(); }));
    EXPECT_FALSE(ShowsInvalid()); // gaining the focus clears it too
    other->setFocus();
    ASSERT_TRUE(qt_test::WaitFor([&] { return other->hasFocus(); }));
    ASSERT_TRUE(ShowsInvalid());
    field->end(false);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(ShowsInvalid());
}

TEST_F(QtAddressField, DisablingClearsTheMarkAndEnablingChecksAgain)
{
    field->setText(QString::fromStdString(MainBech32()));
    FocusInThenOut();
    ASSERT_TRUE(ShowsInvalid());
    field->setEnabled(false);
    EXPECT_FALSE(ShowsInvalid());
    EXPECT_FALSE(field->isEnabled());
    field->setEnabled(true);
    EXPECT_TRUE(ShowsInvalid());
    EXPECT_TRUE(field->isEnabled());

    // A disabled field with an acceptable address is checked-valid without any mark.
    field->setText(QString::fromStdString(RegtestBech32()));
    field->setEnabled(false);
    EXPECT_TRUE(field->checkedValid());

    // While checking is off nothing is marked or signalled; switching it on checks at once.
    field->setEnabled(true);
    field->setText(QString::fromStdString(MainBech32()));
    field->setValidityChecking(false);
    QSignalSpy spy(field, &QValidatedLineEdit::validationDidChange);
    FocusInThenOut();
    EXPECT_FALSE(ShowsInvalid());
    EXPECT_EQ(spy.count(), 0);
    field->setValidityChecking(true);
    EXPECT_TRUE(ShowsInvalid());
    EXPECT_EQ(spy.count(), 1);

    field->resetText();
    EXPECT_FALSE(ShowsInvalid());
    EXPECT_TRUE(field->text().isEmpty());
}

TEST(QtValidatedLineEdit, MarkingAndStyleChanges)
{
    QValidatedLineEdit edit(nullptr);
    // An own validator that refuses the text makes it invalid; no check validator is needed.
    QIntValidator digits(0, 99, nullptr);
    edit.setValidator(&digits);
    edit.setText("123"); // set by the program: kept, but not acceptable input
    QSignalSpy spy(&edit, &QValidatedLineEdit::validationDidChange);
    QMetaObject::invokeMethod(&edit, "checkValidity");
    EXPECT_EQ(edit.styleSheet(), QString(INVALID_STYLE));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(edit.checkedValid());

    // setValid restyles only on a change: a style set from outside survives a repeated call.
    edit.setStyleSheet("color: blue");
    edit.setValid(false);
    EXPECT_EQ(edit.styleSheet(), QString("color: blue"));
    edit.setValid(true);
    EXPECT_TRUE(edit.styleSheet().isEmpty());
    edit.setStyleSheet("color: green");
    edit.setValid(true);
    EXPECT_EQ(edit.styleSheet(), QString("color: green"));

    // A check validator that refuses everything still leaves an empty field unmarked.
    MarluneAddressCheckValidator check(nullptr);
    edit.setValidator(nullptr);
    edit.attachCheckValidator(&check);
    edit.clear();
    QMetaObject::invokeMethod(&edit, "checkValidity");
    EXPECT_NE(edit.styleSheet(), QString(INVALID_STYLE));
}

TEST(QtValueComboBox, SelectsByValue)
{
    QValueComboBox box(nullptr);
    box.addItem("zero", 0);
    box.addItem("one", 1);
    box.addItem("text", QString("Abc"));
    box.addItem("one again", 1);
    QSignalSpy spy(&box, &QValueComboBox::valueChanged);
    spy.clear();

    box.setValue(1);
    EXPECT_EQ(box.currentIndex(), 1); // the first item holding the value
    EXPECT_EQ(box.value(), QVariant(1));
    EXPECT_EQ(spy.count(), 1);
    box.setValue(1); // already selected: no change, no signal
    EXPECT_EQ(spy.count(), 1);

    box.setValue(QString("Abc"));
    EXPECT_EQ(box.currentIndex(), 2);
    box.setValue(QString("abc")); // case-sensitive: no item
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_FALSE(box.value().isValid());
    EXPECT_EQ(spy.count(), 3);

    // The user's choice is reported the same way.
    box.setCurrentIndex(0);
    EXPECT_EQ(box.value(), QVariant(0));
    EXPECT_EQ(spy.count(), 4);

    // Another role holds the values.
    box.setItemData(3, QString("x"), Qt::UserRole + 1);
    box.setValueRole(Qt::UserRole + 1);
    box.setValue(QString("x"));
    EXPECT_EQ(box.currentIndex(), 3);
    EXPECT_EQ(box.property("value"), QVariant(QString("x")));
    EXPECT_TRUE(box.metaObject()->userProperty().name() == QByteArray("value"));
}

} // namespace
