// Network and platform styles: names, suffixes, icons and their recolouring.
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QColor>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The drawing colour of both base images, and a point inside the drawing of each.
const QColor BASE_COLOUR("#2f6fd0");
const QPoint INSIDE(64, 10);

QImage Argb(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

struct Hsl {
    int h, s, l;
};

Hsl HslOf(const QColor& colour)
{
    Hsl out{};
    colour.getHsl(&out.h, &out.s, &out.l);
    return out;
}

TEST(QtNetworkStyle, TableOfNetworks)
{
    const Hsl base = HslOf(BASE_COLOUR);
    struct Row {
        const char* network;
        const char* application_name;
        const char* suffix;
        const char* image;
        int hue_shift;
        int saturation_reduction;
    };
    const std::vector<Row> rows{
        {"main", "Vorn-Qt", "", ":/icons/vorn", 0, 0},
        {"test", "Vorn-Qt-testnet", "[test]", ":/icons/vorn_splash", 0, 0},
        {"signet", "Vorn-Qt-signet", "[signet]", ":/icons/vorn_splash", 35, 15},
        {"regtest", "Vorn-Qt-regtest", "[regtest]", ":/icons/vorn_splash", 60, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.network);
        const std::unique_ptr<const NetworkStyle> style(NetworkStyle::forNetwork(r.network));
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->applicationName().toStdString(), r.application_name);
        EXPECT_EQ(style->titleSuffix().toStdString(), r.suffix);

        const QPixmap source(r.image);
        ASSERT_FALSE(source.isNull());
        const QImage base_image = Argb(source);
        const QImage app = Argb(style->applicationIcon().pixmap(source.size()));
        ASSERT_EQ(app.size(), source.size());

        // The window icon is the same picture at exactly 256 by 256.
        EXPECT_TRUE(style->windowIcon().availableSizes().contains(QSize(256, 256)));
        EXPECT_EQ(style->windowIcon().pixmap(QSize(256, 256)).size(), QSize(256, 256));
        EXPECT_NE(source.size(), QSize(256, 256));

        const QColor pixel = app.pixelColor(INSIDE);
        EXPECT_EQ(pixel.alpha(), 255);
        EXPECT_EQ(app.pixelColor(0, 0).alpha(), 0); // the ground stays transparent
        if (r.hue_shift == 0) {
            EXPECT_EQ(app, base_image);
            EXPECT_EQ(pixel.rgb(), BASE_COLOUR.rgb());
        } else {
            const Hsl got = HslOf(pixel);
            EXPECT_NEAR(got.h, (base.h + r.hue_shift) % 360, 1);
            EXPECT_NEAR(got.s, base.s - r.saturation_reduction, 1);
            EXPECT_NEAR(got.l, base.l, 1);
            // Alpha is kept pixel by pixel, also on the anti-aliased rim.
            for (int y = 0; y < app.height(); ++y) {
                for (int x = 0; x < app.width(); ++x) ASSERT_EQ(qAlpha(app.pixel(x, y)), qAlpha(base_image.pixel(x, y)));
            }
        }
    }
    for (const char* unknown : {"Main", "", "testnet", "regtest "}) {
        EXPECT_EQ(NetworkStyle::forNetwork(unknown), nullptr) << unknown;
    }
}

TEST(QtNetworkStyle, IconsSideBySide)
{
    QWidget sheet;
    auto* grid = new QGridLayout(&sheet);
    int column = 0;
    for (const char* network : {"main", "test", "signet", "regtest"}) {
        const std::unique_ptr<const NetworkStyle> style(NetworkStyle::forNetwork(network));
        auto* icon = new QLabel(&sheet);
        icon->setPixmap(style->windowIcon().pixmap(QSize(128, 128)));
        grid->addWidget(icon, 0, column);
        grid->addWidget(new QLabel(style->applicationName() + QString(" ") + style->titleSuffix(), &sheet), 1, column);
        ++column;
    }
    sheet.show();
    EXPECT_FALSE(qt_test::SaveScreenshot(&sheet, "network_styles").isEmpty());
}

/** Installs a palette for the scope and puts the application's palette back. */
class PaletteGuard
{
public:
    explicit PaletteGuard(const QPalette& palette) { QApplication::setPalette(palette); }
    ~PaletteGuard() { QApplication::setPalette(m_saved); }

private:
    const QPalette m_saved{QApplication::palette()};
};

