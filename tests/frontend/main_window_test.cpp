// The main window on the offscreen platform: paths from the command line and
// from drops into the grid, Clear, the settings panel through real clicks,
// the settings file, the report and the locked window.
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QSlider>
#include <QTableWidget>
#include <QUrl>

#include "frontend/file_urls.h"
#include "frontend/status_text.h"
#include "window_fixture.h"


namespace {

// Returns the text of one column heading of the file grid, so tests can tell which set of headings
// the window is showing.
QString header(TfrmMain* w, int column) {
    return part<QTableWidget>(w, "int_grid_files")->horizontalHeaderItem(column)->text();
}

}  // namespace

// QtTest runs each private slot as one test case. Every slot that needs a window builds its own
// window_fixture, so files, settings and window state never carry from one test to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The paths reach the grid about a second after the window opens. The expected result is 2
    // rows: the folder's own a.png and b.JPG are not listed a second time, and the missing file
    // and the .txt file are skipped.
    void commandLinePathsArriveAfterOneSecondAbsoluteAndOnce() {
        window_fixture fx;
        fx.write("files/a.png", QByteArray(2048, 'a'));
        fx.write("files/b.JPG", QByteArray(100, 'b'));
        fx.write("files/notes.txt", "x");
        const QString old = QDir::currentPath();
        // The relative names are resolved against this folder, so this working directory must be
        // in place while the window is built.
        QDir::setCurrent(fx.root.filePath("files"));
        auto w = fx.window({"a.png", "./b.JPG", fx.path("files"), "missing.png", "notes.txt"});
        // The old directory is restored before the delayed paths arrive, so the rows below only
        // match if the paths were made absolute when the window was created.
        QDir::setCurrent(old);
        QVERIFY(w);
        auto* grid = part<QTableWidget>(w.get(), "int_grid_files");
        // The grid is still empty here because the command-line paths are delivered late.
        QCOMPARE(grid->rowCount(), 0);
        // The opening heading differs from the one Clear sets further down.
        QCOMPARE(header(w.get(), 0), QString("文件"));
        // QTRY polls the grid and processes events until two rows appear or event_wait_ms runs
        // out.
        QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 2, event_wait_ms);
        QCOMPARE(cell(w.get(), 0, 0), QString::fromStdString(fx.path("files/a.png")));
        // 2048 bytes is shown as "2.00 KB", so the size column divides by 1024 and keeps two
        // decimals. The optimized column stays blank until a run fills it.
        QCOMPARE(cell(w.get(), 0, 1), QString("2.00 KB"));
        QCOMPARE(cell(w.get(), 0, 2), QString());
        QCOMPARE(cell(w.get(), 1, 0), QString::fromStdString(fx.path("files/b.JPG")));
        QCOMPARE(status(w.get()), expected_status(status_click_to_preview));
        QVERIFY(part<QPushButton>(w.get(), "int_button_optimize")->isEnabled());
        QVERIFY(part<QPushButton>(w.get(), "int_button_clear")->isEnabled());
        QVERIFY(part<QLabel>(w.get(), "int_drag_drop_text")->isHidden());
        QVERIFY(w->acceptDrops());
        QVERIFY(w->unit().files_loaded);
    }

    // A drop walks into subfolders and keeps only image files. A drop that yields no rows must
    // leave the window ready for the next drop.
    void dropWalksFoldersAndADropOfNothingKeepsDropping() {
        window_fixture fx;
        fx.write("drop/b.txt", "x");
        fx.write("drop/sub/c.jpeg", QByteArray(3072, 'c'));
        fx.write("drop/a.PNG", QByteArray(10, 'a'));
        fx.write("junk/README", "r");
        fx.write("junk/archive.png.zip", "z");
        auto w = fx.window();
        QVERIFY(w);
        QVERIFY(w->acceptDrops());

        // README and archive.png.zip are both rejected, the second because only its last extension
        // counts. With nothing listed, Clear stays disabled and the drag-and-drop hint stays
        // visible.
        drop(w.get(), {fx.path("junk")});
        QCOMPARE(part<QTableWidget>(w.get(), "int_grid_files")->rowCount(), 0);
        QVERIFY(w->acceptDrops());
        QVERIFY(!part<QPushButton>(w.get(), "int_button_clear")->isEnabled());
        QVERIFY(!part<QLabel>(w.get(), "int_drag_drop_text")->isHidden());

        // The folder walk finds a.PNG, and the same file is also named directly; it is still
        // listed once. b.txt is skipped, and sub/c.jpeg comes after a.PNG.
        drop(w.get(), {fx.path("drop"), fx.path("drop/a.PNG")});
        QCOMPARE(part<QTableWidget>(w.get(), "int_grid_files")->rowCount(), 2);
        QCOMPARE(cell(w.get(), 0, 0), QString::fromStdString(fx.path("drop/a.PNG")));
        QCOMPARE(cell(w.get(), 1, 0), QString::fromStdString(fx.path("drop/sub/c.jpeg")));
        // 3072 bytes gives 3072 / 1024 = 3, shown as "3.00 KB".
        QCOMPARE(cell(w.get(), 1, 1), QString("3.00 KB"));
        QVERIFY(w->acceptDrops());
        QVERIFY(part<QPushButton>(w.get(), "int_button_optimize")->isEnabled());

        // A click on a file row selects it and opens its preview; the header
        // is not a file row.
        auto* grid = part<QTableWidget>(w.get(), "int_grid_files");
        bool previewed = false;
        fx.when_preview_opens([&](TfrmAbout&) { previewed = true; });
        // Rows are counted from 1 here, as next_row goes back to 1 after Clear, so row 2 is the
        // second file, c.jpeg.
        click_row(w.get(), 2);
        QCOMPARE(w->unit().selected_row, 2);
        QVERIFY(previewed);
        // Records the engine log length so the header click can be shown to start nothing.
        const int starts = fx.engine_log().size();
        // A click on the column header must change neither the selection nor the engine log.
        QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(w->unit().selected_row, 2);
        QCOMPARE(fx.engine_log().size(), starts);
    }

    void clearEmptiesTheListAndResetsTheRun() {
        window_fixture fx;
        fx.write("a.png", "a");
        auto w = fx.window();
        QVERIFY(w);
        drop(w.get(), {fx.path("a.png")});
        // These run totals are set by hand to nonzero values so the test can see that Clear resets
        // each of them.
        w->unit().total_before = 5;
        w->unit().total_after = 3;
        w->unit().total_saved = 2;
        w->unit().next_row = 2;
        w->unit().seconds_total = 4.5;
        // The title is made to look like one left behind by a run, so the test can check that
        // Clear restores the plain title.
        w->setWindowTitle(" 50%  - saved");
        click(part<QPushButton>(w.get(), "int_button_clear"));
        QCOMPARE(part<QTableWidget>(w.get(), "int_grid_files")->rowCount(), 0);
        QCOMPARE(header(w.get(), 0), QString("file"));
        QCOMPARE(header(w.get(), 1), QString("original"));
        QCOMPARE(header(w.get(), 2), QString("optimized"));
        // Clear restores the plain window title.
        QCOMPARE(w->windowTitle(), QString("velto"));
        // total_before is compared with 0u because it is unsigned.
        QCOMPARE(w->unit().total_before, 0u);
        QCOMPARE(w->unit().total_saved, 0);
        // next_row goes back to 1, the number of the first file row.
        QCOMPARE(w->unit().next_row, 1u);
        QCOMPARE(w->unit().seconds_total, 0.0);
        QVERIFY(!w->unit().files_loaded);
        QVERIFY(w->files().rows().empty());
        QCOMPARE(status(w.get()), expected_status(status_ready));
        QVERIFY(!part<QPushButton>(w.get(), "int_button_clear")->isEnabled());
        QVERIFY(!part<QPushButton>(w.get(), "int_button_optimize")->isEnabled());
        QVERIFY(!part<QLabel>(w.get(), "int_drag_drop_text")->isHidden());
        // Clear also forgets which paths were already listed, so the once-only rule does not
        // reject this file.
        drop(w.get(), {fx.path("a.png")});  // the same file can be listed again
        QCOMPARE(part<QTableWidget>(w.get(), "int_grid_files")->rowCount(), 1);
    }

    // The settings button toggles between the panel and the file grid. Drops are refused while the
    // panel is open.
    void settingsButtonOpensAndClosesThePanel() {
        window_fixture fx;
        auto w = fx.window();
        QVERIFY(w);
        auto* panel = part<QGroupBox>(w.get(), "int_group_settings");
        click(part<QPushButton>(w.get(), "int_button_settings"));
        QVERIFY(panel->isVisible());
        QVERIFY(part<QTableWidget>(w.get(), "int_grid_files")->isHidden());
        QVERIFY(part<QPushButton>(w.get(), "int_button_clear")->isHidden());
        QVERIFY(part<QPushButton>(w.get(), "int_button_save")->isEnabled());
        QVERIFY(part<QPushButton>(w.get(), "int_button_reset")->isEnabled());
        // Drops are refused while the panel covers the grid.
        QVERIFY(!w->acceptDrops());
        QCOMPARE(status(w.get()), expected_status(status_options));
        // Opening ran the rules: the lossy controls are usable.
        QVERIFY(part<QSlider>(w.get(), "settings_quality_bar")->isEnabled());

        click(part<QPushButton>(w.get(), "int_button_settings"));
        QVERIFY(panel->isHidden());
        QVERIFY(part<QTableWidget>(w.get(), "int_grid_files")->isVisible());
        QVERIFY(part<QPushButton>(w.get(), "int_button_save")->isHidden());
        // Closing the panel with no files listed leaves Optimize disabled.
        QVERIFY(!part<QPushButton>(w.get(), "int_button_optimize")->isEnabled());
        QVERIFY(w->acceptDrops());
        QCOMPARE(status(w.get()), expected_status(status_ready));
    }

    // Drives the panel only through clicks and picks, so each change goes through the window's own
    // rule handling.
    void panelRulesThroughClicks() {
        window_fixture fx;
        auto w = fx.window();
        QVERIFY(w);
        click(part<QPushButton>(w.get(), "int_button_settings"));
        auto* method = part<QComboBox>(w.get(), "settings_enable_lossy");
        auto* srgb = part<QComboBox>(w.get(), "settings_srgb_transform");
        auto* resize = part<QCheckBox>(w.get(), "settings_image_resize");
        auto* resolution = part<QComboBox>(w.get(), "settings_resolution");
        auto* keep_rgb = part<QCheckBox>(w.get(), "settings_keep_rgb");
        auto* meta = part<QCheckBox>(w.get(), "settings_meta");
        auto* rotation = part<QCheckBox>(w.get(), "settings_jpeg_rotation");
        // Without a settings file, the sRGB list keeps the form's first entry.
        QCOMPARE(srgb->currentIndex(), 0);  // no settings file

        // Ticking resize enables the resolution list and disables keep-colours, which is only open
        // in the second compression method.
        click(resize);
        QVERIFY(resize->isChecked());
        QVERIFY(resolution->isEnabled());
        QVERIFY(!keep_rgb->isEnabled());

        // Method index 1 is the lossless mode ("-l" in the options below). It forces sRGB to index
        // 1, unticks and locks resize, and disables the quality slider.
        pick(method, 1);
        QCOMPARE(method->currentIndex(), 1);
        QCOMPARE(srgb->currentIndex(), 1);
        QVERIFY(!resize->isChecked());
        QVERIFY(!resize->isEnabled());
        QVERIFY(!resolution->isEnabled());
        QVERIFY(!part<QSlider>(w.get(), "settings_quality_bar")->isEnabled());
        QVERIFY(keep_rgb->isEnabled());
        click(keep_rgb);
        QVERIFY(keep_rgb->isChecked());
        // set_flags(false) rebuilds engine_options from the current panel.
        w->set_flags(false);
        // "-noalpha" comes from the ticked keep-colours box, which only lossless mode allows.
        QCOMPARE(w->unit().engine_options, std::string("-notime -l -png-s1 -jpg-s0 -rotate -noalpha "));

        // Going back to method 0 unticks keep-colours as well as disabling it, so "-noalpha"
        // cannot follow into lossy mode.
        pick(method, 0);
        QVERIFY(!keep_rgb->isChecked());
        QVERIFY(!keep_rgb->isEnabled());

        // Ticking keep-metadata unticks and locks rotation, and pins sRGB to index 1.
        click(meta);
        QVERIFY(!rotation->isChecked());
        QVERIFY(!rotation->isEnabled());
        QCOMPARE(srgb->currentIndex(), 1);
        QVERIFY(!srgb->isEnabled());
        // Unticking it unlocks both controls, but rotation stays unticked until the user ticks it
        // again.
        click(meta);
        QVERIFY(rotation->isEnabled());
        QVERIFY(!rotation->isChecked());
        QVERIFY(srgb->isEnabled());

        // Compression index 3 shows up as "-png-s4", and thread-list index 4 as "-process=4".
        pick(part<QComboBox>(w.get(), "int_compression_level"), 3);
        pick(part<QComboBox>(w.get(), "settings_multitask_list"), 4);
        // sRGB index 2 gives "-strip" in the options below.
        pick(srgb, 2);
        w->set_flags(false);
        QCOMPARE(w->unit().engine_options, std::string("-notime -process=4 -png-s4 -jpg-s0 -q=84 -strip "));
    }

    void resetDisablesItselfUntilTheNextChangeAndSaveWritesTheFile() {
        window_fixture fx;
        // The settings file starts with a comment line, which a save must keep in place.
        fx.write("appdata/velto.ini", "; kept\n[Options]\nLossySetQuality=1\nKeepMeta=true\n");
        auto w = fx.window();
        QVERIFY(w);
        click(part<QPushButton>(w.get(), "int_button_settings"));
        auto* reset = part<QPushButton>(w.get(), "int_button_reset");
        QCOMPARE(part<QSlider>(w.get(), "settings_quality_bar")->value(), 1);
        // KeepMeta=true in the file forces rotation off, whatever else the file says.
        QVERIFY(!part<QCheckBox>(w.get(), "settings_jpeg_rotation")->isChecked());  // forced by KeepMeta

        // Reset restores the form's design values and then disables its own button.
        click(reset);
        QVERIFY(!reset->isEnabled());
        QCOMPARE(part<QSlider>(w.get(), "settings_quality_bar")->value(), 6);
        QCOMPARE(part<QComboBox>(w.get(), "settings_srgb_transform")->currentIndex(), 1);
        QVERIFY(part<QCheckBox>(w.get(), "settings_jpeg_rotation")->isChecked());
        QVERIFY(!part<QCheckBox>(w.get(), "settings_meta")->isChecked());
        // Any later change re-enables Reset.
        pick(part<QComboBox>(w.get(), "settings_auto_run"), 0);
        QVERIFY(reset->isEnabled());

        // Save writes the file and also closes the panel.
        click(part<QPushButton>(w.get(), "int_button_save"));
        QVERIFY(part<QGroupBox>(w.get(), "int_group_settings")->isHidden());
        QFile ini(QString::fromStdString(fx.path("appdata/velto.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        // The comment line and the key order are kept, with only the values replaced. ImageTosRGB
        // was not in the file, so it is added further on.
        QVERIFY(text.startsWith("; kept\n[Options]\nLossySetQuality=6\nKeepMeta=false\n"));
        QVERIFY(text.contains("\nImageTosRGB=1\n"));
        QCOMPARE(status(w.get()), expected_status(status_ready));
    }

    void failedSaveIsShownInTheStatusBar() {
        window_fixture fx;
        // Putting a folder at the settings file's path makes the write fail.
        QDir(fx.root.path()).mkpath("appdata/velto.ini");  // a folder in the file's place
        auto w = fx.window();
        QVERIFY(w);
        click(part<QPushButton>(w.get(), "int_button_settings"));
        click(part<QPushButton>(w.get(), "int_button_save"));
        QCOMPARE(status(w.get()), expected_status(status_settings_not_saved));
        // The panel closes even when the save fails.
        QVERIFY(part<QGroupBox>(w.get(), "int_group_settings")->isHidden());
    }

    void reportIsWrittenOpenedAndItsFailureShown() {
        window_fixture fx;
        // The comma in the name checks that the CSV quotes the path field.
        fx.write("p/a,b.png", QByteArray(2048, 'a'));
        auto w = fx.window();
        QVERIFY(w);
        drop(w.get(), {fx.path("p")});
        // The row and totals are set by hand to look like an optimized file, so no engine run is
        // needed.
        file_row& row = w->files().rows()[0];
        row.optimized = true;
        row.before = 2048;
        row.after = 1024;
        w->unit().total_before = 2048;
        w->unit().total_after = 1024;
        auto* report = part<QPushButton>(w.get(), "int_button_report");
        report->show();

        // A folder at the report's path makes writing the report fail. The button then stays
        // enabled and open_report is never called.
        QDir(fx.root.path()).mkpath("appdata/krast.csv");
        std::string opened;
        // open_report is swapped for a lambda that records the path, so nothing outside the test
        // is opened.
        w->open_report = [&](const std::string& p) { opened = p; };
        click(report);
        QCOMPARE(status(w.get()), expected_status(status_report_not_written));
        QVERIFY(report->isEnabled());
        QVERIFY(opened.empty());

        QDir(fx.root.filePath("appdata/krast.csv")).removeRecursively();
        click(report);
        QCOMPARE(opened, fx.path("appdata/krast.csv"));
        QFile csv(QString::fromStdString(opened));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The report is read as 16-bit units in host byte order, two bytes each, hence size / 2.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(csv.readAll().constData()),
                                                static_cast<qsizetype>(csv.size() / 2));
        // 1024 saved out of 2048 gives the 50% on both the file line and the total line.
        QCOMPARE(text, QString("file,insize,outsize,savings,purcent\n\"%1\",2.00 KB,1.00 KB,1.00 KB,50%\n"
                               "total,2.00 KB,1.00 KB,1.00 KB,50%\n")
                           .arg(QString::fromStdString(fx.path("p/a,b.png"))));
        QVERIFY(report->isHidden());
        QVERIFY(part<QPushButton>(w.get(), "int_button_settings")->isVisible());
        // After the report opens, the window minimises through a queued event, so the test waits
        // for it.
        QTRY_VERIFY_WITH_TIMEOUT(w->isMinimized(), event_wait_ms);
    }

    // Without the engine, the window shows the error status and stays locked.
    void missingEngineLocksTheWindow() {
        window_fixture fx;
        QDir(fx.root.path()).mkpath("empty");
        // This file asks for quality 1. Since the settings file is skipped while the engine is
        // missing, the slider keeps the form's value of 6.
        fx.write("appdata/velto.ini", "[Options]\nLossySetQuality=1\n");
        const std::string named = fx.write("files/a.png", QByteArray(100, 'a'));
        // The window is pointed at the empty folder, which holds no engine.
        auto w = fx.window({named}, "empty");
        QVERIFY(w);
        auto* grid = part<QTableWidget>(w.get(), "int_grid_files");
        auto* optimise = part<QPushButton>(w.get(), "int_button_optimize");
        auto* clear = part<QPushButton>(w.get(), "int_button_clear");
        QCOMPARE(status(w.get()), expected_status(status_error));
        QVERIFY(!part<QPushButton>(w.get(), "int_button_settings")->isEnabled());
        QVERIFY(!grid->isEnabled());
        // The settings file is not read: the form's design values stay.
        QCOMPARE(part<QSlider>(w.get(), "settings_quality_bar")->value(), 6);

        // The named path arrives a second later; the error stays in view and
        // nothing can start while the engine is missing, nor after a drop.
        QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 1, event_wait_ms);
        // Gives any queued status update time to run, so the error shown afterwards is not a
        // timing accident.
        QTest::qWait(50);
        QCOMPARE(status(w.get()), expected_status(status_error));
        QVERIFY(!optimise->isEnabled());
        QVERIFY(!clear->isEnabled());
        // A drop still adds the row, but while the engine is missing the status and buttons stay
        // locked.
        w->do_drop_files({fx.write("more/b.png", QByteArray(100, 'b'))});
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(status(w.get()), expected_status(status_error));
        QVERIFY(!optimise->isEnabled());

        // Once the engine is in place, files dropped make the window usable.
        QVERIFY(QFile::copy(VELTO_FAKE_CORE, fx.root.filePath("empty/core")));
        // The next drop checks for the engine again and, now that it finds one, unlocks the
        // window.
        w->do_drop_files({fx.write("late/c.png", QByteArray(100, 'c'))});
        QCOMPARE(status(w.get()), expected_status(status_click_to_preview));
        QVERIFY(optimise->isEnabled());
        QVERIFY(clear->isEnabled());
    }

    // local_file_url and local_path_of must round-trip each name byte for byte, including spaces,
    // '%', '#' and '?'.
    void fileUrlsCarryTheBytesOfNames() {
        // A dropped URL and the report's URL name the file by its bytes.
        const std::string names[] = {"/d/bad\xFFname.png", "/d/a b%20#?.png", "/d/\xC3\xA9t\xC3\xA9.jpg",
                                     "/x\xE9/y.png"};
        for (const std::string& name : names) {
            const QUrl url = local_file_url(name);
            QVERIFY(url.isLocalFile());
            QCOMPARE(local_path_of(url), name);
        }
        // The expected encoding keeps the raw byte as %FF instead of replacing it.
        QCOMPARE(local_file_url("/d/bad\xFFname.png").toEncoded(), QByteArray("file:///d/bad%FFname.png"));
        QCOMPARE(local_path_of(QUrl::fromLocalFile("/plain/x.png")), std::string("/plain/x.png"));
        // A URL that is not a local file gives an empty path.
        QCOMPARE(local_path_of(QUrl("https://example.org/x.png")), std::string());
    }

    void escapeMinimisesTheWindow() {
        window_fixture fx;
        auto w = fx.window();
        QVERIFY(w);
        // Escape minimises the window asynchronously, hence the polling wait.
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(w->isMinimized(), event_wait_ms);
    }
};

// QTEST_MAIN creates the application and runs every slot. The .moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
