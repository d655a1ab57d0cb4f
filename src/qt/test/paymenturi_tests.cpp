// The payment-URI codec: building, reading, and the round trip of recipients.
#include <qt/guiutil.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/test/addresses.h>
#include <qt/test/util.h>

#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qt_test::MainBech32;
using qt_test::RegtestBech32;
using qt_test::RegtestMweb;

// Sets just these four fields; the others keep what the default-constructed record holds, so a
// case that depends on another one, such as subtractFee in ReadsAndRefuses, sets it by hand.
SendCoinsRecipient Recipient(const QString& address, CAmount amount, const QString& label, const QString& message)
{
    SendCoinsRecipient r;
    r.address = address;
    r.amount = amount;
    r.label = label;
    r.message = message;
    return r;
}

TEST(QtPaymentUri, BuildsItemsInOrderAndEncodesTexts)
{
    struct Row {
        SendCoinsRecipient recipient;
        std::string expected;
    };
    // Amounts count units of 1e-8 and are written with eight decimals: 150000000 gives 1.50000000
    // and 1 gives 0.00000001. A zero amount or an empty text leaves its item out, and the first
    // item present takes the '?', so a message alone gives ?message=y. Texts are percent-encoded
    // as UTF-8 bytes, while ~-._ stay as they are.
    const std::vector<Row> rows{
        {Recipient("A", 0, "", ""), "vorn:A"},
        {Recipient("A", 150000000, "Ann & Bo", "Thanks!"), "vorn:A?amount=1.50000000&label=Ann%20%26%20Bo&message=Thanks%21"},
        {Recipient("A", 0, "x", "y"), "vorn:A?label=x&message=y"},
        {Recipient("A", 0, "", "y"), "vorn:A?message=y"},
        // no group separators however large the amount
        {Recipient("A", 1234567 * 100000000LL, "", ""), "vorn:A?amount=1234567.00000000"},
        {Recipient("A", 1, "~-._", ""), "vorn:A?amount=0.00000001&label=~-._"},
        {Recipient("A", 0, QString::fromUtf8("Zo\xC3\xAB \xE2\x82\xAC"), ""), "vorn:A?label=Zo%C3%AB%20%E2%82%AC"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(GUIUtil::makePaymentUri(r.recipient).toStdString(), r.expected);
    }
}

TEST(QtPaymentUri, UpperCaseOnlyForThisChainsBech32)
{
    const QString own = QString::fromStdString(RegtestBech32());
    ASSERT_TRUE(own.startsWith("rvn1"));
    EXPECT_EQ(GUIUtil::makePaymentUri(Recipient(own, 100000000, "x", "")), "vorn:" + own.toUpper() + "?amount=1.00000000&label=x");

    // Another chain's bech32, an MWEB address of this chain and a mixed-case text keep their case.
    for (const QString& kept : {QString::fromStdString(MainBech32()), QString::fromStdString(RegtestMweb()),
                                QString("RVN1notlowercase"), QString("mrvn1x")}) {
        // Without an amount or texts the URI ends at the address, so the comparison covers its
        // case exactly.
        EXPECT_EQ(GUIUtil::makePaymentUri(Recipient(kept, 0, "", "")), "vorn:" + kept);
    }

    // The upper-case form reads back and names the same destination.
    SendCoinsRecipient back;
    ASSERT_TRUE(GUIUtil::parsePaymentUri(GUIUtil::makePaymentUri(Recipient(own, 0, "", "")), &back));
    // The parser hands the address back as the URI spells it, so the string can differ from the
    // one that was encoded; the check below shows that it is still accepted.
    EXPECT_EQ(back.address, own.toUpper());
    EXPECT_TRUE(AddressStringIsValid(back.address.toStdString()));
}

TEST(QtPaymentUri, ReadsAndRefuses)
{
    struct Row {
        const char* uri;
        bool ok;
        // This and the columns after it are compared just for accepted rows.
        const char* address;
        CAmount amount;
        const char* label;
        const char* message;
    };
    // 0.001 reads as 100000 units, nine decimals are refused, and 1234567890123 coins would be
    // about 1.2e20 units, beyond a 64-bit integer. An unknown key is skipped, but with the req-
    // prefix it refuses the URI. When a key repeats, the last value wins. One trailing slash is
    // dropped, so A// reads as A/.
    const std::vector<Row> rows{
        {"vorn:A?amount=1", true, "A", 100000000, "", ""},
        {"vorn:A?amount=0.001", true, "A", 100000, "", ""},
        {"vorn:A?amount=", true, "A", 0, "", ""},
        {"vorn:A?amount=1.123456789", false, "", 0, "", ""},
        {"vorn:A?amount=1,5", false, "", 0, "", ""},
        {"vorn:A?amount=1.2.3", false, "", 0, "", ""},
        {"vorn:A?amount=abc", false, "", 0, "", ""},
        {"vorn:A?amount=1234567890123", false, "", 0, "", ""},
        {"vorn:A?req-foo=1", false, "", 0, "", ""},
        {"vorn:A?foo=1", true, "A", 0, "", ""},
        {"vorn:A?req-label=x", true, "A", 0, "x", ""},
        {"vorn:A?req-amount=2", true, "A", 200000000, "", ""},
        {"vorn:A?req-message=m&label=l", true, "A", 0, "l", "m"},
        {"vorn:A?REQ-foo=1", true, "A", 0, "", ""},  // the prefix is case-sensitive
        {"vorn:A?Label=x", true, "A", 0, "", ""},    // so are the keys
        {"vorn:A?req-Label=x", false, "", 0, "", ""},
        {"vorn:A?label=first&label=second", true, "A", 0, "second", ""},
        {"vorn:A?amount=1&amount=2", true, "A", 200000000, "", ""},
        {"vorn:A?label=Ann%20%26%20Bo&message=Thanks%21", true, "A", 0, "Ann & Bo", "Thanks!"},
        {"vorn:A/", true, "A", 0, "", ""},
        {"vorn:A//", true, "A/", 0, "", ""},
        {"vorn:A%20B", true, "A B", 0, "", ""},
        {"vorn:", true, "", 0, "", ""},
        {"VORN:A", true, "A", 0, "", ""}, // URL schemes are case-insensitive
        {"other:A", false, "", 0, "", ""},
        {"vornx:A", false, "", 0, "", ""},
        {"A", false, "", 0, "", ""},
        {"", false, "", 0, "", ""},
        {"http://[::1", false, "", 0, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uri);
        // No row expects these values, so a refused URI that wrote the address or amount, or an
        // accepted one that left a field alone, shows up.
        SendCoinsRecipient out = Recipient("untouched", 7, "old", "old");
        out.subtractFee = true;
        const bool ok = GUIUtil::parsePaymentUri(QString(r.uri), &out);
        ASSERT_EQ(ok, r.ok);
        if (!ok) {
            EXPECT_EQ(out.address, QString("untouched"));
            EXPECT_EQ(out.amount, 7);
            continue;
        }
        EXPECT_EQ(out.address.toStdString(), r.address);
        EXPECT_EQ(out.amount, r.amount);
        EXPECT_EQ(out.label.toStdString(), r.label);
        EXPECT_EQ(out.message.toStdString(), r.message);
        // The whole record is replaced by a fresh one.
        EXPECT_FALSE(out.subtractFee);
        EXPECT_EQ(out.version, SendCoinsRecipient::CURRENT_VERSION);
        // Without a record the text is only checked.
        EXPECT_TRUE(GUIUtil::parsePaymentUri(QString(r.uri), nullptr));
    }
    EXPECT_FALSE(GUIUtil::parsePaymentUri(QUrl(), nullptr));
}

TEST(QtPaymentUri, RecipientsRoundTrip)
{
    // A bare & would start a new item and a bare # a fragment, and decoding once too often would
    // turn 100%25 into 100%. The literal is split before the e because a hex escape takes in every
    // hex digit that follows it.
    const std::vector<QString> texts{
        QString("plain"),
        QString("&=%#?"),
        QString("a&label=evil"),
        QString("100%25 sure"),
        QString("req-foo=1&x"),
        QString("+plus+ /slash/ ;semi; 'q' \"dq\""),
        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
        QString("line\nbreak\ttab"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The added ! makes message and label differ, so swapping them would fail, and 123456789
        // needs all eight decimals (1.23456789), so a lost digit would show.
        const SendCoinsRecipient sent = Recipient(QString::fromStdString(RegtestBech32()), 123456789, text, text + "!");
        const QString uri = GUIUtil::makePaymentUri(sent);
        SendCoinsRecipient back;
        ASSERT_TRUE(GUIUtil::parsePaymentUri(uri, &back)) << uri.toStdString();
        // The address is this chain's bech32, which makePaymentUri raises to upper case, so it
        // comes back changed while the other fields must not.
        EXPECT_EQ(back.address, sent.address.toUpper());
        EXPECT_EQ(back.amount, sent.amount);
        EXPECT_EQ(back.label, sent.label) << uri.toStdString();
        EXPECT_EQ(back.message, sent.message) << uri.toStdString();
    }
}

} // namespace
