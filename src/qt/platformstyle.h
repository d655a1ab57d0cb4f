// The look of the windows per platform family (-uiplatform): images on
// buttons, recoloured single-colour icons, extra list spacing.
#ifndef VORN_QT_PLATFORMSTYLE_H
#define VORN_QT_PLATFORMSTYLE_H

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

class PlatformStyle
{
public:
    /** A new style for the platform name (case-sensitive); null for a name outside the table. */
    static const PlatformStyle* forPlatform(const QString& platform_name);

    const QString& platformName() const { return m_name; }
    bool showsButtonImages() const { return m_images_on_buttons; }
    bool usesExtraSpacing() const { return m_extra_spacing; }
    QColor tintColor() const { return m_tint_color; }
    QColor textTintColor() const { return m_text_tint_color; }

    /** The image at the path, filled with the tint colour when icons are tinted. */
    QImage tintedImage(const QString& path) const;
    /** The icon at the path, filled with the tint colour when icons are tinted. */
    QIcon tintedIconFromFile(const QString& path) const;
    /** Every size of the icon filled with the tint colour when icons are tinted; else the icon. */
    QIcon tintedIcon(const QIcon& icon) const;
    /** Every size of the icon filled with the text colour, whatever the tint flag. */
    QIcon textTintedIcon(const QIcon& icon) const;

private:
    PlatformStyle(const QString& name, bool images_on_buttons, bool tint_icons, bool extra_spacing);

    QString m_name;
    bool m_images_on_buttons;
    bool m_tint_icons;
    bool m_extra_spacing;
    QColor m_tint_color;
    QColor m_text_tint_color;
};

#endif // VORN_QT_PLATFORMSTYLE_H
