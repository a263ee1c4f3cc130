#include "PictureLoader.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <mutex>
#include <thread>

#include "Dialogs.h"
#include "base/Errors.h"
#include "codec/ImageLoader.h"

TPicture LoadPictureCancellable(const std::string& fileName, const std::atomic<bool>& cancel) {
  // The loader asks between rows and while it waits for a pipe's writer, so a cancelled load ends at once and
  // gives its memory back.
  TLoadOptions options;
  options.Cancelled = [&cancel] { return cancel.load(); };
  try {
    return LoadPicture(fileName, options);
  } catch (const ELoadCancelled&) {
    return {};
  }
}

// ---------------------------------------------------------------------------------------------------------------

// What a worker and the interface share. The worker holds it to its end, so an abandoned worker never writes
// into freed memory; `Notify` is the only way back to the interface, and it is cleared (under the mutex) as soon
// as the interface no longer waits.
struct TPictureLoader::TShared {
  std::atomic<bool> Cancel{false};
  std::mutex Mutex;
  bool Done = false;
  std::optional<TPicture> Picture;
  std::exception_ptr Failure;
  QObject* Notify = nullptr;
};

// The panel over the preview while a load takes longer than a moment.
class TLoadingPanel final : public QFrame {
 public:
  explicit TLoadingPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);  // a file name, whatever it holds
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);  // no share of the file is known: a busy bar
    busy->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setToolTip(QStringLiteral("Stop loading the picture (Esc)"));
    auto* row = new QHBoxLayout;
    row->addWidget(busy, 1);
    row->addWidget(cancel_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(text_);
    column->addLayout(row);
    hide();
  }
  QPushButton* CancelButton() const { return cancel_; }
  void SetName(const QString& name) {
    text_->setText(QStringLiteral("Loading %1...").arg(name));
    text_->setToolTip(PlainToolTip(name));
  }

 private:
  QLabel* text_;
  QPushButton* cancel_;
};

TPictureLoader::TPictureLoader(QWidget* window, QWidget* area) : QObject(window), window_(window), area_(area) {
  panel_ = new TLoadingPanel(window);
  connect(panel_->CancelButton(), &QPushButton::clicked, this, &TPictureLoader::Cancel);
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape_->setContext(Qt::WindowShortcut);
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, &TPictureLoader::Cancel);
  showPanel_ = new QTimer(this);
  showPanel_->setSingleShot(true);
  connect(showPanel_, &QTimer::timeout, this, &TPictureLoader::ShowPanel);
}

TPictureLoader::~TPictureLoader() {
  if (running_) {
    running_->Cancel = true;
    const std::lock_guard lock(running_->Mutex);
    running_->Notify = nullptr;
  }
}

void TPictureLoader::SetLoadCommands(std::initializer_list<QAction*> commands) {
  commands_.assign(commands.begin(), commands.end());
}

QWidget* TPictureLoader::Panel() const {
  return panel_;
}

void TPictureLoader::Cancel() {
  if (!running_) return;
  running_->Cancel = true;
  // The window is free at once; the worker ends on its own.
  End(true);
}

void TPictureLoader::ShowPanel() {
  if (!running_) return;
  const QRect area(area_->mapTo(window_, QPoint(0, 0)), area_->size());
  const int width = std::min(area.width() - 40, 420);
  panel_->resize(std::max(width, 200), panel_->sizeHint().height());
  panel_->move(area.center() - panel_->rect().center());
  panel_->raise();
  panel_->show();
}

bool TPictureLoader::Start(const QString& name, TLoad load, TDone done) {
  if (running_) return false;
  auto shared = std::make_shared<TShared>();
  shared->Notify = this;
  running_ = shared;
  done_ = std::move(done);
  std::thread([shared, load = std::move(load)] {
    std::optional<TPicture> picture;
    std::exception_ptr failure;
    try {
      picture = load(shared->Cancel);
    } catch (...) {
      failure = std::current_exception();
    }
    if (shared->Cancel) picture.reset();  // nobody takes it: give its memory back now
    const std::lock_guard lock(shared->Mutex);
    shared->Picture = std::move(picture);
    shared->Failure = failure;
    shared->Done = true;
    // The load's end, as an event of the interface thread; a load given up meanwhile has nobody to tell.
    if (shared->Notify != nullptr) {
      QMetaObject::invokeMethod(
          shared->Notify,
          [loader = static_cast<TPictureLoader*>(shared->Notify), shared] {
            if (loader->running_ == shared) loader->End(false);
          },
          Qt::QueuedConnection);
    }
  }).detach();

  // The commands that would start another load wait for this one.
  // A disabled button gives the keyboard focus away; it gets it back afterwards unless the user moved it on.
  focused_ = window_->focusWidget();
  restore_.clear();
  for (QAction* command : commands_) {
    restore_.emplace_back(command, command->isEnabled());
    command->setEnabled(false);
  }
  movedTo_ = window_->focusWidget();
  escape_->setEnabled(true);
  panel_->SetName(name);
  showPanel_->start(kPanelDelayMs);
  emit Started();
  return true;
}

void TPictureLoader::End(bool cancelled) {
  const std::shared_ptr<TShared> shared = std::move(running_);
  if (!shared) return;
  showPanel_->stop();
  panel_->hide();
  escape_->setEnabled(false);
  for (auto& [command, enabled] : restore_) {
    if (command) command->setEnabled(enabled);
  }
  restore_.clear();
  if (focused_ && focused_ != movedTo_ && window_->focusWidget() == movedTo_ && focused_->isEnabled()) {
    focused_->setFocus(Qt::OtherFocusReason);
  }
  std::optional<TPicture> picture;
  std::exception_ptr failure;
  {
    const std::lock_guard lock(shared->Mutex);
    shared->Notify = nullptr;
    if (!cancelled && !shared->Cancel) {
      picture = std::move(shared->Picture);
      failure = shared->Failure;
    }
  }
  const TDone done = std::move(done_);
  done_ = nullptr;
  emit Finished();
  if (done) done(std::move(picture), failure);
}
