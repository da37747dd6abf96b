// The built-in files: the help text as the help window shows it, and every picture, icon and
// glyph loading at the size the windows are laid out for.
#include "resources/resources.h"

#include <QFile>
#include <QImage>
#include <QSize>
#include <QtTest>

// Checks the built-in help text and images through the same calls and ":/" paths a Qt program
// uses. initTestCase has to run first, since the other slots read what it sets up; Qt Test calls
// it once before them. The slots ending in _data fill a table, and the slot of the same name runs
// once for each row, fetching its columns by name. The help text is searched line by line, and the
// images are judged by size and pixels.
class ResourcesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { zebbo::InitResources(); }

    // Each language's help has its sections in order, and the other language follows whole.
    void helpTextHasItsSectionsInOrder_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("headings");
        // A selection of the headings: 3, 5, 7 and 12 are left out in both languages. Other lines
        // may stand between two entries, as the search only moves forward.
        const QStringList dutch{"Nederlands",
                                "1. Inleiding",
                                "2. De vraag leiden: de toetsen",
                                "4. Het zaalvenster (F11)",
                                "6. Correctie, Nieuwe avond, de stand na een crash",
                                "8. De ronde in een browser (--web)",
                                "9. Te vroeg, valse start, gelijk",
                                "10. Storingen",
                                "11. Setup",
                                "13. De hardware",
                                "14. De software"};
        const QStringList english{"English",
                                  "1. Introduction",
                                  "2. Running the question: the keys",
                                  "4. The audience window (F11)",
                                  "6. Correction, New night, the scores after a crash",
                                  "8. The round in a browser (--web)",
                                  "9. Too early, false start, tie",
                                  "10. Faults",
                                  "11. Setup",
                                  "13. The hardware",
                                  "14. The software"};
        // The chosen language comes first and the other follows, so the second language starts at
        // the middle of the combined list.
        QTest::newRow("Dutch") << 0 << dutch + english;
        QTest::newRow("English") << 1 << english + dutch;
    }

    void helpTextHasItsSectionsInOrder() {
        QFETCH(int, language);
        QFETCH(QStringList, headings);
        const QString text = zebbo::HelpText(language);
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), headings.first());
        // The text must not end in a line break, which would leave an empty last line after the
        // split.
        QVERIFY(!lines.last().isEmpty());
        qsizetype previous = -1;
        for (const QString& heading : headings) {
            // Compares whole lines and starts after the previous hit. This matters for "11.
            // Setup", which is the same in both languages: the second search must find the second
            // one. A missing heading gives -1, which is never above previous, so the check below
            // catches both a missing and a misplaced heading.
            const qsizetype at = lines.indexOf(heading, previous + 1);
            QVERIFY2(at > previous, qPrintable(heading));
            previous = at;
        }
        // Two empty lines between the languages, as between the sections.
        const qsizetype other = lines.indexOf(headings.at(headings.size() / 2));
        // Together with the next check this means exactly two empty lines, not two or more.
        QVERIFY(lines.at(other - 1).isEmpty() && lines.at(other - 2).isEmpty());
        QVERIFY(!lines.at(other - 3).isEmpty());
        // UTF-8 decoded (the micro sign), Unix line ends, no tabs.
        QVERIFY(text.contains(QStringLiteral("480 \u00b5s")));
        QVERIFY(!text.contains(QLatin1Char('\r')));
        QVERIFY(!text.contains(QLatin1Char('\t')));
        // Qt's decoder puts this character where the bytes are not valid UTF-8.
        QVERIFY(!text.contains(QChar::ReplacementCharacter));
    }

    void helpTextNamesThisProgramsPlatform() {
        // One call is enough for both languages, because the text for language 0 also holds the
        // English part.
        const QString text = zebbo::HelpText(0);
        QVERIFY(!text.contains(QStringLiteral("Windows")));
        QVERIFY(text.contains(QStringLiteral("C++ with Qt and runs on Linux")));
        QVERIFY(text.contains(QStringLiteral("C++ met Qt en draait onder Linux")));
    }

    void imageLoadsAtItsSize_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("schematic") << ":/pictures/schematic.jpg" << QSize(541, 304);
        QTest::newRow("chips") << ":/pictures/chips.jpg" << QSize(480, 360);
        QTest::newRow("icon") << ":/icons/zebborank.png" << QSize(32, 32);
        // The number in the file name is also the expected width and height, so 48 stands for a 48
        // by 48 icon.
        for (int size : {16, 48, 64, 128})
            QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(size)))
                << QStringLiteral(":/icons/zebborank-%1.png").arg(size) << QSize(size, size);
        QTest::newRow("help glyph") << ":/glyphs/help.png" << QSize(16, 16);
        QTest::newRow("setup glyph") << ":/glyphs/setup.png" << QSize(16, 16);
        QTest::newRow("check glyph") << ":/glyphs/check.png" << QSize(18, 18);
        QTest::newRow("reset glyph") << ":/glyphs/reset.png" << QSize(16, 16);
    }

    void imageLoadsAtItsSize() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImage image;
        // Fails on a missing file as well as on one that cannot be decoded, and ends the test
        // before any pixel is read.
        QVERIFY2(image.load(path), qPrintable(path));
        QCOMPARE(image.size(), size);
        // A picture that decoded to one flat colour would pass the size check.
        const QRgb corner = image.pixel(0, 0);
        bool varies = false;
        // Both loops also test varies, so the scan stops at the first pixel that differs from the
        // corner.
        for (int y = 0; y < image.height() && !varies; ++y)
            for (int x = 0; x < image.width() && !varies; ++x) varies = image.pixel(x, y) != corner;
        QVERIFY(varies);
    }

    void glyphsHaveTransparentSurroundings() {
        for (const char* path : {":/glyphs/help.png", ":/glyphs/setup.png", ":/glyphs/check.png",
                                 ":/glyphs/reset.png"}) {
            const QImage image(QString::fromLatin1(path));
            // An image that failed to load has no alpha channel either, so a missing glyph stops
            // here.
            QVERIFY2(image.hasAlphaChannel(), path);
            // Alpha 0 is fully transparent. The top left pixel stands for the surroundings, so a
            // glyph drawn into that corner would fail.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
    }
};

QTEST_MAIN(ResourcesTest)
#include "resources_test.moc"
