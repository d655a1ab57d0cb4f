// The QR image widget: the length limit, the picture's layout, the saved PNG
// read back by a decoder, and a failed save reported to the user.
#include <qt/guiutil.h>
#include <qt/qrimagewidget.h>
#include <qt/test/modalanswer.h>
#include <qt/test/util.h>
#include <test/util/tempdir.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

QString UriOfLength(int length)
{
    QString uri("vorn:vnrt1qexampleaddress?message=");
    while (uri.size() < length) uri.append('x');
    return uri;
}

bool IsDark(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

/** Left and right ends of the dark pixels in rows [top, bottom), or (-1, -1). */
std::pair<int, int> InkColumns(const QImage& image, int top, int bottom)
{
    int left{-1}, right{-1};
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!IsDark(image, x, y)) continue;
            if (left < 0 || x < left) left = x;
            if (x > right) right = x;
        }
    }
    return {left, right};
}

/** The first row below the code's last dark module. */
int BelowCode(const QImage& image)
{
    int last{0};
    for (int y = 0; y < 300; ++y) {
        for (int x = 20; x < 320; ++x) {
            if (IsDark(image, x, y)) {
                last = y;
                break;
            }
        }
    }
    return last + 1;
}

/** The caption's font: the fixed-pitch font, semi-condensed, 1 pixel between characters, at size points. */
QFont CaptionFont(qreal size)
{
    QFont font = GUIUtil::monospaceFont();
    font.setStretch(QFont::SemiCondensed);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    font.setPointSizeF(size);
    return font;
}

/** A captioned picture's size with only the caption, drawn at size points in the caption box. */
QImage CaptionAlone(const QString& caption, qreal size)
{
    QImage image(340, 340, QImage::Format_RGB32);
    image.fill(0xffffff);
    QPainter painter(&image);
    painter.setFont(CaptionFont(size));
    painter.drawText(QRect(0, 0, 340, 310), Qt::AlignBottom | Qt::AlignCenter, caption);
    painter.end();
    return image;
}

/** Whether the rows below the code area hold the same pixels. */
bool SameBelowCode(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) return false;
    for (int y = 300; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
        }
    }
    return true;
}

/** Answers the save dialog with the name, then any message box with OK; the box texts go to boxes. */
void SaveAnswering(QRImageWidget& widget, const QString& name, std::vector<QString>& boxes)
{
    qt_test::ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            const QFileInfo target(name);
            dialog->setDirectory(target.absolutePath());
            dialog->selectFile(target.fileName());
            if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(target.fileName());
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text());
            box->accept();
        }
        return true;
    });
    widget.saveImage();
    EXPECT_GE(answerer.answered(), 1);
}

TEST(QtQRImage, LengthLimit)
{
    QRImageWidget widget;
    EXPECT_FALSE(widget.renderCode("", "caption"));
    EXPECT_TRUE(widget.text().isEmpty());
    EXPECT_TRUE(widget.currentImage().isNull());

    EXPECT_TRUE(widget.renderCode(UriOfLength(255), "vnrt1qexampleaddress"));
    EXPECT_EQ(widget.currentImage().size(), QSize(340, 340));
    EXPECT_TRUE(widget.text().isEmpty());

    EXPECT_FALSE(widget.renderCode(UriOfLength(256), "vnrt1qexampleaddress"));
    EXPECT_EQ(widget.text(), QString("Resulting URI too long, try to reduce the text for label / message."));
    EXPECT_TRUE(widget.currentImage().isNull());

    // Nothing to save or copy while the message shows: no dialog opens.
    QApplication::clipboard()->setText("before");
    widget.copyImage();
    EXPECT_EQ(QApplication::clipboard()->text(), QString("before"));
    qt_test::ModalAnswerer answerer([&](QWidget* modal) {
        modal->close();
        return true;
    });
    widget.saveImage();
    EXPECT_EQ(answerer.answered(), 0);
}

/** Sends a right-click to the widget; the texts of the menu it opened (closed again), or none. */
QStringList ContextMenu(QRImageWidget& widget)
{
    QStringList texts;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) texts << action->text();
            menu->close();
        }
    });
    closer.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), widget.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&widget, &event);
    QCoreApplication::processEvents();
    return texts;
}

