// The connection failure box's details: the reason, the port and its device file, in either
// language, and the advice that goes with a device file the user may not open.
#include "app/failure_reason.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include "app/qt_words.h"

using namespace zebbo;

// QtTest keeps the failure column in a QVariant, so the type is declared to the metatype system
// here, at global scope and ahead of the first addColumn and QFETCH that name it.
Q_DECLARE_METATYPE(zebbo::ConnectionFailure)

class FailureReasonTest : public QObject {
    Q_OBJECT
  private slots:
    // The failure box's standard buttons, which Qt names itself, speak the configured
    // language: Dutch from Qt's own translations, and back to English.
    void qtsOwnButtonsSpeakTheLanguage() {
        // Each call builds a new box that is never shown, so its texts come from the translations
        // installed at that moment. Sorting makes two lists comparable whatever order the box
        // gives its buttons.
        const auto words = [] {
            QMessageBox box(QMessageBox::Critical, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
            // A detailed text makes the box add its "Show Details..." button, which the Dutch
            // check below looks for.
            box.setDetailedText("d");
            QStringList texts;
            // The '&' marks the shortcut letter; left in, "&Cancel" would not match the
            // whole-string lookups.
            for (QAbstractButton* b : box.buttons()) texts << b->text().remove('&');
            texts.sort();
            return texts;
        };
        // Taken before any Follow call, as the baseline that the switch back to English must
        // restore exactly.
        const QStringList english = words();
        QVERIFY(english.contains("Cancel"));
        QtWords qtWords;
        QVERIFY(qtWords.Follow(0));
        const QStringList dutch = words();
        QVERIFY2(dutch.contains("Annuleren"), qPrintable(dutch.join('|')));
        QVERIFY2(!dutch.contains("Show Details..."), qPrintable(dutch.join('|')));
        QVERIFY(qtWords.Follow(1));
        QCOMPARE(words(), english);
    }

    void details_data() {
        QTest::addColumn<ConnectionFailure>("failure");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("details");
        QTest::newRow("busy, with its device")
            << ConnectionFailure::PortBusy << 1 << "/dev/pts/0" << 1
            << "Reason: port busy (another program holds it, or a second copy of this one)\n"
               "Port: COM1 (/dev/pts/0)";
        QTest::newRow("no such device, dutch")
            << ConnectionFailure::NoSuchDevice << 3 << "/dev/ttyUSB0" << 0
            << "Oorzaak: apparaat bestaat niet\nPoort: COM3 (/dev/ttyUSB0)";
        QTest::newRow("not a serial port")
            << ConnectionFailure::NotSerialPort << 1 << "/dev/null" << 1
            << "Reason: not a serial port\nPort: COM1 (/dev/null)";
        QTest::newRow("no permission, with the way out")
            << ConnectionFailure::NoPermission << 1 << "/dev/ttyS0" << 1
            << "Reason: no permission\nPort: COM1 (/dev/ttyS0)\n"
               "Serial devices are open to the group dialout: join it with\n"
               "  sudo usermod -aG dialout \"$USER\"\nand log in again.";
        // Without a path the same failure loses both the parentheses after the port and the
        // dialout advice, so the advice depends on the device file and not on the reason alone.
        QTest::newRow("no permission for the registers alone")
            << ConnectionFailure::NoPermission << 2 << "" << 0
            << "Oorzaak: geen toestemming\nPoort: COM2";
        QTest::newRow("no controller")
            << ConnectionFailure::NoController << 4 << "" << 1
            << "Reason: no serial controller at the port's address\nPort: COM4";
        // None gives an empty text even though a port is passed: no "Port: COM1" line remains.
        QTest::newRow("no failure, no details") << ConnectionFailure::None << 1 << "" << 1 << "";
    }
    void details() {
        QFETCH(ConnectionFailure, failure);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(int, language);
        QFETCH(QString, details);
        QCOMPARE(QString::fromStdString(
                     ConnectionFailureDetails(failure, port, path.toStdString(), language)),
                 details);
    }
};

// QMessageBox is a widget and needs a QApplication, which this macro creates before the tests run.
QTEST_MAIN(FailureReasonTest)
#include "failure_reason_test.moc"
