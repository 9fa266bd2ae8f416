// The front end driving the real engine `core` on copies of a few corpus
// PNG and JPEG files: a preview of the unchanged file and of the lossy result,
// then a run, after which the grid's sizes must be those of the files on disk;
// a picture in the data folder under a preview file's name, which is not
// previewed; and files of a dropped folder swapped for links during a run,
// which do not lead the engine out of the folder, not even when the swap
// comes as the engine starts. Skipped when the corpus or the engine is
// missing.
#include <QFileInfo>
#include <QImage>
#include <QProgressBar>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "frontend/size_text.h"
#include "spawn_hook.h"
#include "window_fixture.h"

namespace {

const char* const corpus_files[] = {
    "png/misc/hippopotamus-interlaced.png", "png/icon/transparency-300-palette-alpha.png",
    "png/grey/hopper-bw-500.png",           "jpeg/baseline/hat-90x112.jpg",
    "jpeg/progressive/peacock-progressive.jpg",
};

QString size_text_of(qint64 bytes) { return QString::fromStdString(size_text(static_cast<uint64_t>(bytes))); }

// A picture saved without compression, which the engine always makes smaller;
// `tint` tells the pictures apart.
bool write_picture(const QString& path, int tint) {
    QDir().mkpath(QFileInfo(path).path());
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, tint));
    return image.save(path, "PNG", 100);
}

QByteArray bytes_of(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts a link to `target` in place of `path` (a file or a folder), the old
// entry moved aside to `path` + ".aside".
bool swap_for_link(const QString& path, const QString& target) {
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + ".aside").constData()) == 0 &&
           QFile::link(target, path);
}

// Clears the spawn hook at the end of a test, whatever way it ends.
struct spawn_hook_scope {
    ~spawn_hook_scope() { before_spawn = nullptr; }
};

}  // namespace

