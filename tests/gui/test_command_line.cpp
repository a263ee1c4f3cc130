// The window's command line: read before anything needs a display, so that --help and --version work where no
// display is (a terminal over ssh, a package check), and Qt's own options passed on to Qt alone.
#include <QDir>
#include <QProcess>
#include <QTest>

#include "CommandLine.h"

// Checks the window's argument handling twice: in process, by comparing what ParseWindowArguments
// returns or throws with a table row, and from outside, by running the built program as a child
// process and comparing its exit status and both output streams. Each test slot gets its rows from
// the slot of the same name ending in _data. The declaration here lets a list of strings be a
// column of those tables.
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestCommandLine : public QObject {
  Q_OBJECT

 private slots:
  void parses_data() {
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<std::vector<std::string>>("qt");
    QTest::addColumn<QString>("error");
    using V = std::vector<std::string>;
    QTest::newRow("nothing") << V{} << "" << V{} << "";
    QTest::newRow("a picture") << V{"a.png"} << "a.png" << V{} << "";
    QTest::newRow("a picture named -") << V{"-"} << "-" << V{} << "";
    QTest::newRow("-- ends the options") << V{"--", "--version"} << "--version" << V{} << "";
    // An option that takes a value claims the argument after it, so "xcb" and "T" land in the Qt
    // list and only "x.png" counts as the picture. Order and the one or two dashes are kept as
    // given.
    QTest::newRow("Qt's options stay Qt's")
        << V{"-platform", "xcb", "x.png", "--style=fusion", "-reverse", "--qwindowtitle", "T"} << "x.png"
        << V{"-platform", "xcb", "--style=fusion", "-reverse", "--qwindowtitle", "T"} << "";
    QTest::newRow("a picture that looks like Qt's option") << V{"--", "-style"} << "-style" << V{} << "";
    QTest::newRow("unknown option") << V{"--frobnicate", "a.png"} << "" << V{} << "unknown option --frobnicate";
    QTest::newRow("unknown short option") << V{"-x"} << "" << V{} << "unknown option -x";
    QTest::newRow("Qt's option without its value")
        << V{"a.png", "-platform"} << "" << V{} << "option -platform needs a value";
    QTest::newRow("two pictures") << V{"a.png", "b.png"} << "" << V{} << "give one picture at most (a.png and b.png)";
  }
  void parses() {
    QFETCH(std::vector<std::string>, args);
    QFETCH(QString, picture);
    QFETCH(std::vector<std::string>, qt);
    QFETCH(QString, error);
    try {
      const TWindowArguments parsed = ParseWindowArguments(args);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      QVERIFY2(error.isEmpty(), qPrintable("no error, expected " + error));
      QCOMPARE(QString::fromStdString(parsed.Picture.value_or("")), picture);
      // Tells an absent picture from an empty name, which value_or("") above makes look alike.
      QCOMPARE(parsed.Picture.has_value(), !picture.isEmpty());
      QVERIFY(parsed.QtOptions == qt);
      QVERIFY(!parsed.Help && !parsed.Version);
    } catch (const TWindowUsageError& e) {
      // A throw skips the checks above, so in the error rows the picture and Qt columns are not
      // compared. An unexpected error fails against the empty text.
      QCOMPARE(QString::fromStdString(e.Message), error);
    }
  }

  // With no display at all: --help and --version print and end with status 0, a misuse ends with status 2 and the
  // usage on standard error; nothing else is written.
  void runsWithoutADisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString usage = QString::fromStdString(WindowUsage());
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "brenvale " BRENVALE_VERSION "\n"
                               << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("-h with a picture") << QStringList{"x.png", "-h"} << 0 << usage << "";
    QTest::newRow("unknown option") << QStringList{"--versoin"} << 2 << ""
                                    << "brenvale: unknown option --versoin\n\n" + usage;
  }
  void runsWithoutADisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    // Starts empty rather than as a copy of the test's own environment, so the result does not
    // depend on where the test runs.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("HOME", QDir::tempPath());
    process.setProcessEnvironment(env);  // no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
    process.start(BRENVALE_WINDOW_BIN, args);
    QVERIFY(process.waitForFinished(20000));
    // Checked first because the exit code means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), out);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), err);
  }
};

// Creates a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
