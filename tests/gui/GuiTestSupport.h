#pragma once

// Shared helpers of the window tests: scripted answers for the dialog seam.

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "Dialogs.h"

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
  // Each answers one modal window of the program's own (it may work the window, then returns its result).
  std::deque<std::function<int(QDialog&)>> ModalAnswers;

  QStringList Asked;   // question texts, in order
  QStringList Errors;  // error texts, in order
  QStringList Titles;  // captions of every question and error box, in order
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