class RealEngineTest : public QObject {
    Q_OBJECT

private slots:
    void previewThenRunOnCorpusFiles() {
        const QString corpus = qEnvironmentVariable("VELTO_CORPUS");
        const QString core = qEnvironmentVariable("VELTO_CORE");
        if (corpus.isEmpty() || !QFileInfo(corpus + "/MANIFEST.tsv").exists())
            QSKIP("the shared corpus is not there (VELTO_CORPUS)");
        if (core.isEmpty() || !QFileInfo(core).isExecutable()) QSKIP("the engine is not built (VELTO_CORE)");

        window_fixture fx;
        // Copies, writable like a user's files; the corpus stays untouched.
        QDir().mkpath(fx.root.filePath("files"));
        QMap<QString, qint64> original;
        for (const char* name : corpus_files) {
            const QString copy = fx.root.filePath("files/" + QFileInfo(name).fileName());
            QVERIFY(QFile::copy(corpus + "/" + name, copy));
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
            original[copy] = QFileInfo(copy).size();
        }
        frontend_start start;
        start.program_folder = QFile::encodeName(QFileInfo(core).absolutePath() + "/").toStdString();
        TfrmMain w(start);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, event_wait_ms));
        w.do_drop_files({fx.path("files")});
        QCOMPARE(w.files().rows().size(), std::size(corpus_files));

        int hopper = 0;
        for (size_t i = 0; i < w.files().rows().size(); ++i)
            if (QString::fromStdString(w.files().rows()[i].path).endsWith("hopper-bw-500.png"))
                hopper = static_cast<int>(i) + 1;
        const QString hopper_path = fx.root.filePath("files/hopper-bw-500.png");
        bool previewed = false;
        fx.when_preview_opens([&](TfrmAbout& about) {
            QVERIFY(!part<QLabel>(&about, "Image2")->pixmap().isNull());
            QCOMPARE(status(&about), "  = " + size_text_of(original[hopper_path]) + " - 原始 ");
            QTest::keyClick(&about, Qt::Key_F1);
            const QFileInfo result(fx.root.filePath("appdata/temp-result-png.png"));
            QVERIFY(result.exists());
            QCOMPARE(status(&about), "  ~ " + size_text_of(result.size()) + " - 有损 ");
            QVERIFY(!part<QLabel>(&about, "Image2")->pixmap().isNull());
            previewed = true;
        });
        click_row(&w, hopper);
        QVERIFY(previewed);
        QCOMPARE(QFileInfo(hopper_path).size(), original[hopper_path]);  // a preview leaves the file alone

        click(part<QPushButton>(&w, "int_button_optimize"));
        QVERIFY(w.unit().run_finished);
        qint64 before = 0, after = 0;
        bool smaller = false;
        for (int r = 0; r < static_cast<int>(w.files().rows().size()); ++r) {
            const QString path = cell(&w, r, 0);
            const qint64 now = QFileInfo(path).size();
            QCOMPARE(cell(&w, r, 3), QString::number(original[path]));
            QCOMPARE(cell(&w, r, 4), QString::number(now));
            QCOMPARE(cell(&w, r, 2), size_text_of(now));
            QVERIFY(now <= original[path]);
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
            smaller = smaller || now < original[path];
            before += original[path];
            after += now;
        }
        QVERIFY(smaller);
        QCOMPARE(w.unit().total_before, static_cast<uint64_t>(before));
        QCOMPARE(w.unit().total_after, static_cast<uint64_t>(after));
        QVERIFY(status(&w).startsWith(expected_status(status_finished, before - after)));
    }

    // A user's picture that lies in the data folder under a preview file's
    // name is not previewed: the engine's check refuses it, so the front end
    // neither clears it away nor has the engine write over it.
    void dataFolderFileUnderAPreviewNameIsNotPreviewed() {
        const QString core = qEnvironmentVariable("VELTO_CORE");
        if (core.isEmpty() || !QFileInfo(core).isExecutable()) QSKIP("the engine is not built (VELTO_CORE)");
        window_fixture fx;
        for (const char* name : {"temp-view.png", "temp-result-png.png"}) {
            const QString picture = fx.root.filePath(QString("appdata/") + name);
            QImage image(64, 48, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, 90));
            QVERIFY(image.save(picture, "PNG", 0));
            QFile file(picture);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray before = file.readAll();
            file.close();

            frontend_start start;
            start.program_folder = QFile::encodeName(QFileInfo(core).absolutePath() + "/").toStdString();
            TfrmMain w(start);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.do_drop_files({picture.toStdString()});
            QCOMPARE(w.files().rows().size(), size_t(1));
            bool opened = false;
            fx.when_preview_opens([&](TfrmAbout&) { opened = true; });
            click_row(&w, 1);
            QVERIFY(!opened);
            QCOMPARE(status(&w), expected_status(status_cannot_preview));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
            file.close();
            QVERIFY(QFile::remove(picture));
        }
    }
    // A dropped folder is listed at the drop and its files are handed to the
    // engine by name batch by batch; the engine follows a link in a name it
    // is given. Once the first batch has run, a file of a later batch is
    // swapped for a link to a picture outside the folder, and a folder of the
    // walk for a link to a folder outside it: neither outside picture is
    // touched, both rows fail, the other files of that batch are optimised.
    void walkedFilesSwappedForLinksDuringARunAreNotHandedOver() {
        const QString core = qEnvironmentVariable("VELTO_CORE");
        if (core.isEmpty() || !QFileInfo(core).isExecutable()) QSKIP("the engine is not built (VELTO_CORE)");
        window_fixture fx;
        const QString outside_picture = fx.root.filePath("outside/picture.png");
        const QString outside_deep = fx.root.filePath("outside/sub/deep.png");
        QVERIFY(write_picture(outside_picture, 10));
        QVERIFY(write_picture(outside_deep, 20));
        const QByteArray outside_before[2] = {bytes_of(outside_picture), bytes_of(outside_deep)};
        // Sorted: three files, then sub/deep.png, y.png and zz.png; six files
        // go to the engine three at a time.
        const char* const names[] = {"a1.png", "a2.png", "a3.png", "sub/deep.png", "y.png", "zz.png"};
        int tint = 100;
        for (const char* name : names) QVERIFY(write_picture(fx.root.filePath(QString("files/") + name), tint += 20));

        frontend_start start;
        start.program_folder = QFile::encodeName(QFileInfo(core).absolutePath() + "/").toStdString();
        TfrmMain w(start);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, event_wait_ms));
        w.do_drop_files({fx.path("files")});
        QCOMPARE(w.files().rows().size(), std::size(names));
        QMap<QString, qint64> original;
        for (const char* name : names) original[name] = QFileInfo(fx.root.filePath(QString("files/") + name)).size();

        // The progress moves once a batch is recorded, before the next one
        // is handed over.
        bool swapped = false;
        QObject::connect(part<QProgressBar>(&w, "ProgressBar"), &QProgressBar::valueChanged, &fx.timers, [&] {
            if (swapped || !w.files().rows()[0].optimized) return;
            swapped = true;
            QVERIFY(QFile::remove(fx.root.filePath("files/zz.png")));
            QVERIFY(QFile::link(outside_picture, fx.root.filePath("files/zz.png")));
            QVERIFY(QDir(fx.root.filePath("files/sub")).removeRecursively());
            QVERIFY(QFile::link(fx.root.filePath("outside/sub"), fx.root.filePath("files/sub")));
        });
        click(part<QPushButton>(&w, "int_button_optimize"));
        QVERIFY(w.unit().run_finished);
        QVERIFY(swapped);

        QCOMPARE(bytes_of(outside_picture), outside_before[0]);
        QCOMPARE(bytes_of(outside_deep), outside_before[1]);
        qint64 before = 0, after = 0;
        for (int r = 0; r < static_cast<int>(std::size(names)); ++r) {
            const QString name = names[r];
            QCOMPARE(cell(&w, r, 0), fx.root.filePath("files/" + name));
            const bool swapped_row = name == "sub/deep.png" || name == "zz.png";
            QCOMPARE(w.files().rows()[static_cast<size_t>(r)].failed, swapped_row);
            if (swapped_row) {
                QCOMPARE(cell(&w, r, 2), QString("-"));
                continue;
            }
            const qint64 now = QFileInfo(fx.root.filePath("files/" + name)).size();
            QVERIFY2(now < original[name], qPrintable(name));
            QCOMPARE(cell(&w, r, 2), size_text_of(now));
            before += original[name];
            after += now;
        }
        QCOMPARE(w.unit().total_before, static_cast<uint64_t>(before));
        QCOMPARE(w.unit().total_after, static_cast<uint64_t>(after));
        QVERIFY(status(&w).startsWith(expected_status(status_finished, before - after)));
    }

    // The front end checks a walked row as its batch starts; the engine
    // reads its command line a moment later. A swap in between - here the
    // moment the engine is started, when the front end has checked every row
    // of the batch - of a walked file, of a folder between it and the dropped
    // folder, or of the dropped folder itself, for a link to a folder or
    // picture outside, leaves every outside picture as it was: the engine
    // opens a walked file below the folder that was walked, never following
    // a link. Those rows fail and count nothing; the rest of the batch and
    // the other batches are optimised.
    void walkedFilesSwappedAsTheEngineStartsAreNotFollowed_data() {
        QTest::addColumn<QString>("trigger");  // the swap comes at the start that names this file
        QTest::addColumn<QString>("swapped");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("a walked file") << "zz.png" << "zz.png" << "outside/zz.png" << QStringList{"zz.png"};
        QTest::newRow("a folder between") << "sub/deep.png" << "sub" << "outside/sub" << QStringList{"sub/deep.png"};
        QTest::newRow("the dropped folder itself")
            << "sub/deep.png" << "" << "outside" << QStringList{"sub/deep.png", "y.png", "zz.png"};
    }

    void walkedFilesSwappedAsTheEngineStartsAreNotFollowed() {
        QFETCH(QString, trigger);
        QFETCH(QString, swapped);
        QFETCH(QString, target);
        QFETCH(QStringList, failed);
        const QString core = qEnvironmentVariable("VELTO_CORE");
        if (core.isEmpty() || !QFileInfo(core).isExecutable()) QSKIP("the engine is not built (VELTO_CORE)");
        window_fixture fx;
        // Sorted: a1..a3, then sub/deep.png, y.png and zz.png; six files go
        // to the engine three at a time. Outside, pictures of the same names.
        const QStringList names = {"a1.png", "a2.png", "a3.png", "sub/deep.png", "y.png", "zz.png"};
        int tint = 100;
        for (const QString& name : names) QVERIFY(write_picture(fx.root.filePath("files/" + name), tint += 20));
        QMap<QString, QByteArray> outside_before;
        for (const QString name : {"sub/deep.png", "y.png", "zz.png"}) {
            QVERIFY(write_picture(fx.root.filePath("outside/" + name), tint += 20));
            outside_before[name] = bytes_of(fx.root.filePath("outside/" + name));
        }

        frontend_start start;
        start.program_folder = QFile::encodeName(QFileInfo(core).absolutePath() + "/").toStdString();
        TfrmMain w(start);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, event_wait_ms));
        w.do_drop_files({fx.path("files")});
        QCOMPARE(w.files().rows().size(), size_t(names.size()));
        QMap<QString, qint64> original;
        for (const QString& name : names) original[name] = QFileInfo(fx.root.filePath("files/" + name)).size();

        const spawn_hook_scope hook_scope;
        const std::string trigger_path = fx.path("files/" + trigger);
        bool swapped_once = false, swap_ok = false;
        before_spawn = [&](const std::string& program, const std::vector<std::string>& args) {
            if (swapped_once || !program.ends_with("/core") ||
                std::find(args.begin(), args.end(), trigger_path) == args.end())
                return;
            swapped_once = true;
            swap_ok = swap_for_link(fx.root.filePath(swapped.isEmpty() ? "files" : "files/" + swapped),
                                    fx.root.filePath(target));
        };
        click(part<QPushButton>(&w, "int_button_optimize"));
        QVERIFY(w.unit().run_finished);
        QVERIFY(swapped_once);
        QVERIFY(swap_ok);

        for (auto it = outside_before.begin(); it != outside_before.end(); ++it)
            QVERIFY2(bytes_of(fx.root.filePath("outside/" + it.key())) == it.value(), qPrintable(it.key()));
        // Where each dropped file is now: the swap moved it aside, or the
        // folder that holds it.
        const auto now_at = [&](const QString& name) {
            if (swapped.isEmpty()) return fx.root.filePath("files.aside/" + name);
            if (name == swapped || name.startsWith(swapped + "/"))
                return fx.root.filePath("files/" + swapped + ".aside" + name.mid(swapped.size()));
            return fx.root.filePath("files/" + name);
        };
        qint64 before = 0, after = 0;
        for (int r = 0; r < names.size(); ++r) {
            const QString& name = names[r];
            QCOMPARE(cell(&w, r, 0), fx.root.filePath("files/" + name));
            const bool failed_row = failed.contains(name);
            QCOMPARE(w.files().rows()[static_cast<size_t>(r)].failed, failed_row);
            const qint64 now = QFileInfo(now_at(name)).size();
            if (failed_row) {
                QCOMPARE(cell(&w, r, 2), QString("-"));
                QCOMPARE(now, original[name]);  // not handed over either
                continue;
            }
            QVERIFY2(now < original[name], qPrintable(name));
            before += original[name];
            after += now;
        }
        QCOMPARE(w.unit().total_before, static_cast<uint64_t>(before));
        QCOMPARE(w.unit().total_after, static_cast<uint64_t>(after));
        QVERIFY(status(&w).startsWith(expected_status(status_finished, before - after)));
    }
};

QTEST_MAIN(RealEngineTest)
#include "real_engine_test.moc"