TEST(QtPlatformStyle, TableOfPlatforms)
{
    struct Row {
        const char* name;
        bool images;
        bool tints;
        bool spacing;
    };
    for (const Row& r : std::vector<Row>{{"other", true, true, false}, {"windows", true, false, false}, {"macosx", false, false, true}}) {
        SCOPED_TRACE(r.name);
        const std::unique_ptr<const PlatformStyle> style(PlatformStyle::forPlatform(r.name));
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->platformName(), QString(r.name));
        EXPECT_EQ(style->showsButtonImages(), r.images);
        EXPECT_EQ(style->usesExtraSpacing(), r.spacing);
        EXPECT_EQ(style->textTintColor(), QApplication::palette().color(QPalette::WindowText));
        if (!r.tints) {
            EXPECT_EQ(style->tintColor(), QColor(0, 0, 0));
        }
        // The image of a path is recoloured only when icons are tinted.
        const QImage image = style->tintedImage(":/icons/vorn").convertToFormat(QImage::Format_ARGB32);
        const QColor drawn = image.pixelColor(INSIDE);
        EXPECT_EQ(drawn.rgb(), r.tints ? style->tintColor().rgb() : BASE_COLOUR.rgb());
    }
    for (const char* unknown : {"Other", "", "linux", "windows "}) {
        EXPECT_EQ(PlatformStyle::forPlatform(unknown), nullptr) << unknown;
    }
}

TEST(QtPlatformStyle, TintColourIsTheOneNearerTheTextsLightness)
{
    struct Row {
        const char* name;
        QColor text, highlight, highlighted_text;
        bool expect_highlight;
    };
    const std::vector<Row> rows{
        // dark theme: light text; the highlight is nearer its lightness
        {"dark", QColor(235, 235, 235), QColor(61, 174, 233), QColor(20, 20, 20), true},
        // light theme: dark text; the highlighted text is nearer
        {"light", QColor(0, 0, 0), QColor(200, 200, 255), QColor(80, 80, 80), false},
        // a tie goes to the highlighted text
        {"tie", QColor(128, 128, 128), QColor(228, 228, 228), QColor(28, 28, 28), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::WindowText, r.text);
        palette.setColor(QPalette::Highlight, r.highlight);
        palette.setColor(QPalette::HighlightedText, r.highlighted_text);
        PaletteGuard guard(palette);
        const std::unique_ptr<const PlatformStyle> style(PlatformStyle::forPlatform("other"));
        EXPECT_EQ(style->tintColor(), r.expect_highlight ? r.highlight : r.highlighted_text);
        EXPECT_EQ(style->textTintColor(), r.text);
    }
}

TEST(QtPlatformStyle, TintingKeepsAlpha)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::WindowText, QColor(10, 10, 10));
    palette.setColor(QPalette::Highlight, QColor(200, 40, 40));
    palette.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    PaletteGuard guard(palette);

    // Three pixels: transparent, half transparent, opaque; two icon sizes.
    QImage small(3, 1, QImage::Format_ARGB32);
    small.setPixel(0, 0, qRgba(0, 200, 0, 0));
    small.setPixel(1, 0, qRgba(0, 200, 0, 128));
    small.setPixel(2, 0, qRgba(0, 200, 0, 255));
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(small));
    icon.addPixmap(QPixmap::fromImage(small.scaled(6, 2)));

    const std::unique_ptr<const PlatformStyle> other(PlatformStyle::forPlatform("other"));
    const std::unique_ptr<const PlatformStyle> windows(PlatformStyle::forPlatform("windows"));
    const QColor tint = other->tintColor();
    ASSERT_EQ(tint, QColor(200, 40, 40));

    struct Case {
        const char* name;
        QIcon icon;
        QColor colour;
    };
    for (const Case& c : std::vector<Case>{{"tinted", other->tintedIcon(icon), tint},
                                           {"text tinted (windows)", windows->textTintedIcon(icon), QColor(10, 10, 10)}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.icon.availableSizes(), icon.availableSizes());
        const QImage out = c.icon.pixmap(QSize(3, 1)).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(out.pixel(1, 0)), 128);
        EXPECT_EQ(qAlpha(out.pixel(2, 0)), 255);
        EXPECT_EQ(QColor(out.pixel(2, 0)).rgb(), c.colour.rgb());
        // Stored premultiplied, a half-transparent pixel comes back within rounding.
        EXPECT_NEAR(qRed(out.pixel(1, 0)), c.colour.red(), 2);
        EXPECT_NEAR(qGreen(out.pixel(1, 0)), c.colour.green(), 2);
        EXPECT_NEAR(qBlue(out.pixel(1, 0)), c.colour.blue(), 2);
    }
    // Untinted platforms hand the icon back unchanged.
    EXPECT_EQ(windows->tintedIcon(icon).cacheKey(), icon.cacheKey());

    // From a file: one size, the image's own, tinted.
    const QIcon from_file = other->tintedIconFromFile(":/icons/vorn");
    ASSERT_EQ(from_file.availableSizes(), QList<QSize>{QSize(128, 128)});
    const QImage file_image = from_file.pixmap(QSize(128, 128)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(file_image.pixelColor(INSIDE).rgb(), tint.rgb());
    EXPECT_EQ(qAlpha(file_image.pixel(0, 0)), 0);
    EXPECT_FALSE(windows->tintedIconFromFile(":/icons/vorn").isNull());

    // Nothing to load or no sizes: empty results.
    EXPECT_TRUE(other->tintedIconFromFile(":/icons/none").isNull());
    EXPECT_TRUE(other->tintedImage(":/icons/none").isNull());
    EXPECT_TRUE(other->tintedIcon(QIcon()).isNull());
}

} // namespace
