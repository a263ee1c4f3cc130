// The main window's files: the open command and the pictures that come from outside it, their loads off the
// interface thread, the range window, and the save command.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "Dialogs.h"
#include "LayeredView.h"
#include "MainFrm.h"
#include "MainFrmShared.h"
#include "PictureLoader.h"
#include "RememberedPlaces.h"
#include "SelectIconFrm.h"
#include "codec/ImageLoader.h"
#include "codec/PngWriter.h"
#include "codec/SvgPicture.h"
#include "files/FileIdentity.h"
#include "files/ScaledName.h"
#include "raster/Backdrop.h"
#include "ui_MainFrm.h"

using namespace mainfrm;

namespace {

// Pictures are recognised by their content, so the list ends with every file.
const QString kOpenFilter = QStringLiteral(
    "All (*.png *.gif *.jpg *.jpeg *.bmp *.webp *.ico *.cur *.svg *.svgz);;Portable Network Graphics (*.png);;"
    "GIF Image (*.gif);;JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;Bitmaps (*.bmp);;WebP Image (*.webp);;"
    "Windows Icons (*.ico *.cur);;SVG Drawings (*.svg *.svgz);;All files (*)");
const QString kSaveFilter = QStringLiteral("All (*.png);;Portable Network Graphics (*.png)");

// A file name as the file system takes it, and back.
std::string FileBytes(const QString& fileName) {
  return QFile::encodeName(fileName).toStdString();
}
QString FileText(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

// What to do with a picture once its load is done.
struct T_MainFrm::TLoadRequest {
  QString FileName;          // absolute; empty for a picture from the clipboard
  bool ResetRange = false;   // the range starts again at (0, 0, 44, 44)
  bool FromOutside = false;  // not chosen in the open dialog: the dialog starts there next time
};

bool T_MainFrm::Loading() const {
  return loader_->Busy();
}

// ---------------------------------------------------------------------------------------------------------------
// Open

void T_MainFrm::OpenImage() {
  if (loader_->Busy()) return;
  const auto chooseFile = [&]() -> QString {
    // After a restart the dialog starts in the folder the last picture came from.
    const QString start = lastOpenName_.isEmpty() ? RememberedPlaces::OpenFolder() : lastOpenName_;
    const QString name = Dialogs().OpenFileName(this, QStringLiteral("Open image"), start, kOpenFilter);
    if (!name.isEmpty()) lastOpenName_ = name;
    return name;
  };
  const auto load = [this](const QString& name, bool resetRange) {
    const std::string file = FileBytes(name);
    StartLoad(name, QFileInfo(name).fileName(),
              [file](const std::atomic<bool>& cancel) { return LoadPictureCancellable(file, cancel); },
              {QFileInfo(name).absoluteFilePath(), resetRange, false});
  };
  if (Document().Picture->Empty()) {
    const QString name = chooseFile();
    if (name.isEmpty()) return;
    // The reset is a step of its own, before the picture's.
    if (Dialogs().Question(this, kTitle, QStringLiteral("Reset settings to loaded at startup values?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
      ApplyConfigToControls();
    }
    load(name, false);
    return;
  }
  const auto answer =
      Dialogs().Question(this, kTitle, QStringLiteral("Select different range from previously loaded image file?"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
  if (answer == QMessageBox::Yes) {
    OpenRangeWindow();
  } else if (answer == QMessageBox::No) {
    const QString name = chooseFile();
    if (!name.isEmpty()) load(name, true);
  }
}

void T_MainFrm::OpenOutsidePicture(std::function<TPicture(const std::atomic<bool>&)> load, const QString& fileName) {
  if (loader_->Busy()) return;  // one picture at a time: the one coming in goes first
  const QString absolute = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
  StartLoad(fileName, fileName.isEmpty() ? QStringLiteral("the pasted picture") : QFileInfo(fileName).fileName(),
            std::move(load), {absolute, true, true});
}

void T_MainFrm::OpenImageFile(const QString& fileName) {
  // The worker gets its own copies: a cancelled load may outlive this call.
  OpenOutsidePicture(
      [name = FileBytes(fileName)](const std::atomic<bool>& cancel) { return LoadPictureCancellable(name, cancel); },
      fileName);
}

void T_MainFrm::OpenImageData(const QByteArray& bytes) {
  OpenOutsidePicture(
      [bytes](const std::atomic<bool>&) {
        return DecodePicture(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()));
      },
      QString());
}

void T_MainFrm::StartLoad(const QString& fileName, const QString& shownName,
                          std::function<TPicture(const std::atomic<bool>&)> load, TLoadRequest request) {
  // A strip saved meanwhile must not replace the file either.
  LoadingName_ = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
  // While the picture comes in, the window goes on and what the user does is recorded as steps of its own; undo
  // and redo wait, so that the picture never lands on a step the user went back to.
  editor_.SetHistoryHeld(true);
  const auto done = [this, request](std::optional<TPicture> picture, std::exception_ptr failure) {
    LoadingName_.clear();
    if (failure) {
      editor_.SetHistoryHeld(false);
      try {
        std::rethrow_exception(failure);
      } catch (const ESvgNoSize& e) {
        // A drawing that gives no size of its own is drawn at a width the user chooses.
        AskSvgWidth(e.Document, request);
      } catch (const std::exception& e) {
        Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
      }
      return;
    }
    // A cancelled load ends the command as a cancelled range selection does: nothing more changes.
    if (!picture) {
      editor_.SetHistoryHeld(false);
      return;
    }
    LoadFinished(std::make_shared<const TPicture>(std::move(*picture)), request);
  };
  if (!loader_->Start(shownName, std::move(load), done)) {
    LoadingName_.clear();
    editor_.SetHistoryHeld(false);
  }
}

void T_MainFrm::AskSvgWidth(std::shared_ptr<const TSvgDocument> document, const TLoadRequest& request) {
  const std::optional<int> width =
      Dialogs().Number(this, kTitle,
                       QStringLiteral("The SVG drawing gives no size of its own. At what width in pixels should it be "
                                      "drawn? (Its height follows in proportion.)"),
                       176, 1, static_cast<int>(kMaxPictureSide));
  if (!width) return;
  StartLoad(
      request.FileName, QFileInfo(request.FileName).fileName(),
      [document, width = *width](const std::atomic<bool>& cancel) {
        const std::function<bool()> cancelled = [&cancel] { return cancel.load(); };
        return DrawSvgPicture(document, width, {}, {}, &cancelled);
      },
      request);
}

void T_MainFrm::LoadFinished(std::shared_ptr<const TPicture> picture, const TLoadRequest& request) {
  // A dialog the user has open (a question, the save dialog) is answered first: the picture and its range window
  // come after it, as one more event.
  if (QApplication::activeModalWidget() != nullptr) {
    QTimer::singleShot(50, this, [this, picture = std::move(picture), request] { LoadFinished(picture, request); });
    return;
  }
  editor_.SetHistoryHeld(false);
  // The picture and the range chosen for it are one step.
  TStripEditor::TScope scope(editor_, nullptr);
  editor_.SetPicture(std::move(picture), FileBytes(request.FileName));
  if (!request.FileName.isEmpty()) {
    if (request.FromOutside) lastOpenName_ = request.FileName;
    RememberedPlaces::PictureOpened(request.FileName);
  }
  if (request.ResetRange) editor_.ResetRange();
  OpenRangeWindow();
}

const TBitmap32& T_MainFrm::SourceImage() const {
  const std::shared_ptr<const TPicture>& picture = Document().Picture;
  if (picture->Transparency.Rule == TTransparency::Opaque) return picture->Straight;
  if (onBlackOf_ != picture) {
    onBlack_ = PictureOnBackground(*picture, TBackground{});
    onBlackOf_ = picture;
  }
  return onBlack_;
}

void T_MainFrm::OpenRangeWindow() {
  T_SelectIconForm window;
  window.InitialSelection = Document().SourceRect;
  // The window shows the picture on the strip's background (a kept one over the backdrop). An opaque picture is the
  // document's own, shared and never changed: nothing is copied or moved.
  const std::shared_ptr<const TPicture>& picture = Document().Picture;
  const TBackground& background = Document().Composition.Strip.Background;
  const auto shown = [this, &background](const std::shared_ptr<const TPicture>& p) {
    if (p->Transparency.Rule == TTransparency::Opaque) return std::shared_ptr<const TBitmap32>(p, &p->Straight);
    if (background.Kept()) return std::make_shared<const TBitmap32>(OnBackdrop(p->Straight, backdrop_));
    return std::make_shared<const TBitmap32>(PictureOnBackground(*p, background));
  };
  window.ShareSourceImage(shown(picture));
  // A vector picture may be drawn at another width there; the range is in the pixels of the drawing chosen.
  std::shared_ptr<const TPicture> drawn = picture;
  if (picture->Vector != nullptr) {
    window.SetVectorPicture(picture->Size().cx, [&drawn, &shown](int width) {
      drawn = std::make_shared<const TPicture>(DrawSvgPicture(drawn->Vector, width, {}));
      return shown(drawn);
    });
  }
  if (Dialogs().Exec(window) != QDialog::Accepted) return;
  TFloatRect range;
  window.GetSelection(range);
  const TStripEditor::TScope scope(editor_, nullptr);
  if (drawn != picture) editor_.SetPicture(drawn, Document().PictureName);
  editor_.AcceptRange(range);
}

void T_MainFrm::AcceptSelection(const TBitmap32& picture, const TFloatRect& range) {
  TStripEditor::TScope scope(editor_, nullptr);
  // A picture that steps of the undo history may hold is never changed in place: another one replaces it.
  if (&picture != &Document().Picture->Straight) {
    editor_.SetPicture(std::make_shared<const TPicture>(TPicture{picture, {}}), Document().PictureName);
  }
  editor_.AcceptRange(range);
}

// ---------------------------------------------------------------------------------------------------------------
// Save

QString T_MainFrm::SaveSuggestion() const {
  // The last saved name, unless it has become a picture the strip comes from (a saved strip opened again).
  if (!lastSaveName_.isEmpty() && SaveTargetRefusal(lastSaveName_).isEmpty()) return lastSaveName_;
  if (Document().PictureName.empty()) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("pasted.png"));
  }
  const QFileInfo picture(FileText(Document().PictureName));
  const QString name = picture.dir().filePath(picture.completeBaseName() + QStringLiteral(".png"));
  // Never the picture itself: a PNG picture would be overwritten by its strip.
  if (QFileInfo(name) == picture || !SaveTargetRefusal(name).isEmpty())
    return picture.dir().filePath(picture.completeBaseName() + QStringLiteral("-strip.png"));
  return name;
}

QString T_MainFrm::SaveTargetRefusal(const QString& fileName) const {
  // The same file by identity, however it is named: a link to the picture, a hard link, another path to it. The
  // picture loaded last is refused as well when the strip still shows an earlier one's icon.
  const std::string target = FileBytes(fileName);
  const auto isPicture = [&target](const std::string& picture) {
    return !picture.empty() && SameFile(target, picture);
  };
  const QString shown = QDir::toNativeSeparators(fileName);
  if (isPicture(editor_.IconPictureName())) {
    return QStringLiteral("Cannot save to \"%1\": it is the picture the strip was made from. Choose another name.")
        .arg(shown);
  }
  if (isPicture(Document().PictureName)) {
    return QStringLiteral("Cannot save to \"%1\": it is the open picture. Choose another name.").arg(shown);
  }
  if (isPicture(FileBytes(LoadingName_))) {
    return QStringLiteral("Cannot save to \"%1\": it is the picture being loaded. Choose another name.").arg(shown);
  }
  return {};
}

void T_MainFrm::SaveImage() {
  if (IconStrip_.Empty()) return;
  // Captured once: the files hold exactly the strips the dialog showed (the previewed scale) and the others.
  const TStripDocument& doc = Document();
  std::vector<std::pair<int, TBitmap32>> strips;
  for (int k = 1; k <= kMaxStripScale; ++k) {
    if (doc.OutputScales & (1 << (k - 1))) strips.emplace_back(k, CaptureImage(k));
  }
  const TBitmap32 shown = CaptureImage(previewScale_);
  const TPngColor color = StripPngColor(doc.Composition.Strip.Background);
  // The first save of a run starts in the folder the last run saved to.
  const QString suggestion =
      lastSaveName_.isEmpty() ? RememberedPlaces::InSaveFolder(SaveSuggestion()) : SaveSuggestion();
  // The picture the strip was made from is never saved over: the dialog refuses it before asking whether to
  // replace an existing file, and the names that come back are checked once more, as any dialog may give them.
  const auto refusal = [this](const QString& fileName) { return SaveTargetRefusal(fileName); };
  const QString name =
      Dialogs().CheckedSaveFileName(this, QStringLiteral("Save image"), suggestion, kSaveFilter, QStringLiteral("png"),
                                    StripImage(shown, color == TPngColor::Rgba), refusal);
  if (name.isEmpty()) return;
  // The typed name is the 1x file; each other scale goes to its @Kx name beside it.
  std::vector<QString> files;
  for (const auto& strip : strips) {
    files.push_back(strip.first == 1 ? name : FileText(ScaledFileName(FileBytes(name), strip.first)));
  }
  for (const QString& file : files) {
    if (const QString why = refusal(file); !why.isEmpty()) {
      Dialogs().Error(this, kTitle, why);
      return;
    }
  }
  // The dialog asked about the typed name; the other names that are taken are named in one question, before any
  // file is replaced.
  QStringList taken;
  for (const QString& file : files) {
    if (file != name && QFileInfo::exists(file)) taken << QDir::toNativeSeparators(file);
  }
  if (!taken.isEmpty()) {
    const QString text = taken.size() == 1
                             ? QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(taken[0])
                             : QStringLiteral("These files already exist:\n%1\nDo you want to replace them?")
                                   .arg(taken.join(QLatin1Char('\n')));
    if (Dialogs().Question(this, kTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes) {
      return;
    }
  }
  lastSaveName_ = name;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      SavePngFile(FileBytes(files[i]), strips[i].second, TSpecialTarget::Refuse, color);
    }
    RememberedPlaces::StripSaved(name);
  } catch (const std::exception& e) {
    Dialogs().Error(this, kTitle, QString::fromStdString(e.what()));
  }
}
