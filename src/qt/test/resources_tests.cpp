// The compiled-in bundles (icons, spinner frames, translation catalogues) and
// the core's translation hook.
#include <qt/guiresources.h>
#include <qt/test/util.h>
#include <util/translation.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTransform>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

QImage Load(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

/** True when every drawn pixel has the same colour (within the rounding of anti-aliased edges). */
bool SingleColour(const QImage& image, QRgb* colour_out)
{
    bool found = false;
    QRgb colour = 0;
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < 64) continue; // rim pixels carry little colour information
            ++drawn;
            if (!found) {
                colour = p;
                found = true;
            } else if (std::abs(qRed(p) - qRed(colour)) > 3 || std::abs(qGreen(p) - qGreen(colour)) > 3 ||
                       std::abs(qBlue(p) - qBlue(colour)) > 3) {
                return false;
            }
        }
    }
    if (colour_out) *colour_out = colour;
    return drawn > 0;
}

TEST(QtResources, IconsAreSingleColourOnTransparency)
{
    for (const char* path : {":/icons/vorn", ":/icons/vorn_splash"}) {
        SCOPED_TRACE(path);
        const QImage image = Load(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(128, 128));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        QRgb colour;
        EXPECT_TRUE(SingleColour(image, &colour));
    }
    // Aliased without extension: the file names do not reach the program.
    EXPECT_TRUE(QImage(":/icons/vorn.svg").isNull());
}

// The history's status, type and watch-only marks (the table model names them
// by path only, so a missing one would show an empty cell).
TEST(QtResources, TransactionMarksAreSingleColourDrawings)
{
    for (const char* name : {"transaction_0", "transaction_1", "transaction_2", "transaction_3", "transaction_4",
                             "transaction_5", "transaction_confirmed", "transaction_conflicted",
                             "transaction_abandoned", "tx_mined", "tx_input", "tx_output", "tx_inout", "eye"}) {
        SCOPED_TRACE(name);
        const QImage image = Load(QString(":/icons/") + name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_TRUE(SingleColour(image, nullptr));
    }
}

TEST(QtResources, SpinnerFramesTurnOneDrawing)
{
    std::vector<QImage> frames;
    for (int i = 0; i < 36; ++i) {
        const QString path = QString(":/animation/spinner-%1").arg(i, 3, 10, QChar('0'));
        frames.push_back(Load(path));
        ASSERT_FALSE(frames.back().isNull()) << path.toStdString();
        EXPECT_EQ(frames.back().size(), QSize(32, 32));
        QRgb colour;
        ASSERT_TRUE(SingleColour(frames.back(), &colour));
        EXPECT_EQ(qRgb(qRed(colour), qGreen(colour), qBlue(colour)), qRgb(0, 0, 0));
    }
    EXPECT_TRUE(QImage(":/animation/spinner-036").isNull());
    for (int i = 1; i < 36; ++i) EXPECT_NE(frames[i], frames[i - 1]) << i;

    // Frame 9 is frame 0 turned by a right angle (the dots' alpha within anti-aliasing).
    const QImage turned = frames[0].transformed(QTransform().rotate(90));
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (std::abs(qAlpha(turned.pixel(x, y)) - qAlpha(frames[9].pixel(x, y))) > 40) ++differing;
        }
    }
    EXPECT_LE(differing, 8);
}

TEST(QtResources, TranslationCataloguesLoad)
{
    const QStringList entries = QDir(":/translations").entryList();
    EXPECT_EQ(entries.size(), 85);
    for (const QString& code : entries) {
        QTranslator translator;
        EXPECT_TRUE(translator.load(code, ":/translations/")) << code.toStdString();
    }
    for (const char* code : {"de", "en_GB", "pt_BR", "zh-Hans", "sr@latin", "uz@Cyrl", "fil", "pam", "szl"}) {
        EXPECT_TRUE(entries.contains(code)) << code;
    }
    // Translator file search: "de_DE" finds "de" by cutting at the underscore.
    QTranslator translator;
    EXPECT_TRUE(translator.load("de_DE", ":/translations/"));
    EXPECT_FALSE(translator.load("xx", ":/translations/"));
}

/** Answers one text of one context. */
class FixedTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (std::string(context) == "vorn-core" && std::string(source) == "Loading block index...") {
            return QString::fromUtf8("Blockindex wird geladen \xE2\x80\xA6");
        }
        if (std::string(context) == "OtherContext") return QString("wrong context");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

TEST(QtResources, CoreTextsAreTranslatedThroughTheHook)
{
    // The test program installs the hook as the GUI program does.
    ASSERT_TRUE(static_cast<bool>(G_TRANSLATION_FUN));
    EXPECT_EQ(TranslateText("Loading block index...").translated, "Loading block index...");

    FixedTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const bilingual_str text = TranslateText("Loading block index...");
    EXPECT_EQ(text.original, "Loading block index...");
    EXPECT_EQ(text.translated, "Blockindex wird geladen \xE2\x80\xA6");
    EXPECT_EQ(translateForCore("Done loading"), "Done loading");
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(translateForCore("Loading block index..."), "Loading block index...");
}

} // namespace
