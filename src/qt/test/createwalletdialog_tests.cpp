// The create-wallet dialog: Create needs a name, encryption and disabled
// private keys exclude each other, a keyless wallet starts blank, and
// descriptor wallets cannot be chosen.
#include <qt/createwalletdialog.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Shows a CreateWalletDialog and drives it as a user would, with key presses and mouse clicks,
// then reads the outcome from its widgets and accessors. The constructor finds the widgets by
// object name and waits for the window to become active, as keyboard focus depends on that. The
// pointers refer to children the dialog owns and stay null when a name is not found. Each test
// gets a fixture of its own, so no ticks or text carry over.
class QtCreateWallet : public ::testing::Test
{
public:
    QtCreateWallet()
    {
        name = dialog.findChild<QLineEdit*>("wallet_name_line_edit");
        encrypt = dialog.findChild<QCheckBox*>("encrypt_wallet_checkbox");
        no_keys = dialog.findChild<QCheckBox*>("disable_privkeys_checkbox");
        blank = dialog.findChild<QCheckBox*>("blank_wallet_checkbox");
        descriptor = dialog.findChild<QCheckBox*>("descriptor_checkbox");
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        // A missing button box leaves create null instead of being dereferenced, so that a test
        // can report it.
        create = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // EXPECT, because the ASSERT macros return from the function and cannot stand in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    /** A click on the box's indicator, where a user clicks. */
    static void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

    CreateWalletDialog dialog;
    QLineEdit* name{nullptr};
    QCheckBox* encrypt{nullptr};
    QCheckBox* no_keys{nullptr};
    QCheckBox* blank{nullptr};
    QCheckBox* descriptor{nullptr};
    QPushButton* create{nullptr};
};

TEST_F(QtCreateWallet, CreateFollowsTheTypedName)
{
    ASSERT_NE(name, nullptr);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QString("Create Wallet"));
    EXPECT_EQ(create->text(), QString("Create"));
    EXPECT_EQ(name->placeholderText(), QString("Wallet"));
    EXPECT_FALSE(create->isEnabled());
    // Focus arrives through the event loop, so it is waited for.
    EXPECT_TRUE(qt_test::WaitFor([&] { return name->hasFocus(); }));
    qt_test::SaveScreenshot(&dialog, "createwallet_new");

    QTest::keyClicks(name, "w");
    EXPECT_TRUE(create->isEnabled());
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(create->isEnabled());

    QTest::keyClicks(name, "  ");
    // Blanks are not trimmed: two of them count as a name and are returned as they are.
    EXPECT_TRUE(create->isEnabled());
    EXPECT_EQ(dialog.chosenWalletName(), QString("  "));

    // Only typing counts, not a name set by the program.
    name->setText("");
    // setText() emits textChanged but not textEdited, so the state from the last key press stays
    // although the field is now empty.
    EXPECT_TRUE(create->isEnabled());
}

TEST_F(QtCreateWallet, EncryptionAndDisabledKeysExcludeEachOther)
{
    ASSERT_NE(encrypt, nullptr);
    ASSERT_NE(no_keys, nullptr);
    ASSERT_NE(blank, nullptr);

    Click(encrypt);
    EXPECT_TRUE(dialog.encryptChecked());
    EXPECT_FALSE(no_keys->isEnabled());
    EXPECT_FALSE(no_keys->isChecked());
    Click(encrypt);
    EXPECT_TRUE(no_keys->isEnabled());
    EXPECT_FALSE(dialog.noPrivateKeysChecked());

    // This tick also sets the blank box; the untick further down gives encryption back but leaves
    // blank set.
    Click(no_keys);
    EXPECT_TRUE(dialog.noPrivateKeysChecked());
    EXPECT_TRUE(dialog.blankChecked());
    EXPECT_FALSE(encrypt->isEnabled());
    EXPECT_FALSE(dialog.encryptChecked());
    qt_test::SaveScreenshot(&dialog, "createwallet_nokeys");
    Click(no_keys);
    EXPECT_TRUE(encrypt->isEnabled());
    EXPECT_FALSE(dialog.encryptChecked());
    EXPECT_TRUE(dialog.blankChecked());
}

TEST_F(QtCreateWallet, DescriptorWalletsAreNotOffered)
{
    ASSERT_NE(descriptor, nullptr);
    EXPECT_FALSE(descriptor->isEnabled());
    EXPECT_EQ(descriptor->toolTip(), QString("Coming Soon"));
    Click(descriptor);
    EXPECT_FALSE(dialog.descriptorChecked());
}

TEST_F(QtCreateWallet, CreateAcceptsAndCancelRejects)
{
    QTest::keyClicks(name, "new wallet");
    // The name typed before is what enables the button; without it the click would do nothing.
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    CreateWalletDialog other;
    other.show();
    auto* cancel = other.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

} // namespace
