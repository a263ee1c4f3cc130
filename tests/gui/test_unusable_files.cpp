// The window and files it must not use: a settings file that is there but unusable, and a save target that is
// not a regular file. Both are said at once in a message box, never silently, and never wait.
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "MainFrm.h"
#include "SettingsNotice.h"
#include "settings/BrenvaleConfigU.h"
#include "settings/IniFile.h"
#include "ui_MainFrm.h"

class TestUnusableFiles : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TScriptedDialogs> dialogs_;

  QString Fifo(const QString& name) {
    const QString path = dir_->filePath(name);
    if (::mkfifo(path.toLocal8Bit().constData(), 0600) != 0) return {};
    return path;
  }
  static bool IsFifo(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    dialogs_ = std::make_unique<TScriptedDialogs>();
  }

  void cleanup() {
    delete Config;
    Config = nullptr;
    dialogs_.reset();
    dir_.reset();
  }

  // A pipe where settings.ini should be: the start says so, the session runs on the defaults, and the end
  // writes nothing and raises no second error.
  void unusableSettingsFileIsSaidAtStartAndLeftAlone() {
    const QString path = Fifo(QStringLiteral("settings.ini"));
    QVERIFY(!path.isEmpty());
    InitializeConfig(path.toStdString());
    {
      T_MainFrm window;
      window.show();
      ShowSettingsNotice(&window);
      QCOMPARE(dialogs_->Errors.size(), 1);
      QCOMPARE(dialogs_->Titles, QStringList{"Brenvale"});
      const QString text = dialogs_->Errors.constFirst();
      QVERIFY2(text.startsWith("The settings file " + path + " cannot be used. It is a named pipe"), qPrintable(text));
      QVERIFY(text.endsWith("is left as it is; the settings of this session will not be kept"));
      QCOMPARE(Config->ZoomLevel, 1);
    }
    FinalizeConfig();  // throws nothing: the user was told at start
    QVERIFY(Config == nullptr);
    QVERIFY(IsFifo(path));
    QCOMPARE(dialogs_->Errors.size(), 1);
  }

  // A settings file at the size limit that the window's save would grow beyond it: the next start would refuse
  // it, so it is kept as it is, and the end says once that it could not be written.
  void settingsAtTheLimitAreKeptAndTheFailureSaidOnce() {
    const QString path = dir_->filePath(QStringLiteral("settings.ini"));
    // Every key but the zoom, which the window's save appends, and a comment up to the limit.
    std::string keys;
    {
      TConfig defaults(path.toStdString());
      TIniFile ini(path.toStdString());
      ini.LoadFromString("");
      defaults.WriteTo(ini);
      keys = ini.Text();
    }
    const auto zoom = keys.find("zoom_level=1\n");
    QVERIFY(zoom != std::string::npos);
    keys.erase(zoom, 13);
    const std::string full = keys + ";" + std::string(kMaxIniFileSize - keys.size() - 2, 'x') + "\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(full.data(), static_cast<qint64>(full.size())), static_cast<qint64>(full.size()));
    file.close();

    InitializeConfig(path.toStdString());
    {
      T_MainFrm window;
      window.show();
      ShowSettingsNotice(&window);
      QVERIFY(dialogs_->Errors.isEmpty());
    }
    QVERIFY(!SaveSettingsAtExit());
    QVERIFY(Config == nullptr);
    QCOMPARE(dialogs_->Errors, QStringList{"Unable to write to " + path});
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == QByteArray(full.data(), static_cast<qsizetype>(full.size())));
  }

  void usableSettingsFileIsNotMentioned() {
    InitializeConfig(dir_->filePath("settings.ini").toStdString());  // missing: the defaults, saved at the end
    T_MainFrm window;
    ShowSettingsNotice(&window);
    QVERIFY(dialogs_->Errors.isEmpty());
  }

  // "Save image" onto a pipe refuses at once, instead of waiting for a reader that may never come.
  void savingOntoAPipeIsRefusedAtOnce() {
    InitializeConfig(dir_->filePath("settings.ini").toStdString());
    T_MainFrm window;
    window.show();
    TBitmap32 picture(60, 50);
    picture.Clear(Color32(10, 200, 30));
    window.AcceptSelection(picture, {0, 0, 44, 44});
    window.RefreshControlState();
    const QString fifo = Fifo(QStringLiteral("strip.png"));
    QVERIFY(!fifo.isEmpty());
    dialogs_->SaveNames.push_back(fifo);
    window.Form().actSaveImage->trigger();
    QCOMPARE(dialogs_->Errors,
             QStringList{"Cannot create file \"" + fifo + "\". It is a named pipe, not a regular file"});
    QVERIFY(IsFifo(fifo));
  }
};

QTEST_MAIN(TestUnusableFiles)
#include "test_unusable_files.moc"
