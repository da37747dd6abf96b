// The built-in files: the help text as the help window shows it, and every picture, icon and
// glyph loading at the size the windows are laid out for.
#include "resources/resources.h"

#include <QFile>
#include <QImage>
#include <QSize>
#include <QtTest>

class ResourcesTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { zebbo::InitResources(); }

    void helpTextHasItsLinesInOrder() {
        const QString text = zebbo::HelpText();
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), zebbo::kHelpLineCount);
        QCOMPARE(lines.first(), QStringLiteral("( Nederlandse help onder het Engels )"));
        QVERIFY(lines.at(1).isEmpty());
        QCOMPARE(lines.at(2), QStringLiteral("English"));
        QVERIFY(!lines.last().isEmpty());
        // English first, then Dutch, each with its four sections.
        const qsizetype english = lines.indexOf(QStringLiteral("English"));
        const qsizetype dutch = lines.indexOf(QStringLiteral("Nederlands"));
        QVERIFY(english >= 0 && dutch > english);
        for (const char* heading : {"1. Introduction", "2 The hardware", "3. The software"})
            QVERIFY(lines.indexOf(QString::fromLatin1(heading)) > english);
        for (const char* heading : {"1. Inleiding", "2 De hardware", "3. De software"})
            QVERIFY(lines.indexOf(QString::fromLatin1(heading)) > dutch);
        QCOMPARE(lines.count(QStringLiteral("4 Setup:")), 2);
        // The question's keys, in both languages.
        QVERIFY(lines.indexOf(QStringLiteral("5 Running the question:")) > english);
        QVERIFY(lines.indexOf(QStringLiteral("5 De vraag leiden:")) > dutch);
        // UTF-8 decoded (the micro sign), Unix line ends, no tabs.
        QVERIFY(text.contains(QStringLiteral("480 \u00b5s")));
        QVERIFY(!text.contains(QLatin1Char('\r')));
        QVERIFY(!text.contains(QLatin1Char('\t')));
        QVERIFY(!text.contains(QChar::ReplacementCharacter));
    }

    void helpTextNamesThisProgramsPlatform() {
        const QString text = zebbo::HelpText();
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
        QVERIFY2(image.load(path), qPrintable(path));
        QCOMPARE(image.size(), size);
        // A picture that decoded to one flat colour would pass the size check.
        const QRgb corner = image.pixel(0, 0);
        bool varies = false;
        for (int y = 0; y < image.height() && !varies; ++y)
            for (int x = 0; x < image.width() && !varies; ++x) varies = image.pixel(x, y) != corner;
        QVERIFY(varies);
    }

    void glyphsHaveTransparentSurroundings() {
        for (const char* path : {":/glyphs/help.png", ":/glyphs/setup.png", ":/glyphs/check.png",
                                 ":/glyphs/reset.png"}) {
            const QImage image(QString::fromLatin1(path));
            QVERIFY2(image.hasAlphaChannel(), path);
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
    }
};

QTEST_MAIN(ResourcesTest)
#include "resources_test.moc"
