// The fee section of the send page: the settings it starts from and writes
// back, the migrated slider position, the recommended-fee label with the
// fallback warning, the collapsed summary and the custom rate's floor.
#include <interfaces/wallet.h>
#include <node/ui_interface.h>
#include <qt/amountfield.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/sendcoinsdialog.h>
#include <qt/test/sendpage.h>
#include <qt/test/util.h>
#include <wallet/coincontrol.h>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using send_test::SendPage;

class QtFeeSection : public ::testing::Test
{
protected:
    static int SelectedTarget(const SendPage& page)
    {
        // Translates the selected row through the dialog's own table, so the tests compare block
        // targets and do not depend on the row texts.
        return SendCoinsDialog::targetAtIndex(page.Child<QComboBox>("confTargetSelector")->currentIndex());
    }
};

TEST_F(QtFeeSection, TargetTableMapsBothWays)
{
    // Indexes outside the list are clamped to its ends: -1 gives the first target, 2, and 9 gives
    // the last, 1008.
    EXPECT_EQ(SendCoinsDialog::targetAtIndex(-1), 2);
    EXPECT_EQ(SendCoinsDialog::targetAtIndex(0), 2);
    EXPECT_EQ(SendCoinsDialog::targetAtIndex(4), 24);
    EXPECT_EQ(SendCoinsDialog::targetAtIndex(8), 1008);
    EXPECT_EQ(SendCoinsDialog::targetAtIndex(9), 1008);
    EXPECT_EQ(SendCoinsDialog::indexForTarget(1), 0);
    EXPECT_EQ(SendCoinsDialog::indexForTarget(7), 3);
    // A target that is not in the list goes up to the next one that is: 15 becomes entry 4, which
    // stands for 24. Anything above 1008 gets the last entry.
    EXPECT_EQ(SendCoinsDialog::indexForTarget(15), 4);
    EXPECT_EQ(SendCoinsDialog::indexForTarget(2000), 8);
}

TEST_F(QtFeeSection, FirstRunStartsCollapsedOnTheRecommendedFee)
{
    SendPage p("fee_first");
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    EXPECT_TRUE(p.Child<QRadioButton>("radioSmartFee")->isChecked());
    EXPECT_TRUE(p.Child<QWidget>("frameFeeSelection")->isHidden());
    EXPECT_FALSE(p.Child<QPushButton>("buttonChooseFee")->isHidden());
    EXPECT_TRUE(p.Child<QPushButton>("buttonMinimizeFee")->isHidden());
    // The fee for 1000 bytes is also the lowest rate per kB, which is the unit of the custom fee
    // field.
    const CAmount required = wallet.requiredFee(1000, 0);
    ASSERT_GT(required, 0);
    EXPECT_EQ(p.Child<MarluneAmountField>("customFee")->amountValue(), required) << "raised from 0 to the floor";
    EXPECT_EQ(p.Child<QComboBox>("confTargetSelector")->count(), 9);
    EXPECT_EQ(p.Child<QComboBox>("confTargetSelector")->itemText(0), GUIUtil::roughDurationText(240) + " (2 blocks)");
    // The wallet's target goes through the table both ways, because the selector can only show the
    // listed target it is rounded to.
    EXPECT_EQ(SelectedTarget(p), SendCoinsDialog::targetAtIndex(
                                     SendCoinsDialog::indexForTarget(static_cast<int>(wallet.confirmationTarget()))));
    EXPECT_FALSE(p.Child<QWidget>("labelCustomFeeWarning")->isEnabled());

    // The custom rate and target are written back when the page goes.
    p.Child<QPushButton>("buttonChooseFee")->click();
    p.Child<QRadioButton>("radioCustomFee")->click();
    EXPECT_TRUE(p.Child<QWidget>("customFee")->isEnabled());
    EXPECT_FALSE(p.Child<QWidget>("confTargetSelector")->isEnabled());
    // Three times the floor, so the value is not raised and can be told apart from the start value
    // when it is read back.
    p.Child<MarluneAmountField>("customFee")->setAmountValue(required * 3);
    p.Child<QComboBox>("confTargetSelector")->setCurrentIndex(2);
    // Destroying the page is what writes the settings, so they are read only after this line. Row
    // 2 of the selector is stored as its target, 6, and the custom fee as choice 1.
    p.page.reset();
    QSettings settings;
    EXPECT_FALSE(settings.value("fFeeSectionMinimized").toBool());
    EXPECT_EQ(settings.value("nFeeRadio").toInt(), 1);
    EXPECT_EQ(settings.value("nConfTarget").toInt(), 6);
    EXPECT_EQ(settings.value("nTransactionFee").toLongLong(), required * 3);
}

