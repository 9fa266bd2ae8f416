// Screenshots of the real windows on an X display (a virtual one in CI): the
// empty window, a loaded grid, the open settings panel, the preview window
// with the unchanged and the lossy view (made by the test engine) and the
// grid after a finished run are grabbed from the screen, written as PNG files
// for a person to look at, and checked for their size and for pixels that
// only a drawn window has, so a blank, black or unpainted window fails.
// Without a display the program reports itself skipped (exit code 77).
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <cstdio>
#include <cstdlib>

#include "window_fixture.h"

namespace {

constexpr int skipped_exit_code = 77;

QString output_folder() {
    const QByteArray dir = qgetenv("VELTO_SCREENSHOT_DIR");
    return dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
}

// Grabs `w` once it is on the screen. The repaint draws it and hands it to
// the X server at once; the grab's request follows on the same connection, so
// the server has drawn everything by then, however busy the machine.
QImage grab(QWidget* w, const char* name) {
    if (!QTest::qWaitForWindowExposed(w, event_wait_ms)) return {};
    QApplication::processEvents();
    w->repaint();
    const QImage image = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(output_folder());
    image.save(output_folder() + "/" + name + ".png");
    return image;
}

int grey(QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; }

// Pixels in `area` darker than `limit` (text strokes, borders).
int dark_pixels(const QImage& image, const QRect& area, int limit = 110) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (grey(image.pixel(x, y)) < limit) ++n;
    return n;
}

// Many colours and not much black: something was drawn.
void check_painted(const QImage& image) {
    QSet<QRgb> colours;
    int black = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (grey(image.pixel(x, y)) < 16) ++black;
        }
    QVERIFY2(colours.size() >= 16, "the window is (nearly) one colour");
    QVERIFY2(black < image.width() * image.height() / 4 / 3, "a third of the window is black");
}

