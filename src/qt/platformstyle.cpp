/*
 * Decides per platform family how icons and buttons look, and recolours icons to suit the palette.
 * forPlatform picks a row of a fixed table and builds the style, whose constructor works out two
 * colours from the application palette. The tinting methods then paint one of these colours over
 * an image or over the sizes of an icon. A later palette change does not reach an existing style.
 */
#include <qt/platformstyle.h>

#include <QApplication>
#include <QPalette>
#include <QPixmap>

#include <cstdlib>

namespace {

// One platform's flags, in the order in which forPlatform passes them to the constructor.
struct PlatformStyleRow {
    const char* name;
    bool images_on_buttons;
    bool tint_icons;
    bool extra_spacing;
};

const PlatformStyleRow PLATFORM_STYLES[] = {
    {"macosx", false, false, true},
    {"windows", true, false, false},
    {"other", true, true, false},
};

/** Every pixel takes the colour's red, green and blue and keeps its own alpha. */
void FillImageWithColor(QImage& image, const QColor& color)
{
    // ARGB32 holds colour and alpha independently, so one can be replaced without the other. In an
    // indexed image setPixel would expect a table index instead of a colour.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = image.height() - 1; y >= 0; --y) {
            const QRgb pixel = image.pixel(x, y);
            // With pure red as the tint, a half-transparent black pixel (0, 0, 0, 128) becomes
            // (255, 0, 0, 128), and a pixel of alpha 0 stays invisible. The alpha channel alone
            // carries the shape.
            image.setPixel(x, y, qRgba(color.red(), color.green(), color.blue(), qAlpha(pixel)));
        }
    }
}

// Renders the normal, off state of the icon at its sizes and collects the tinted pixmaps in a new
// icon. A null icon gives an empty one.
QIcon TintIconSizes(const QIcon& icon, const QColor& color)
{
    QIcon tinted;
    QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    // A scalable icon (a drawing from the resources) lists no sizes: tint it at those views ask for.
    if (sizes.isEmpty() && !icon.isNull()) {
        for (const int side : {16, 24, 32, 48, 64, 128}) sizes.append(QSize(side, side));
    }
    for (const QSize& size : sizes) {
        QImage image = icon.pixmap(size).toImage();
        FillImageWithColor(image, color);
        tinted.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    }
    return tinted;
}

} // namespace

// Needs a running QApplication for the palette. Without icon tinting m_tint_color stays black,
// while the text colour is read in both cases.
PlatformStyle::PlatformStyle(const QString& name, bool images_on_buttons, bool tint_icons, bool extra_spacing)
    : m_name(name), m_images_on_buttons(images_on_buttons), m_tint_icons(tint_icons), m_extra_spacing(extra_spacing),
      m_tint_color(0, 0, 0), m_text_tint_color(0, 0, 0)
{
    const QPalette palette = QApplication::palette();
    if (m_tint_icons) {
        const QColor highlight = palette.color(QPalette::Highlight);
        const QColor highlighted_text = palette.color(QPalette::HighlightedText);
        // With a text lightness of 0, a highlight of 100 and a highlighted text of 255, the
        // distances are 100 and 255, so the highlight is taken. Equal distances go to the
        // highlighted text.
        const int text_lightness = palette.color(QPalette::WindowText).lightness();
        // The one of the two whose lightness is nearer the text's stands out like text does.
        if (std::abs(highlight.lightness() - text_lightness) < std::abs(highlighted_text.lightness() - text_lightness)) {
            m_tint_color = highlight;
        } else {
            m_tint_color = highlighted_text;
        }
    }
    m_text_tint_color = palette.color(QPalette::WindowText);
}

const PlatformStyle* PlatformStyle::forPlatform(const QString& platform_name)
{
    for (const PlatformStyleRow& row : PLATFORM_STYLES) {
        if (platform_name == QString(row.name)) {
            // Allocated anew on each call; the caller owns the style.
            return new PlatformStyle(platform_name, row.images_on_buttons, row.tint_icons, row.extra_spacing);
        }
    }
    return nullptr;
}

QImage PlatformStyle::tintedImage(const QString& path) const
{
    QImage image(path);
    // A file that cannot be loaded gives a null image, which is returned as it is.
    if (m_tint_icons && !image.isNull()) FillImageWithColor(image, m_tint_color);
    return image;
}

QIcon PlatformStyle::tintedIconFromFile(const QString& path) const
{
    // Untinted, QIcon gets the path and does its own loading. Tinted, the file is read once at its
    // own size, so the icon holds a single pixmap.
    if (!m_tint_icons) return QIcon(path);
    QImage image(path);
    if (image.isNull()) return QIcon();
    FillImageWithColor(image, m_tint_color);
    return QIcon(QPixmap::fromImage(image));
}

QIcon PlatformStyle::tintedIcon(const QIcon& icon) const
{
    if (!m_tint_icons) return icon;
    return TintIconSizes(icon, m_tint_color);
}

QIcon PlatformStyle::textTintedIcon(const QIcon& icon) const
{
    return TintIconSizes(icon, m_text_tint_color);
}
