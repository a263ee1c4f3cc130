#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "codec/Picture.h"

class QAction;
class QShortcut;
class QTimer;
class QWidget;
class TLoadingPanel;

// Reads one picture file for the window as it is stored (straight colour and alpha with its transparency rule, see
// codec/Picture.h), on the calling (worker) thread, through the loader's own cancel check:
// a named pipe is waited for until a writer comes and the decoder asks between rows, so setting `cancel` ends the
// load soon and gives its memory back. Throws what LoadImageFile throws; a cancelled load gives an empty picture,
// which the caller drops.
TPicture LoadPictureCancellable(const std::string& fileName, const std::atomic<bool>& cancel);

// Decodes pictures for the main window off its interface thread.
//
// Start() hands the decoding to a worker thread and returns at once: the window answers keys, edits and its close
// box while a slow file (a pipe whose writer dawdles, a picture that is long to decode) comes in, and the load's end
// reaches the `done` handler later, as an event of the interface thread's own. Past a moment a panel over the
// preview says what is being loaded and offers Cancel; Escape and closing the window cancel as well. While a load
// runs, the commands that would start another one (given to SetLoadCommands) are disabled, and Busy() tells the
// window to refuse dropped pictures.
//
// A cancelled load is abandoned, not waited for: its worker ends on its own (at once where the decoder looks at
// the cancel flag, else when its file ends) and its picture is dropped. Nothing waits for a worker on the
// interface thread or at exit.
class TPictureLoader : public QObject {
  Q_OBJECT

 public:
  using TLoad = std::function<TPicture(const std::atomic<bool>& cancel)>;
  // The end of a load: its picture, or its failure, or neither when it was cancelled.
  using TDone = std::function<void(std::optional<TPicture> picture, std::exception_ptr failure)>;

  // `window` is the main window (Escape is taken there); the panel is shown centred over `area`.
  TPictureLoader(QWidget* window, QWidget* area);
  ~TPictureLoader() override;

  // The commands that start a load (open, paste): disabled while one runs, given back their state after it.
  void SetLoadCommands(std::initializer_list<QAction*> commands);

  // Runs `load` on a worker thread; `done` is called on the interface thread once it has ended (after Finished).
  // `name` is what the panel says is being loaded. One load at a time: while one runs, Start returns false and
  // does nothing.
  bool Start(const QString& name, TLoad load, TDone done);

  bool Busy() const { return running_ != nullptr; }
  // Gives up the running load, if any (Escape, the panel's Cancel, the window's close).
  void Cancel();

  // How long a load goes on before the panel appears, in milliseconds.
  static constexpr int kPanelDelayMs = 300;
  // The panel, for tests: visible once a load has run for a moment.
  QWidget* Panel() const;

 signals:
  // A load began (the worker is running) or ended (done, failed or cancelled).
  void Started();
  void Finished();

 private:
  struct TShared;
  void ShowPanel();
  // The running load has ended (or is given up): the window gets its commands back and `done_` is called.
  void End(bool cancelled);

  QWidget* window_;
  QWidget* area_;
  TLoadingPanel* panel_ = nullptr;
  QShortcut* escape_ = nullptr;
  std::shared_ptr<TShared> running_;
  TDone done_;
  QTimer* showPanel_ = nullptr;
  QPointer<QWidget> focused_;  // the focus before the commands were disabled, and where that moved it
  QPointer<QWidget> movedTo_;
  std::vector<std::pair<QPointer<QAction>, bool>> restore_;
  std::vector<QAction*> commands_;
};