TEST(QtQRImage, ContextMenuOnlyOverAPicture)
{
    QRImageWidget widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    EXPECT_FALSE(widget.renderCode(UriOfLength(300), "caption"));
    EXPECT_TRUE(ContextMenu(widget).isEmpty());
    ASSERT_TRUE(widget.renderCode(UriOfLength(40), "caption"));
    EXPECT_EQ(ContextMenu(widget), (QStringList{"&Save Image...", "&Copy Image"}));
}

TEST(QtQRImage, PictureLayout)
{
    QRImageWidget widget;
    ASSERT_TRUE(widget.renderCode("vorn:VNRT1QEXAMPLE", ""));
    QImage plain = widget.currentImage();
    EXPECT_EQ(plain.size(), QSize(300, 300));
    // The code keeps its place at (20, 0): the first 20 columns stay white and
    // the first dark module lies after the 4-module quiet zone.
    EXPECT_EQ(InkColumns(plain, 0, 300).first > 20, true);
    for (int y = 0; y < 300; ++y) EXPECT_FALSE(IsDark(plain, 10, y));

    ASSERT_TRUE(widget.renderCode("vorn:VNRT1QEXAMPLE", "vnrt1qexample"));
    const QImage captioned = widget.currentImage();
    EXPECT_EQ(captioned.size(), QSize(340, 340));
    EXPECT_EQ(captioned.format(), QImage::Format_RGB32);
    // The code area is the same in both pictures.
    EXPECT_EQ(InkColumns(captioned, 0, 250).first, InkColumns(plain, 0, 250).first);
    // The caption sits below the code, centred, ending 10 pixels below the code area.
    const int below = BelowCode(captioned);
    const auto ink = InkColumns(captioned, below, 340);
    ASSERT_GE(ink.first, 0);
    EXPECT_NEAR((ink.first + ink.second) / 2.0, 170.0, 3.0);
    int last_ink_row{0};
    for (int y = below; y < 340; ++y) {
        for (int x = 0; x < 340; ++x) {
            if (IsDark(captioned, x, y)) last_ink_row = y;
        }
    }
    EXPECT_LT(last_ink_row, 310);
    qt_test::SaveScreenshot(&widget, "qrimage_captioned");
}