// What every screenshot of the main window must show.
void check_drawn_window(const QImage& image) {
    QCOMPARE(image.size(), QSize(770, 690));
    check_painted(image);
    // The status bar carries its text; the buttons their captions.
    QVERIFY2(dark_pixels(image, QRect(4, 668, 300, 20)) > 30, "no status text");
    QVERIFY2(dark_pixels(image, QRect(477, 605, 80, 30)) > 20, "no caption on the Settings button");
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void emptyWindowLoadedGridAndSettingsPanel() {
        window_fixture fx;
        fx.write("图片/照片-01.png", QByteArray(123456, 'a'));
        fx.write("图片/照片-02.jpg", QByteArray(2345678, 'b'));
        fx.write("图片/sub/long name with spaces.jpeg", QByteArray(512, 'c'));
        auto w = fx.window();
        QVERIFY(w);

        const QImage empty = grab(w.get(), "empty-window");
        check_drawn_window(empty);
        QVERIFY2(grey(empty.pixel(40, 150)) > 230, "the empty grid is not white");
        QVERIFY2(dark_pixels(empty, QRect(235, 297, 368, 37), 230) > 100, "no drop hint in the grid");

        w->do_drop_files({fx.path("图片")});
        QCOMPARE(part<QTableWidget>(w.get(), "int_grid_files")->rowCount(), 3);
        const QImage loaded = grab(w.get(), "loaded-grid");
        check_drawn_window(loaded);
        // Row 1 lies on the grey of odd rows, row 2 on white; the first
        // column holds the path's text.
        const QRgb odd = loaded.pixel(740, 20 + 24 + 12);
        QVERIFY2(qAbs(qRed(odd) - 0xC8) < 12 && qAbs(qBlue(odd) - 0xC8) < 12, "row 1 is not grey");
        QVERIFY2(grey(loaded.pixel(740, 20 + 48 + 12)) > 240, "row 2 is not white");
        QVERIFY2(dark_pixels(loaded, QRect(20, 48, 340, 16)) > 40, "no path in row 1");
        QVERIFY2(dark_pixels(loaded, QRect(20 + 363, 48, 170, 16)) > 15, "no size in row 1");

        QTest::mouseClick(part<QPushButton>(w.get(), "int_button_settings"), Qt::LeftButton);
        QVERIFY(part<QGroupBox>(w.get(), "int_group_settings")->isVisible());
        const QImage settings = grab(w.get(), "settings-panel");
        check_drawn_window(settings);
        QVERIFY2(dark_pixels(settings, QRect(30, 50, 400, 80)) > 150, "no compression controls");
        QVERIFY2(dark_pixels(settings, QRect(30, 450, 400, 100)) > 150, "no resource controls");
        QVERIFY2(settings != loaded, "the panel did not replace the grid");
    }

    void previewWindowAndFinishedRun() {
        window_fixture fx;
        fx.write("图片/照片-01.png", QByteArray("\x89PNG", 4) + QByteArray(123452, 'a'));
        fx.write("图片/照片-02.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(2345674, 'b'));
        fx.write("图片/sub/long name with spaces.jpeg", QByteArray(512, 'c'));
        auto w = fx.window();
        QVERIFY(w);
        w->do_drop_files({fx.path("图片")});

        bool grabbed = false;
        fx.when_preview_opens([&](TfrmAbout& about) {
            // The view lies in the frame at (17 + 14, 6 + 27); the test engine
            // draws it in bands of 20 pixels, red 40 and 215 for the unchanged
            // file and 168 and 87 at the lossy quality 84.
            const QPoint view(31, 33);
            const QImage unchanged = grab(&about, "preview-window");
            QCOMPARE(unchanged.size(), QSize(946, 710));
            check_painted(unchanged);
            QVERIFY2(qRed(unchanged.pixel(view + QPoint(10, 10))) < 70, "no view of the unchanged file");
            QVERIFY2(qRed(unchanged.pixel(view + QPoint(30, 10))) > 190, "no view of the unchanged file");
            QVERIFY2(dark_pixels(unchanged, QRect(4, 690, 250, 16)) > 20, "no size in the status bar");
            QVERIFY2(dark_pixels(unchanged, QRect(831, 615, 70, 25)) > 20, "no caption on the OK button");
            QVERIFY2(dark_pixels(unchanged, QRect(17, 6, 150, 20)) > 10, "no frame caption");

            QTest::keyClick(&about, Qt::Key_F1);
            const QImage lossy = grab(&about, "preview-window-lossy");
            check_painted(lossy);
            QVERIFY2(qAbs(qRed(lossy.pixel(view + QPoint(10, 10))) - 168) < 24, "no lossy view");
            QVERIFY2(qAbs(qRed(lossy.pixel(view + QPoint(30, 10))) - 87) < 24, "no lossy view");
            QVERIFY2(dark_pixels(lossy, QRect(4, 690, 250, 16)) > 20, "no size in the status bar");
            grabbed = true;
        });
        click_row(w.get(), 1);
        QVERIFY(grabbed);

        QTest::mouseClick(part<QPushButton>(w.get(), "int_button_optimize"), Qt::LeftButton);
        QVERIFY(w->unit().run_finished);
        const QImage finished = grab(w.get(), "finished-run");
        check_drawn_window(finished);
        // Row 1 carries its size after the run in the third column, and the
        // Report button stands where Settings was.
        QVERIFY2(dark_pixels(finished, QRect(20 + 363 + 181, 48, 170, 16)) > 15, "no size after the run in row 1");
        QVERIFY2(dark_pixels(finished, QRect(20 + 363 + 181, 72, 170, 16)) > 15, "no size after the run in row 2");
        QVERIFY2(dark_pixels(finished, QRect(4, 668, 400, 20)) > 60, "no finished text");
        // The sizes in bytes are the report's data, not shown at the right edge.
        QVERIFY2(dark_pixels(finished, QRect(720, 48, 30, 64)) == 0, "the report's data columns show");
    }
};

int main(int argc, char** argv) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (qgetenv("DISPLAY").isEmpty() || (!platform.isEmpty() && platform != "xcb")) {
        std::puts("screenshot test skipped: no X display");
        return skipped_exit_code;
    }
    QApplication app(argc, argv);
    ScreenshotTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "screenshot_test.moc"
