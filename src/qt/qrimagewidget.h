// A label that shows a payment URI as a QR code with the address printed
// below it; the picture can be saved as PNG, copied or dragged away.
#ifndef VORN_QT_QRIMAGEWIDGET_H
#define VORN_QT_QRIMAGEWIDGET_H

#include <QImage>
#include <QLabel>

class QMenu;

/** Longest URI that is encoded; longer ones get a message instead of a code. */
static constexpr int MAX_URI_LENGTH = 255;
/** Side of the code area of the picture, in pixels. */
static constexpr int QR_IMAGE_SIZE = 300;
/** Extra room beside and below the code area for the caption. */
static constexpr int QR_IMAGE_TEXT_MARGIN = 10;
static constexpr int QR_IMAGE_MARGIN = 2 * QR_IMAGE_TEXT_MARGIN;
/** The caption is never drawn smaller; a longer one wraps onto more lines. */
static constexpr qreal QR_CAPTION_MIN_POINT_SIZE = 8;

class QRImageWidget : public QLabel
{
    Q_OBJECT

public:
    explicit QRImageWidget(QWidget* parent = nullptr);

    /** Shows the code of text with caption below it; false (and a message, or nothing) when it cannot. */
    bool renderCode(const QString& text, const QString& caption);
    /** The picture shown, or a null image. */
    QImage currentImage() const;
    /** The point size the shown picture's caption was drawn at; 0 when no caption was drawn. */
    qreal captionPointSize() const { return m_caption_point_size; }

public Q_SLOTS:
    void saveImage();
    void copyImage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool hasPicture() const;

    QMenu* m_context_menu;
    qreal m_caption_point_size{0};
};

#endif // VORN_QT_QRIMAGEWIDGET_H