TEST(QtQRImage, CaptionShrinksToFitIn320Pixels)
{
    QRImageWidget widget;
    auto caption_width = [&](const QString& caption) {
        EXPECT_TRUE(widget.renderCode("vorn:x", caption));
        const QImage image = widget.currentImage();
        const auto ink = InkColumns(image, BelowCode(image), 340);
        return ink.second - ink.first + 1;
    };
    // Short captions share the start size: the width grows with the length.
    const int three = caption_width("vnw");
    const int six = caption_width("vnwvnw");
    EXPECT_NEAR(six, 2 * three, 4);
    // A long one is drawn smaller, narrower than 320 pixels but not much.
    const QString longer(80, 'w');
    const int long_width = caption_width(longer);
    EXPECT_LT(long_width, 320);
    EXPECT_LT(long_width, 80 * three / 3);
    EXPECT_GT(long_width, 250);

    // The size drawn: 14 points when the caption is narrower than 320 pixels
    // there, else the largest size below in half-point steps at which it is,
    // down to a legible 8 points; a caption too long for that wraps at 8
    // points onto more lines, and the picture grows by them.
    struct Row {
        const char* what;
        QString caption;
        bool at_start;
    };
    const std::vector<Row> rows{
        {"short", "vnrt1qexample", true},
        {"a little too long", "vnrt1qexampleaddress0123456789", false},
        {"an address", "vnrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080", false},
        {"too long for 8 points", longer, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto width_at = [&](qreal size) {
            return QFontMetrics(CaptionFont(size)).horizontalAdvance(row.caption);
        };
        qreal size = 14;
        while (size >= QR_CAPTION_MIN_POINT_SIZE && width_at(size) >= 320) size -= 0.5;
        ASSERT_TRUE(widget.renderCode("vorn:x", row.caption));
        if (size < QR_CAPTION_MIN_POINT_SIZE) {
            EXPECT_EQ(widget.captionPointSize(), QR_CAPTION_MIN_POINT_SIZE);
            const QImage image = widget.currentImage();
            EXPECT_EQ(image.width(), 340);
            const int line = QFontMetrics(CaptionFont(QR_CAPTION_MIN_POINT_SIZE)).lineSpacing();
            const int lines = (width_at(QR_CAPTION_MIN_POINT_SIZE) + 319) / 320;
            EXPECT_GE(image.height(), 340 + (lines - 1) * line);
            // Every line lies within the caption's 320 pixels.
            const auto ink = InkColumns(image, BelowCode(image), image.height());
            EXPECT_GE(ink.first, 10);
            EXPECT_LE(ink.second, 330);
            continue;
        }
        EXPECT_EQ(widget.captionPointSize(), size);
        if (row.at_start) {
            EXPECT_EQ(size, 14.0);
        } else {
            EXPECT_LT(size, 14.0);
            EXPECT_EQ(size * 2, std::floor(size * 2)) << size;
            EXPECT_GE(width_at(size + 0.5), 320) << "a larger step fits";
        }
        EXPECT_LT(width_at(size), 320);
        // What is drawn is the caption in its font at that size.
        EXPECT_TRUE(SameBelowCode(widget.currentImage(), CaptionAlone(row.caption, size))) << size;
    }
    EXPECT_TRUE(widget.renderCode("vorn:x", ""));
    EXPECT_EQ(widget.captionPointSize(), 0.0);
}

TEST(QtQRImage, SavedPngDecodesToTheUri)
{
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    ASSERT_FALSE(zbarimg.isEmpty()) << "zbarimg (zbar-tools, contrib/install-deps.sh) decodes the saved code";
    TempDir dir;
    const QString folder = QString::fromStdString(fs::PathToString(dir.path()));
    const QString uri("vorn:VNRT1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KYGT080?amount=1.50000000&label=Caf%C3%A9");

    QRImageWidget widget;
    ASSERT_TRUE(widget.renderCode(uri, "vnrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080"));
    std::vector<QString> boxes;
    SaveAnswering(widget, folder + "/request", boxes);
    EXPECT_TRUE(boxes.empty());
    const QString saved = folder + "/request.png";
    ASSERT_TRUE(QFileInfo::exists(saved));
    QImage read(saved, "PNG");
    EXPECT_EQ(read.size(), QSize(340, 340));

    QProcess decoder;
    decoder.start(zbarimg, {"--raw", "-q", saved});
    ASSERT_TRUE(decoder.waitForFinished(60000));
    EXPECT_EQ(decoder.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(decoder.readAllStandardOutput()).trimmed(), uri);

    widget.copyImage();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(340, 340));
}

TEST(QtQRImage, FailedSaveIsReported)
{
    TempDir dir;
    const QString folder = QString::fromStdString(fs::PathToString(dir.path()));
    QRImageWidget widget;
    ASSERT_TRUE(widget.renderCode("vorn:VNRT1QEXAMPLE", "vnrt1qexample"));
    std::vector<QString> boxes;
    // No image writer knows the suffix, so nothing can be written.
    SaveAnswering(widget, folder + "/request.unknownformat", boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("request.unknownformat"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/request.unknownformat"));
}

} // namespace

namespace {

// Run at a device pixel ratio of 2 (QT_SCALE_FACTOR=2): the pictures are
// drawn at the screen's density, not upscaled from one pixel per point.
TEST(QtHiDpi, QrPictureAndCaptionAtPixelRatio2)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    QRImageWidget widget;
    ASSERT_TRUE(widget.renderCode("vorn:rvn1qexample?amount=1", "rvn1qexample"));
    const QPixmap picture = widget.pixmap(Qt::ReturnByValue);
    EXPECT_EQ(picture.devicePixelRatio(), 2.0);
    const int side = QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN;
    EXPECT_EQ(picture.size(), QSize(side, side) * 2);
    EXPECT_EQ(widget.sizeHint(), QSize(side, side) + QSize(2, 2) * widget.frameWidth());
}

} // namespace
