#pragma once

// Shared helpers of the window tests: scripted answers for the dialog seam, and the main window started and ended
// as the program starts and ends it, over a settings file of a temporary folder.

#include <QColor>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "Dialogs.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "settings/BrenvaleConfigU.h"
#include "ui_MainFrm.h"

// Answers every dialog from queues the test fills, and records what was asked. A dialog asked for without a
// prepared answer is cancelled (file dialogs give no name, questions the escape answer, colour and font dialogs
// are not confirmed).
class TScriptedDialogs final : public TDialogs {
 public:
  TScriptedDialogs() { SetDialogs(this); }
  ~TScriptedDialogs() override { SetDialogs(nullptr); }

  std::deque<QString> OpenNames;
  std::deque<QString> SaveNames;
  std::deque<QMessageBox::StandardButton> Answers;
  std::deque<std::function<bool(TFont&)>> FontAnswers;
  std::deque<std::optional<QColor>> ColorAnswers;
  std::deque<std::optional<int>> NumberAnswers;
  QStringList NumberQuestions;  // the texts of the numbers asked for
  // Each answers one modal window of the program's own (it may work the window, then returns its result).
  std::deque<std::function<int(QDialog&)>> ModalAnswers;

  QStringList Asked;                            // question texts, in order
  QStringList Errors;                           // error texts, in order
  QStringList Titles;                           // captions of every question and error box, in order
  QList<QMessageBox::StandardButton> Defaults;  // default button of every question
  int OpenDialogs = 0;
  int SaveDialogs = 0;
  int Modals = 0;
  QString LastOpenFilter, LastSaveFilter, LastSaveSuffix;
  QString LastSaveSuggestion;  // the name the save dialog was given
  QImage LastSavePreview;

  QString OpenFileName(QWidget*, const QString&, const QString&, const QString& filter) override {
    ++OpenDialogs;
    LastOpenFilter = filter;
    return Take(OpenNames, QString());
  }
  QString SaveFileName(QWidget*, const QString&, const QString& fileName, const QString& filter, const QString& suffix,
                       const QImage& preview) override {
    ++SaveDialogs;
    LastSaveFilter = filter;
    LastSaveSuffix = suffix;
    LastSaveSuggestion = fileName;
    LastSavePreview = preview;
    return Take(SaveNames, QString());
  }
  QMessageBox::StandardButton Question(QWidget*, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) override {
    Asked << text;
    Titles << title;
    Defaults << defaultButton;
    const QMessageBox::StandardButton escape =
        buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::No;
    return Take(Answers, escape);
  }
  void Error(QWidget*, const QString& title, const QString& text) override {
    Errors << text;
    Titles << title;
  }
  bool SelectFont(QWidget*, TFont& font) override {
    if (FontAnswers.empty()) return false;
    auto answer = FontAnswers.front();
    FontAnswers.pop_front();
    return answer(font);
  }
  std::optional<int> Number(QWidget*, const QString&, const QString& text, int, int, int) override {
    NumberQuestions << text;
    return Take(NumberAnswers, std::optional<int>());
  }
  int Exec(QDialog& dialog) override {
    ++Modals;
    if (ModalAnswers.empty()) return QDialog::Rejected;
    auto answer = ModalAnswers.front();
    ModalAnswers.pop_front();
    return answer(dialog);
  }
  bool SelectColor(QWidget*, QColor& color) override {
    const auto answer = Take(ColorAnswers, std::optional<QColor>());
    if (!answer) return false;
    color = *answer;
    return true;
  }

 private:
  template <typename T>
  static T Take(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// A file's bytes, or none when it cannot be read; its text as UTF-8.
inline QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline QString FileText(const QString& path) {
  return QString::fromUtf8(FileBytes(path));
}

// Writes a fixture file whole, failing the test when it cannot.
inline void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

// Pictures are loaded off the interface thread: the open command, a drop, a paste and OpenImageFile start a load
// and return at once. Waits (running the event loop, as the program does) until the window's load has ended and
// what follows it, the range window, is done.
inline void WaitForLoad(T_MainFrm& window) {
  QTRY_VERIFY_WITH_TIMEOUT(!window.Loading(), 20000);
}

// The main window of a test: a temporary folder for its settings file and pictures, scripted dialogs, and the
// window started over the folder's settings.ini and ended as the program ends. A test class derives from it and
// calls InitWindowFixture and CleanupWindowFixture from its init and cleanup slots.
class TWindowFixture {
 protected:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TScriptedDialogs> dialogs_;
  std::unique_ptr<T_MainFrm> window_;

  void InitWindowFixture() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    dialogs_ = std::make_unique<TScriptedDialogs>();
  }
  void CleanupWindowFixture() {
    window_.reset();
    delete Config;
    Config = nullptr;
    dialogs_.reset();
    dir_.reset();
  }

  QString SettingsPath() const { return dir_->filePath("settings.ini"); }
  Ui::T_MainFrm& ui() { return window_->Form(); }
  TLayeredView* Preview() { return window_->Preview(); }

  // Starts the program's window over a settings file holding `ini` (the folder's file as it is when null), shown
  // and active, so that keys reach it.
  void Start(const char* ini = nullptr) {
    if (ini != nullptr) {
      QFile f(SettingsPath());
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(ini);
    }
    InitializeConfig(SettingsPath().toStdString());
    window_ = std::make_unique<T_MainFrm>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  // Ends the program as it ends: the window is destroyed, then the settings are written.
  void Finish() {
    window_.reset();
    FinalizeConfig();
  }

  // The view pixel under a strip point.
  QPoint ViewPoint(QPointF strip) {
    const QPointF p = Preview()->BitmapToView(strip);
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
  }
  QPoint ViewPoint(double x, double y) { return ViewPoint(QPointF(x, y)); }
  // A drag on the preview with the left button, between strip points, in `steps` moves.
  void Drag(QPointF from, QPointF to, int steps = 4) {
    QWidget* port = Preview()->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, ViewPoint(from));
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(port, ViewPoint(from + (to - from) * (double(i) / steps)));
    QTest::mouseRelease(port, Qt::LeftButton, {}, ViewPoint(to));
  }
  // The zoom level through the zoom commands.
  void Zoom(int level) {
    for (int i = 0; i < 4 && static_cast<int>(Preview()->Scale()) < level; ++i) ui().actScaleUp->trigger();
    for (int i = 0; i < 4 && static_cast<int>(Preview()->Scale()) > level; ++i) ui().actScaleDown->trigger();
    QCOMPARE(static_cast<int>(Preview()->Scale()), level);
  }
};