TEST_F(QtFeeSection, StoredSettingsChooseTheStart)
{
    // The store function fills the settings before the page reads them, and check looks at them
    // once the page is built. A target of 0 means that the selector is not checked in that case.
    struct Case {
        const char* name;
        std::function<void(QSettings&)> store;
        bool custom;
        int target;
        std::function<void(QSettings&)> check;
    };
    const Case cases[] = {
        {"a custom fee without a fee choice selects the custom fee",
         [](QSettings& s) { s.setValue("nTransactionFee", qint64{5000}); }, true, 0,
         [](QSettings& s) { EXPECT_EQ(s.value("nFeeRadio").toInt(), 1); }},
        {"an older slider position becomes a target",
         [](QSettings& s) { s.setValue("nSmartFeeSliderPosition", 10); }, false, 24,
         [](QSettings& s) {
             // The old key is removed, so the conversion happens once. Position 10 is stored as
             // target 15, while the selector shows 24, the next listed target.
             EXPECT_FALSE(s.contains("nSmartFeeSliderPosition"));
             EXPECT_EQ(s.value("nConfTarget").toInt(), 15);
         }},
        {"a target beyond the list selects the last one",
         [](QSettings& s) { s.setValue("nConfTarget", 3000); }, false, 1008, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendPage p("fee_stored", {}, {}, [&] {
            QSettings settings;
            settings.clear();
            c.store(settings);
        });
        EXPECT_EQ(p.Child<QRadioButton>("radioCustomFee")->isChecked(), c.custom);
        if (c.target) {
            EXPECT_EQ(SelectedTarget(p), c.target);
        }
        QSettings settings;
        // Has to run before the page is destroyed, as that writes the selected target back over
        // the migrated one. The last case has no check, and calling an empty std::function would
        // throw.
        if (c.check) c.check(settings);
        p.page.reset();
        if (c.target == 1008) {
            EXPECT_EQ(QSettings().value("nConfTarget").toInt(), 1008);
        }
    }
}

TEST_F(QtFeeSection, FallbackRateShowsTheWarningInTheThemesColour)
{
    SendPage p("fee_fallback");
    auto* warning = p.Child<QLabel>("fallbackFeeWarningLabel");
    // No estimates on a fresh regtest chain: the wallet falls back.
    EXPECT_FALSE(p.Child<QLabel>("labelSmartFee2")->isHidden());
    EXPECT_TRUE(p.Child<QLabel>("labelFeeEstimation")->text().isEmpty());
    EXPECT_FALSE(warning->isHidden());
    // The wallet's minimum for 1000 bytes, with no estimate to go by, is the fallback rate per kB
    // that the label must show.
    const CAmount fallback = p.wallet.model->walletInterface().minimumFee(1000, 0, wallet::CoinSelectionControl(), nullptr, nullptr);
    EXPECT_EQ(p.Child<QLabel>("labelSmartFee")->text(),
              MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, fallback) + "/kB");

    struct Theme {
        QColor text;
        QString colour;
    };
    // The warning's colour is worked out from the label's text colour. Changing the palette is not
    // enough here: the slot is called by name to compute it again, and the ASSERT catches a
    // renamed slot.
    for (const Theme& theme : {Theme{Qt::white, "#cc5b1e"}, Theme{Qt::black, "#ffb030"}}) {
        SCOPED_TRACE(theme.colour.toStdString());
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, theme.text);
        warning->setPalette(palette);
        ASSERT_TRUE(QMetaObject::invokeMethod(p.page.get(), "updateSmartFeeLabel"));
        EXPECT_EQ(warning->styleSheet(), "QLabel { color: " + theme.colour + "; }");
        EXPECT_GT(warning->indent(), 0);
    }
}

