/*
 * Turns a network name into a ready NetworkStyle: forNetwork finds the row in a fixed table, and
 * the private constructor loads a pixmap, recolours it where the row asks for that and derives
 * both icons from the result. Matching is exact, so a name missing from the table yields null, and
 * a style that is found is a new object the caller owns.
 */
#include <qt/networkstyle.h>

#include <tinyformat.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>

namespace {

struct NetworkStyleRow {
    const char* network_name;
    const char* application_name;
    int hue_shift;            // degrees
    int saturation_reduction; // on Qt's 0..255 scale
};

const NetworkStyleRow NETWORK_STYLES[] = {
    {"main", "Vorn-Qt", 0, 0},
    {"test", "Vorn-Qt-testnet", 0, 0},
    {"signet", "Vorn-Qt-signet", 35, 15},
    {"regtest", "Vorn-Qt-regtest", 60, 1},
};

} // namespace

NetworkStyle::NetworkStyle(const QString& application_name, int hue_shift, int saturation_reduction,
                           const char* suffix_text)
    : m_application_name(application_name)
{
    m_title_suffix = QApplication::translate("SplashScreen", suffix_text);

    QPixmap pixmap(*suffix_text == '\0' ? QString(":/icons/vorn") : QString(":/icons/vorn_splash"));
    // Recolouring needs both numbers to be non-zero, so the rows for main and test keep the icon's
    // own colours.
    if (hue_shift != 0 && saturation_reduction != 0 && !pixmap.isNull()) {
        QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A QColor built from a QRgb ignores alpha, so it is carried separately; otherwise
                // transparent pixels would turn opaque.
                const int alpha = qAlpha(line[x]);
                int hue, saturation, lightness;
                QColor(line[x]).getHsl(&hue, &saturation, &lightness); // a grey pixel has the hue -1
                hue += hue_shift;
                if (saturation > saturation_reduction) saturation -= saturation_reduction;
                // The hue has to end up in 0..359: 340 + 35 = 375 wraps to 15, and the added 360
                // keeps a negative sum in range.
                line[x] = QColor::fromHsl(((hue % 360) + 360) % 360, saturation, lightness, alpha).rgba();
            }
        }
        pixmap = QPixmap::fromImage(image);
    }
    m_application_icon = QIcon(pixmap);
    m_window_icon = QIcon(pixmap.scaled(QSize(256, 256), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

const NetworkStyle* NetworkStyle::forNetwork(const std::string& network_name)
{
    const std::string suffix = network_name == "main" ? std::string() : strprintf("[%s]", network_name);
    for (const NetworkStyleRow& row : NETWORK_STYLES) {
        if (network_name == row.network_name) {
            return new NetworkStyle(QString::fromUtf8(row.application_name), row.hue_shift, row.saturation_reduction,
                                    suffix.c_str());
        }
    }
    return nullptr;
}
