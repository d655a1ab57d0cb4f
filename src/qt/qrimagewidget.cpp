/*
 * Turns a text into a QR picture with an optional caption and shows it as the label's pixmap. That
 * pixmap is the only copy kept: saving, copying and dragging read it back through currentImage,
 * and the save, copy and menu handlers return early while hasPicture finds none. renderCode
 * empties the label before anything else, so a failed call leaves a message or a blank label, not
 * the previous code.
 */
#include <qt/qrimagewidget.h>

#include <qt/guiutil.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextOption>

#include <qrencode.h>

#include <algorithm>

namespace {
// Light modules kept on each side of the code, which scanners need to find its edge. A code 33
// modules wide becomes an image of 41 by 41.
constexpr int QUIET_ZONE = 4;
} // namespace

QRImageWidget::QRImageWidget(QWidget* parent) : QLabel(parent), m_context_menu(new QMenu(this))
{
    QAction* save = m_context_menu->addAction(tr("&Save Image..."));
    connect(save, &QAction::triggered, this, &QRImageWidget::saveImage);
    QAction* copy = m_context_menu->addAction(tr("&Copy Image"));
    connect(copy, &QAction::triggered, this, &QRImageWidget::copyImage);
}

bool QRImageWidget::renderCode(const QString& text, const QString& caption)
{
    // Setting a text drops the pixmap of an earlier call, so hasPicture is false after each early
    // return below.
    setText(QString());
    m_caption_point_size = 0;
    if (text.isEmpty()) return false;
    // Counts UTF-16 units, not the UTF-8 bytes that are encoded; a text of exactly 255 units still
    // passes.
    if (text.size() > MAX_URI_LENGTH) {
        setText(tr("Resulting URI too long, try to reduce the text for label / message."));
        return false;
    }

    // Version 0 lets the library choose the smallest symbol that holds the data. The result
    // belongs to this method until QRcode_free.
    QRcode* code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) {
        setText(tr("Error encoding URI into QR Code."));
        return false;
    }
    const int width = code->width;
    // One pixel per module here; drawImage scales it up to the code area.
    QImage modules(width + 2 * QUIET_ZONE, width + 2 * QUIET_ZONE, QImage::Format_RGB32);
    modules.fill(0xffffff);
    const unsigned char* p = code->data;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only the lowest bit of a module's byte says dark or light. The rows follow one
            // another without padding, so p moves on once per module.
            modules.setPixel(x + QUIET_ZONE, y + QUIET_ZONE, (*p & 1) ? 0x000000 : 0xffffff);
            ++p;
        }
    }
    QRcode_free(code);

    // The caption shrinks to fit one line, but never below a size people can
    // read: a longer one (an MWEB address) wraps at that size, anywhere, and
    // the picture grows by the extra lines.
    QFont font = GUIUtil::monospaceFont();
    font.setStretch(QFont::SemiCondensed);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    // Works out at 320: the picture's 340 less QR_IMAGE_TEXT_MARGIN on both sides. The wrapped
    // caption is drawn in the same width, so the lines counted here match those drawn.
    const int caption_width = QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN - QR_IMAGE_MARGIN;
    qreal font_size = 0;
    int extra_lines = 0;
    QTextOption wrapping(Qt::AlignBottom | Qt::AlignHCenter);
    wrapping.setWrapMode(QTextOption::NoWrap);
    if (!caption.isEmpty()) {
        font_size = GUIUtil::shrinkFontToFit(caption_width, caption, font, QR_CAPTION_MIN_POINT_SIZE, 14);
        if (font_size < QR_CAPTION_MIN_POINT_SIZE) {
            font_size = QR_CAPTION_MIN_POINT_SIZE;
            font.setPointSizeF(font_size);
            const QFontMetrics metrics(font);
            const QRect lines = metrics.boundingRect(QRect(0, 0, caption_width, 10000),
                                                     Qt::TextWrapAnywhere | Qt::AlignHCenter, caption);
            // The first line has its place in the picture already: a height of three line spacings
            // gives 2 extra lines.
            extra_lines = qMax(0, lines.height() / metrics.lineSpacing() - 1);
            wrapping.setWrapMode(QTextOption::WrapAnywhere);
        }
        font.setPointSizeF(font_size);
    }
    const int extra_height = extra_lines * QFontMetrics(font).lineSpacing();

    const int side = caption.isEmpty() ? QR_IMAGE_SIZE : QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN;
    // Drawn at the screen's pixel density: the caption stays sharp at a scale of 2.
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatioF());
    // Once the ratio is set, the painter works in logical units, so the coordinates below need no
    // scaling. At a ratio of 2, a captioned picture without extra lines has 680 by 680 pixels.
    QImage picture(QSize(side, side + extra_height) * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(0xffffff);
    QPainter painter(&picture);
    painter.drawImage(QRect(QR_IMAGE_MARGIN, 0, QR_IMAGE_SIZE, QR_IMAGE_SIZE), modules);

    if (!caption.isEmpty()) {
        const QRect caption_box(0, 0, QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN, QR_IMAGE_SIZE + QR_IMAGE_TEXT_MARGIN + extra_height);
        m_caption_point_size = font_size;
        painter.setFont(font);
        if (extra_lines == 0) {
            painter.drawText(caption_box, Qt::AlignBottom | Qt::AlignCenter, caption);
        } else {
            painter.drawText(QRectF(caption_box.adjusted(QR_IMAGE_TEXT_MARGIN, 0, -QR_IMAGE_TEXT_MARGIN, 0)), caption, wrapping);
        }
    }
    // Painting has to end before the image is converted to a pixmap.
    painter.end();

    setPixmap(QPixmap::fromImage(picture));
    return true;
}

bool QRImageWidget::hasPicture() const
{
    return !pixmap(Qt::ReturnByValue).isNull();
}

QImage QRImageWidget::currentImage() const
{
    if (!hasPicture()) return QImage();
    return pixmap(Qt::ReturnByValue).toImage();
}

void QRImageWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hasPicture()) {
        event->accept();
        // The drag takes ownership of the mime data, and Qt deletes the drag when it is over, so
        // neither is deleted here.
        auto* mime = new QMimeData;
        mime->setImageData(currentImage());
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec();
    } else {
        QLabel::mousePressEvent(event);
    }
}

void QRImageWidget::saveImage()
{
    if (!hasPicture()) return;
    const QString path = GUIUtil::askSaveFilePath(this, tr("Save QR Code"), QString(), tr("PNG Image (*.png)"), nullptr);
    if (path.isEmpty()) return;
    // No format is passed, so Qt picks one from the suffix of the path.
    if (!currentImage().save(path)) {
        QMessageBox::critical(this, tr("Save QR Code"), tr("The QR code image could not be saved to %1.").arg(path));
    }
}

void QRImageWidget::copyImage()
{
    if (!hasPicture()) return;
    QApplication::clipboard()->setImage(currentImage(), QClipboard::Clipboard);
}

void QRImageWidget::contextMenuEvent(QContextMenuEvent* event)
{
    if (!hasPicture()) return;
    m_context_menu->exec(event->globalPos());
}