TEST_F(QtFeeSection, CollapsedSummaryShowsTheChosenRate)
{
    SendPage p("fee_summary");
    p.Child<QPushButton>("buttonChooseFee")->click();
    EXPECT_FALSE(p.Child<QWidget>("frameFeeSelection")->isHidden());
    p.Child<QPushButton>("buttonMinimizeFee")->click();
    EXPECT_EQ(p.Child<QLabel>("labelFeeMinimized")->text(), p.Child<QLabel>("labelSmartFee")->text());

    p.Child<QPushButton>("buttonChooseFee")->click();
    p.Child<QRadioButton>("radioCustomFee")->click();
    p.Child<MarluneAmountField>("customFee")->setAmountValue(123456);
    p.Child<QPushButton>("buttonMinimizeFee")->click();
    // The custom fee is in base units with eight decimals to the coin, so 123456 reads 0.00123456.
    EXPECT_EQ(p.Child<QLabel>("labelFeeMinimized")->text(), "0.00123456 VN/kB");
    EXPECT_TRUE(p.Child<QWidget>("frameFeeSelection")->isHidden());
}

TEST_F(QtFeeSection, TipsDuringTheInitialDownloadLeaveTheLabelsAlone)
{
    SendPage p("fee_tips");
    auto* label = p.Child<QLabel>("labelSmartFee");
    const QString estimate = label->text();
    // A marker that any refresh would overwrite, so finding it later proves that the tip was
    // skipped.
    label->setText("stale");
    const auto tip = [&](SynchronizationState state) {
        ASSERT_TRUE(QMetaObject::invokeMethod(p.page.get(), "updateNumberOfBlocks", Q_ARG(int, 1),
                                              Q_ARG(QDateTime, QDateTime()), Q_ARG(double, 1.0), Q_ARG(bool, false),
                                              Q_ARG(SynchronizationState, state)));
    };
    tip(SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    tip(SynchronizationState::SYNC_REINDEX);
    EXPECT_EQ(label->text(), "stale");
    tip(SynchronizationState::SYNC_DONE);
    // No block was mined in between, so the refresh must give the same text as at the start.
    EXPECT_EQ(label->text(), estimate);
}

// While another page of the window covers the send page, tips leave its estimate and peg-in button alone (they read
// the node under its locks); the page brings both up to date as it shows, and follows each tip while it shows.
TEST_F(QtFeeSection, TipsWhileAnotherPageCoversThePageAreAppliedAsItShows)
{
    // Declared first so that it is destroyed last. The stack becomes the parent of both pages, and
    // if it went first it would delete them while their real owners still hold them.
    QStackedWidget stack;
    SendPage p("fee_covered");
    QWidget other;
    stack.addWidget(&other);
    stack.addWidget(p.page.get());
    stack.setCurrentWidget(&other);
    stack.show();
    auto* label = p.Child<QLabel>("labelSmartFee");
    auto* peg_in = p.Child<QPushButton>("pushButtonMWEBPegIn");
    const QString estimate = label->text();
    const bool peg_in_enabled = peg_in->isEnabled();
    const auto tip = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(p.page.get(), "updateNumberOfBlocks", Q_ARG(int, 1),
                                              Q_ARG(QDateTime, QDateTime()), Q_ARG(double, 1.0), Q_ARG(bool, false),
                                              Q_ARG(SynchronizationState, SynchronizationState::SYNC_DONE)));
    };
    const auto make_stale = [&] {
        label->setText("stale");
        // The button is flipped from its real state, so a refresh shows whether that state is
        // enabled or disabled.
        peg_in->setEnabled(!peg_in_enabled);
    };

    make_stale();
    tip();
    tip();
    EXPECT_EQ(label->text(), "stale");
    EXPECT_EQ(peg_in->isEnabled(), !peg_in_enabled);
    // Switching the stack shows the page, and the tips held back so far are applied before this
    // call returns.
    stack.setCurrentWidget(p.page.get());
    EXPECT_EQ(label->text(), estimate);
    EXPECT_EQ(peg_in->isEnabled(), peg_in_enabled);

    // Shown again with no tip in between: nothing to bring up to date.
    make_stale();
    stack.setCurrentWidget(&other);
    stack.setCurrentWidget(p.page.get());
    // Being shown is not enough for a refresh: with no tip since the last one, the marker stays.
    EXPECT_EQ(label->text(), "stale");
    // The page is now the visible one, so this tip is applied at once.
    tip();
    EXPECT_EQ(label->text(), estimate);
    EXPECT_EQ(peg_in->isEnabled(), peg_in_enabled);
}

} // namespace
