/*
 * The document widget owns the pages, the undo and redo lists, the storage, the default background
 * resource, an animation timer and a small edit menu. Setters for document-wide defaults compare,
 * store, report through DocumentChanged and Refresh; changes that concern default pages also mark
 * the loaded ones modified. Pages may stay unread: code that must change them loads them first,
 * and code that only marks them touches loaded ones. Notifications go through the Do* methods,
 * which are held back while BeginUpdate brackets are open and fired once when the outermost
 * EndUpdate closes. Each timer tick runs Animate, which refreshes at most one stale thumbnail and
 * animates the current page's shapes.
 */
#include "document/view/Document.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "document/resources/BitmapResource.h"
#include "document/shapes/Command.h"
#include "document/shapes/HandlePainter.h"
#include "document/shapes/HitPoints.h"
#include "document/text/FontManager.h"
#include "document/view/Page.h"
#include "foundation/Storage.h"
#include "platform/TickCount.h"
#include "platform/qt/ErrorDisplay.h"
#include "platform/qt/Timer.h"

namespace kdl {

namespace {

// Numbers are one-based: index 0 with "Page%.4d.xml" gives "Page0001.xml". The %.4d pads to four
// digits but does not cut, so index 12344 gives "Page12345.xml"; snprintf truncates anything past
// the 32-byte buffer.
std::string NumberedMember(const char* format, int index) {
  char name[32];
  std::snprintf(name, sizeof name, format, index + 1);
  return name;
}

// Both limits are inclusive.
bool ValidThumbnailSide(std::int32_t value) {
  return value >= kMinThumbnailSide && value <= kMaxThumbnailSide;
}

}  // namespace

std::string PageMemberName(int index) { return NumberedMember("Page%.4d.xml", index); }
std::string ThumbMemberName(int index) { return NumberedMember("Thumb%.4d.bmp", index); }

// ---- Life ----------------------------------------------------------------------------------

TdtpDocument::TdtpDocument(QWidget* parent) : TVirtScrollBox(parent) {
  // The background's OnChange and the timer's OnTimer both call back into this object; Animate
  // itself skips ticks while the document is busy, loading or printing.
  storage_ = std::make_unique<TqxStorage>();
  defaultBackground_ = TdtpResource::Create<TdtpBitmapResource>(this);
  defaultBackground_->OnChange = [this](TdtpResource&) { BackgroundChanged(); };
  animationTimer_ = std::make_unique<TTimer>();
  animationTimer_->SetInterval(kAnimationInterval);
  animationTimer_->OnTimer = [this] { Animate(); };
  animationTimer_->SetEnabled(true);
  fontManager_ = std::make_unique<TdtpFontManager>();

  // Each entry pairs a menu text and shortcut with the character that SendEditKey receives when
  // the action fires.
  builtInMenu_ = std::make_unique<QMenu>();
  const struct {
    const char* text;
    QKeySequence keys;
    int character;
  } items[] = {{"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), 24},
               {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), 3},
               {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), 22}};
  for (const auto& item : items) {
    QAction* action = builtInMenu_->addAction(QString::fromUtf8(item.text));
    action->setShortcut(item.keys);
    // Copied out of the loop variable so the lambda captures a value that outlives the loop.
    const int character = item.character;
    QObject::connect(action, &QAction::triggered, this, [this, character] {
      // Exceptions are shown here rather than allowed to leave a Qt slot.
      try {
        SendEditKey(character);
      } catch (...) {
        ShowCurrentException();
      }
    });
  }

  // Strong focus lets the widget take key input; mouse tracking delivers move events with no
  // button held.
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  SetDefaults();
  // The first page is added with undo locked so it leaves no undo record. Because AddPage marks
  // the document modified, SetModified(false) must come last for a new document to start
  // unmodified.
  LockUndo();
  AddPage(nullptr);
  UnlockUndo();
  SetModified(false);
}

// The timers go first so that no tick or hint runs during teardown. Detaching OnChange keeps the
// background's own release from calling BackgroundChanged. The background is released last, while
// a TResourcesLock is held.
TdtpDocument::~TdtpDocument() {
  animationTimer_.reset();
  hintTimer_.reset();
  hintWindow_.reset();
  hotzoneTimer_.reset();
  defaultBackground_->OnChange = nullptr;
  // The pages go before the lists their shapes might still report to.
  UnbindCurrentPage();
  pages_.clear();
  undoList_.clear();
  redoList_.clear();
  TResourcesLock lock;
  defaultBackground_.reset();
}

// Fields are assigned directly, so no setter notifies or redraws. Hit points derive from
// hitSensitivity_, so they are rebuilt at the end.
void TdtpDocument::SetDefaults() {
  allowKeyInput_ = true;
  archiveDirect_ = false;
  autoPageUpdate_ = false;
  autoWidth_ = true;
  defaultBackgroundTiled_ = false;
  defaultGridColor_ = 0xFFFFC0;
  defaultGridSize_ = 5;
  defaultMarginLeft_ = defaultMarginTop_ = defaultMarginRight_ = defaultMarginBottom_ = 10;
  defaultPageColor_ = 0xFFFFFF;
  defaultPageWidth_ = 210;
  defaultPageHeight_ = 297;
  device_ = dtScreen;
  fontEmbedding_ = false;
  handleColor_ = 0xFFFFFF;
  handleEdgeColor_ = 0;
  handlePainter_ = hpW2K3Handle;
  helperMethod_ = hmNone;
  hintHidePause_ = 2500;
  hintPause_ = 500;
  hintShortPause_ = 50;
  hitSensitivity_ = 1.0f;
  hotzoneScrolling_ = hzsNoScroll;
  mode_ = vmEdit;
  multiSelectMethod_ = msmSimple;
  optimizedPrinting_ = false;
  pageUpdateInterval_ = 2000;
  performance_ = dpMemoryOverSpeed;
  printQuality_ = pqLow;
  quality_ = sfLinear;
  readOnly_ = false;
  renderAtScreenRes_ = false;
  renderDpm_ = kDefaultDpm;
  screenDpm_ = kDefaultDpm;
  rulerUnits_ = ruMilli;
  showMargins_ = true;
  snapToGrid_ = false;
  stepAngle_ = 0;
  storeThumbnails_ = true;
  thumbnailWidth_ = 80;
  thumbnailHeight_ = 60;
  undoEnabled_ = true;
  undoPastSave_ = false;
  useClipboard_ = true;
  viewStyle_ = vsPrintLayout;
  zoomPercent_ = 100;
  BuildHitPoints();
}

// Leaves no pages and no current page, restores a subset of the defaults and marks the document
// modified. Settings that SetDefaults covers but this method does not list, such as the mode or
// the hit sensitivity, keep their values.
void TdtpDocument::Reset() {
  ClearPages();
  foreignMembers_.clear();
  currentPageIndex_ = -1;
  handleColor_ = 0xFFFFFF;
  handleEdgeColor_ = 0;
  // The stored value only: a running hot-zone timer is left alone.
  hotzoneScrolling_ = hzsNoScroll;
  SetModified(true);
  quality_ = sfLinear;
  renderDpm_ = kDefaultDpm;
  screenDpm_ = kDefaultDpm;
  thumbnailWidth_ = 80;
  thumbnailHeight_ = 60;
  viewStyle_ = vsPrintLayout;
  stepAngle_ = 0;
  storeThumbnails_ = true;
  showMargins_ = true;
  defaultMarginLeft_ = defaultMarginTop_ = defaultMarginRight_ = defaultMarginBottom_ = 10;
  defaultPageColor_ = 0xFFFFFF;
  defaultPageWidth_ = 210;
  defaultPageHeight_ = 297;
  defaultGridColor_ = 0xFFFFC0;
  defaultGridSize_ = 5;
  Refresh();
}

// Each page reports its destruction, so back-pointers such as the focus shape are dropped. Undo is
// locked around the loop and unlocked again on any exception before it is rethrown.
void TdtpDocument::ClearPages() {
  // Deleting shapes records undo records that would be cleared at once.
  LockUndo();
  try {
    for (const auto& page : pages_) {
      page->DeleteAllShapes();
      DoShapeDestroy(page.get());
    }
    UnbindCurrentPage();
    pages_.clear();
    unreadPages_.clear();
  } catch (...) {
    UnlockUndo();
    throw;
  }
  UnlockUndo();
  currentPageIndex_ = -1;
  copySourcePage_ = nullptr;
  ClearUndo();
  storage_->Clear();
  TResourcesLock lock;
  // A moved-from std::function is left in an unspecified state, so it is set to null explicitly.
  // The background is then cleared without firing BackgroundChanged, and the handler is put back
  // afterwards.
  const auto onChange = std::move(defaultBackground_->OnChange);
  defaultBackground_->OnChange = nullptr;
  defaultBackground_->Clear();
  defaultBackground_->OnChange = onChange;
}

// The zoom is reset with undo locked; the lock is released on failure too. OnPageChanged fires
// only when the widget gets a parent.
void TdtpDocument::SetParent(QWidget* parent) {
  setParent(parent);
  LockUndo();
  try {
    ZoomReset();
  } catch (...) {
    UnlockUndo();
    throw;
  }
  UnlockUndo();
  if (parent && OnPageChanged) OnPageChanged(*this, GetCurrentPage());
}

void TdtpDocument::BuildHitPoints() { hitPoints_ = MakeHitPoints(hitSensitivity_); }

// An index outside the range gives the origin instead of throwing.
TPoint TdtpDocument::GetHitPoint(int index) const {
  if (index < 0 || index >= HitPointCount()) return {0, 0};
  return hitPoints_[static_cast<std::size_t>(index)];
}

// Returning false keeps Tab from moving the focus between child widgets.
bool TdtpDocument::focusNextPrevChild(bool /*next*/) { return false; }

bool TdtpDocument::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab is handled here because the base event() would use it for focus navigation before
    // keyPressEvent ran. The event is accepted even when the handler throws.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Handled or not, Tab must not travel on to the form, which would
      // move the focus.
      try {
        keyPressEvent(key);
      } catch (...) {
        ShowCurrentException();
      }
      key->accept();
      return true;
    }
  }
  return TVirtScrollBox::event(event);
}

// ---- Properties ------------------------------------------------------------------------------

void TdtpDocument::SetDefaultFloat(float& field, float value) {
  // Used by the margin and grid-size setters. An equal value does nothing; any other value marks
  // the document changed and redraws it.
  if (field == value) return;
  field = value;
  DocumentChanged();
  Refresh();
}

void TdtpDocument::SetDefaultMarginLeft(float value) { SetDefaultFloat(defaultMarginLeft_, value); }
void TdtpDocument::SetDefaultMarginTop(float value) { SetDefaultFloat(defaultMarginTop_, value); }
void TdtpDocument::SetDefaultMarginRight(float value) { SetDefaultFloat(defaultMarginRight_, value); }
void TdtpDocument::SetDefaultMarginBottom(float value) {
  SetDefaultFloat(defaultMarginBottom_, value);
}
void TdtpDocument::SetDefaultGridSize(float value) { SetDefaultFloat(defaultGridSize_, value); }

void TdtpDocument::SetDefaultGridColor(TColor value) {
  if (defaultGridColor_ == value) return;
  defaultGridColor_ = value;
  DocumentChanged();
  Refresh();
}

void TdtpDocument::SetDefaultPageColor(TColor value) {
  if (defaultPageColor_ == value) return;
  defaultPageColor_ = value;
  DocumentChanged();
  // Loaded pages that use the defaults are marked modified so the next save writes them with the
  // new colour.
  FlagDefaultPages();
  Refresh();
}

void TdtpDocument::SetDefaultBackgroundTiled(bool value) {
  if (defaultBackgroundTiled_ == value) return;
  defaultBackgroundTiled_ = value;
  DocumentChanged();
  FlagDefaultPages();
  Refresh();
}

void TdtpDocument::SetDefaultPageWidth(float value) {
  if (defaultPageWidth_ == value) return;
  defaultPageWidth_ = value;
  // The size is pushed to default pages before DocumentChanged, so handlers see the pages already
  // resized.
  ApplyDefaultSize();
  DocumentChanged();
  Refresh();
}

void TdtpDocument::SetDefaultPageHeight(float value) {
  if (defaultPageHeight_ == value) return;
  defaultPageHeight_ = value;
  ApplyDefaultSize();
  DocumentChanged();
  Refresh();
}

void TdtpDocument::ApplyDefaultSize() {
  // While documentWideChange_ is set, DoShapeChanged leaves unreadPages_ alone, so a resize does
  // not count as a user edit of an unreadable page. The flag is cleared on exceptions too.
  documentWideChange_ = true;
  try {
    for (int i = 0; i < PageCount(); ++i) {
      TdtpPage* page = GetPage(i);
      // A page is read before it changes: written later, it keeps its shapes.
      if (!page->IsLoaded()) LoadPageQuietly(i);
      if (page->IsDefaultPage()) page->SetDocSize(defaultPageWidth_, defaultPageHeight_);
    }
  } catch (...) {
    documentWideChange_ = false;
    throw;
  }
  documentWideChange_ = false;
}

// Pages that have not been loaded are skipped.
void TdtpDocument::FlagDefaultPages() {
  for (const auto& page : pages_) {
    if (page->IsLoaded() && page->IsDefaultPage()) page->SetModified(true);
  }
}

void TdtpDocument::MarkPagesModified() {
  // Pages never read keep their members: the next save loads them first.
  for (const auto& page : pages_) {
    if (page->IsLoaded()) page->SetModified(true);
  }
}

void TdtpDocument::BackgroundChanged() {
  // Ignored while loading, so reading the background does not mark the document modified.
  if (isLoading_) return;
  DocumentChanged();
  FlagDefaultPages();
  Refresh();
}

void TdtpDocument::SetHelperMethod(TdtpHelperMethodType value) {
  if (helperMethod_ == value) return;
  helperMethod_ = value;
  Refresh();
}

void TdtpDocument::SetHitSensitivity(float value) {
  // Non-finite values are ignored, so the hit points are always built from a finite sensitivity.
  if (hitSensitivity_ == value || !std::isfinite(value)) return;
  hitSensitivity_ = value;
  BuildHitPoints();
}

void TdtpDocument::SetMode(TdtpViewerModeType value) {
  // Selection and dragging stop even when the requested mode is refused; edit mode is refused
  // while read-only.
  ClearSelection();
  SetDragState(dsIdle);
  if (value == vmEdit && readOnly_) return;
  mode_ = value;
}

void TdtpDocument::SetReadOnly(bool value) {
  if (value) {
    ClearSelection();
    SetDragState(dsIdle);
    // Turning read-only on moves an editing view to browse mode.
    if (mode_ == vmEdit) mode_ = vmBrowse;
  }
  readOnly_ = value;
}

void TdtpDocument::SetModified(bool value) {
  // The tick is stamped on every call, including repeats, and UpdatePages waits
  // pageUpdateInterval_ after it. Clearing the flag also clears each page's flag; setting it
  // leaves the pages as they are.
  lastChangeTick_ = TickCount64();
  if (value == modified_) return;
  modified_ = value;
  if (!value) {
    for (const auto& page : pages_) page->SetModified(false);
  }
}

void TdtpDocument::SetQuality(TStretchFilter value) {
  if (quality_ == value) return;
  quality_ = value;
  Refresh();
}

void TdtpDocument::SetShowMargins(bool value) {
  if (showMargins_ == value) return;
  showMargins_ = value;
  DocumentChanged();
  Refresh();
}

void TdtpDocument::SetViewStyle(TdtpViewStyleType value) {
  if (viewStyle_ == value) return;
  viewStyle_ = value;
  // The view style changes how page sizes are laid out, so the extent is recomputed before the
  // redraw.
  PageSizeChanged();
  Refresh();
}

void TdtpDocument::SetThumbnailWidth(std::int32_t value) {
  if (thumbnailWidth_ == value || !ValidThumbnailSide(value)) return;
  thumbnailWidth_ = value;
  // Values outside kMinThumbnailSide..kMaxThumbnailSide are ignored. Otherwise every loaded page
  // is marked modified.
  MarkPagesModified();
}

void TdtpDocument::SetThumbnailHeight(std::int32_t value) {
  if (thumbnailHeight_ == value || !ValidThumbnailSide(value)) return;
  thumbnailHeight_ = value;
  MarkPagesModified();
}

void TdtpDocument::SetUndoEnabled(bool value) {
  undoEnabled_ = value;
  // Turning undo off discards both lists.
  if (!value) ClearUndo();
}

void TdtpDocument::SetUseClipboard(bool value) {
  useClipboard_ = value;
  // Switching to the system clipboard drops whatever the private one held.
  if (value) privateClipboard_.clear();
}

// 25.4 mm to the inch: for example, 96 dpi gives about 3.78 dots per mm.
void TdtpDocument::SetRenderDPI(float value) { SetRenderDpm(value / 25.4f); }

void TdtpDocument::SetRulerLeft(TKdRuler* value) {
  rulerLeft_ = value;
  UpdateRulers();
}

void TdtpDocument::SetRulerTop(TKdRuler* value) {
  rulerTop_ = value;
  UpdateRulers();
}

void TdtpDocument::SetRulerCorner(TKdRulerCorner* value) {
  rulerCorner_ = value;
  UpdateRulers();
}

void TdtpDocument::SetRulerUnits(TRulerUnit value) {
  rulerUnits_ = value;
  UpdateRulers();
}

void TdtpDocument::SetCursor(TCursor value) {
  cursor_ = value;
  // While busy, the cursor is only stored; EndBusy shows it when the count returns to zero.
  if (busyCount_ == 0) SetWidgetCursor(viewport(), value);
}

float TdtpDocument::PageWidth() const {
  const TdtpPage* page = GetCurrentPage();
  // With no current page the size reads as 0.
  return page ? page->PageWidth() : 0;
}

float TdtpDocument::PageHeight() const {
  const TdtpPage* page = GetCurrentPage();
  return page ? page->PageHeight() : 0;
}

void TdtpDocument::SetPageWidth(float value) {
  if (TdtpPage* page = GetCurrentPage()) page->SetPageWidth(value);
}

void TdtpDocument::SetPageHeight(float value) {
  if (TdtpPage* page = GetCurrentPage()) page->SetPageHeight(value);
}

// ---- Pages ----------------------------------------------------------------------------------

int TdtpDocument::AddPage(std::unique_ptr<TdtpPage> page) {
  // The limit is checked before anything changes. A null page is replaced by a new one at the
  // default size. The new page becomes current only if there was none, and its index is returned.
  if (PageCount() >= kMaxPageCount) throw EDocumentError(kInvalidPageCount);
  if (!page) {
    page = std::make_unique<TdtpPage>();
    page->SetDocSize(defaultPageWidth_, defaultPageHeight_);
  }
  TdtpPage* added = page.get();
  pages_.push_back(std::move(page));
  added->SetDocument(this);
  if (!GetCurrentPage()) SetCurrentPageIndex(PageCount() - 1);
  DoShapeChanged(added);
  DoPageChanged(added);
  return PageCount() - 1;
}

// Linear search by identity; -1 when the page is not in the list.
int TdtpDocument::IndexOfPage(const TdtpPage* page) const {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].get() == page) return static_cast<int>(i);
  }
  return -1;
}

TdtpPage* TdtpDocument::GetPage(int index) const {
  if (index < 0 || index >= PageCount()) return nullptr;
  return pages_[static_cast<std::size_t>(index)].get();
}

void TdtpDocument::SetPageCount(int count) {
  // The count is validated before any page is added or deleted. Pages are always added or removed
  // at the end.
  if (count < 0 || count > kMaxPageCount) throw EDocumentError(kInvalidPageCount);
  while (PageCount() < count) AddPage(nullptr);
  while (PageCount() > count) DeletePage(PageCount() - 1);
}

void TdtpDocument::UnbindCurrentPage() {
  // The page's size changes reach the document only while it is current.
  currentPageIndex_ = -1;
}

void TdtpDocument::SetCurrentPageIndex(int index) {
  TdtpPage* page = GetPage(index);
  // A page that cannot be read is still shown (empty) before the error is
  // passed on, so that the user sees where it is.
  std::exception_ptr loadError;
  // A load failure is held back until SelectPage has run, then rethrown.
  if (page && !page->IsLoaded()) {
    try {
      LoadPage(index);
    } catch (...) {
      loadError = std::current_exception();
    }
  }
  SelectPage(index);
  if (loadError) std::rethrow_exception(loadError);
}

void TdtpDocument::SelectPage(int index) {
  TdtpPage* page = GetPage(index);
  // Handlers hear about the current page even when the index does not change. On a switch, the old
  // page's caches are dropped in memory-over-speed mode, an invalid index leaves no current page,
  // the focus shape is cleared, and handlers are told about the new page.
  DoPageChanged(GetCurrentPage());
  if (index == currentPageIndex_) return;
  if (TdtpPage* old = GetCurrentPage()) {
    if (performance_ == dpMemoryOverSpeed) old->ClearCaches();
  }
  UnbindCurrentPage();
  currentPageIndex_ = page ? index : -1;
  PageSizeChanged();
  Refresh();
  focusShape_ = nullptr;
  DoPageChanged(GetCurrentPage());
}

// ---- Shapes of the current page -----------------------------------------------------------------

int TdtpDocument::ShapeCount() const {
  const TdtpPage* page = GetCurrentPage();
  return page ? page->GetShapeCount() : 0;
}

TdtpShape* TdtpDocument::GetShape(int index) const {
  const TdtpPage* page = GetCurrentPage();
  return page ? page->GetShape(index) : nullptr;
}

// With no current page, -1 is returned and the shape, never moved out, is destroyed when the call
// returns.
int TdtpDocument::AddShape(std::unique_ptr<TdtpShape> shape) {
  TdtpPage* page = GetCurrentPage();
  if (!page) return -1;
  const int index = page->AddShape(std::move(shape));
  DoShapeListChanged();
  return index;
}

void TdtpDocument::DeleteShape(int index) {
  TdtpPage* page = GetCurrentPage();
  if (!page) return;
  TdtpShape* shape = page->GetShape(index);
  if (!shape) return;
  // Back-pointers are cleared before deletion so they never point at a freed shape.
  if (focusShape_ == shape) focusShape_ = nullptr;
  if (hitShape_ == shape) hitShape_ = nullptr;
  page->DeleteShape(index);
  DoShapeListChanged();
}

int TdtpDocument::RemoveShape(TdtpShape* shape) {
  TdtpPage* page = GetCurrentPage();
  if (!page) return -1;
  const int index = page->RemoveShape(shape);
  DoShapeListChanged();
  return index;
}

void TdtpDocument::DocumentChanged() {
  SetModified(true);
  if (OnDocumentChanged) OnDocumentChanged(*this);
}

// ---- Counters ----------------------------------------------------------------------------------

void TdtpDocument::BeginUpdate() { ++updateCount_; }

// Pending notifications fire once, at the outermost close. For example, Begin, Begin, a change,
// End leaves the count at 1 with nothing sent; the second End sends DoShapeChanged(nullptr), with
// no particular shape. On underflow the count is left negative and an exception is thrown.
void TdtpDocument::EndUpdate() {
  --updateCount_;
  if (updateCount_ == 0) {
    if (shapeChangedPending_) {
      shapeChangedPending_ = false;
      DoShapeChanged(nullptr);
    }
    if (selectionChangedPending_) {
      selectionChangedPending_ = false;
      DoSelectionChanged(nullptr);
    }
    if (focusShapePending_) {
      focusShapePending_ = false;
      DoFocusShape(focusShape_);
    }
  }
  if (updateCount_ < 0) throw EDocumentError(kEndUpdateUnderflow);
}

// An undo group is also an update bracket, so its notifications wait for the group to close.
void TdtpDocument::BeginUndo() {
  ++undoGroupCount_;
  BeginUpdate();
}

void TdtpDocument::EndUndo() {
  --undoGroupCount_;
  // Closing the outermost group resets undoGroupRecorded_, so the next group starts a new record.
  if (undoGroupCount_ == 0) undoGroupRecorded_ = false;
  if (undoGroupCount_ < 0) {
    // The update counter follows as it would have; the undo bracket is the
    // one the caller broke.
    --updateCount_;
    throw EDocumentError(kEndUndoUnderflow);
  }
  EndUpdate();
}

// The decrement happens before the check, so an unmatched call leaves the count negative as well
// as throwing.
void TdtpDocument::EndPrinting() {
  --printingCount_;
  if (printingCount_ < 0) throw EDocumentError(kEndPrintingUnderflow);
}

void TdtpDocument::BeginBusy(TCursor cursor) {
  // The busy cursor is shown on every call, and nested calls only add to the count.
  SetWidgetCursor(viewport(), cursor);
  ++busyCount_;
}

void TdtpDocument::EndBusy() {
  --busyCount_;
  if (busyCount_ == 0) SetWidgetCursor(viewport(), cursor_);
}

void TdtpDocument::CheckBusy() const {
  // Throws while any BeginBusy bracket is open.
  if (busyCount_ > 0) throw EDocumentError(kThreadingError);
}

// ---- Events ------------------------------------------------------------------------------------

void TdtpDocument::DoShapeChanged(TdtpShape* shape) {
  // An unreadable page is tracked by its root shape, so the walk climbs the parents to find it.
  // Document-wide changes skip this step.
  SetModified(true);
  // A change by the user makes an unreadable page an ordinary one, whose
  // member the next save replaces.
  if (shape && !documentWideChange_ && !unreadPages_.empty()) {
    TdtpShape* root = shape;
    while (root->Parent()) root = root->Parent();
    unreadPages_.erase(root);
  }
  if (updateCount_ > 0) {
    shapeChangedPending_ = true;
    return;
  }
  if (OnShapeChanged) OnShapeChanged(*this, shape);
}

void TdtpDocument::DoSelectionChanged(TdtpShape* /*shape*/) {
  if (updateCount_ > 0) {
    selectionChangedPending_ = true;
    return;
  }
  if (OnSelectionChanged) OnSelectionChanged(*this);
}

void TdtpDocument::DoFocusShape(TdtpShape* shape) {
  if (updateCount_ > 0) {
    focusShapePending_ = true;
    return;
  }
  if (OnFocusShape) OnFocusShape(*this, shape);
}

void TdtpDocument::DoShapeDestroy(TdtpShape* shape) {
  // Each back-pointer equal to the dying shape is cleared. A page is compared as a shape too,
  // through copySourcePage_.
  if (focusShape_ == shape) focusShape_ = nullptr;
  if (editedShape_ == shape) editedShape_ = nullptr;
  if (hitShape_ == shape) hitShape_ = nullptr;
  if (hintShape_ == shape) hintShape_ = nullptr;
  if (copySourcePage_ == shape) copySourcePage_ = nullptr;
  if (OnShapeDestroy) OnShapeDestroy(*this, shape);
}

void TdtpDocument::DoShapeListChanged() {
  if (OnShapeListChanged) OnShapeListChanged(*this);
}

void TdtpDocument::DoLoadError(TdtpShape* shape, const std::string& message) {
  if (OnLoadError) OnLoadError(*this, shape, message);
}

void TdtpDocument::DoShapeSaveAdditionalInfo(TdtpShape* shape, TXmlNode& node) {
  if (OnShapeSaveAdditionalInfo) OnShapeSaveAdditionalInfo(*this, shape, node);
}

void TdtpDocument::DoShapeLoadAdditionalInfo(TdtpShape* shape, TXmlNode& node) {
  if (OnShapeLoadAdditionalInfo) OnShapeLoadAdditionalInfo(*this, shape, node);
}

void TdtpDocument::DoPageChanged(TdtpPage* page) {
  if (OnPageChanged) OnPageChanged(*this, page);
}

void TdtpDocument::Refresh() {
  // The kept page image is dropped so the next paint rebuilds it.
  keptPage_ = QImage();
  viewport()->update();
}

void TdtpDocument::DoPaintBackground(QPainter& painter, const TdtpPaintInfo& info,
                                     const TRect& pageRect) {
  if (OnPaintBackground) OnPaintBackground(*this, painter, info, pageRect);
}

void TdtpDocument::DoPaintForeground(QPainter& painter, const TdtpPaintInfo& info,
                                     const TRect& pageRect, int layer) {
  if (OnPaintForeground) OnPaintForeground(*this, painter, info, pageRect, layer);
}

void TdtpDocument::DoProgress(TdtpProgressType kind, int count, int total, float percent) {
  if (OnProgress) OnProgress(*this, kind, count, total, percent);
}

// ---- Handle painters -------------------------------------------------------------------------------

std::unique_ptr<TdtpHandlePainter> TdtpDocument::CreateHandlePainter(TdtpShape& shape) {
  std::unique_ptr<TdtpHandlePainter> painter;
  switch (handlePainter_) {
    case hpW2K3Handle:
      painter = std::make_unique<TdtpW2K3HandlePainter>();
      break;
    case hpCustomHandle:
      // With no handler, or a handler that leaves it empty, the painter is returned null.
      if (OnCreateHandlePainter) OnCreateHandlePainter(*this, &shape, painter);
      break;
    default:
      painter = std::make_unique<TdtpHandlePainter>();
      break;
  }
  return painter;
}

// ---- Animation ------------------------------------------------------------------------------------

void TdtpDocument::Animate() {
  // Guards against reentry, for instance from a handler that pumps events. The flag is reset on
  // exceptions before they are rethrown.
  if (animating_) return;
  // A tick while a load, a save or a print job runs would see half-built
  // pages; it waits for the next one.
  if (busyCount_ > 0 || isLoading_ || printingCount_ > 0) return;
  animating_ = true;
  try {
    UpdatePages();
    if (OnAnimate) OnAnimate(*this);
    // A handler may have changed the pages: walk the current one afresh.
    if (TdtpPage* page = GetCurrentPage()) {
      for (int i = 0; i < page->GetShapeCount(); ++i) {
        if (TdtpShape* shape = page->GetShape(i)) shape->Animate();
      }
    }
  } catch (...) {
    animating_ = false;
    throw;
  }
  animating_ = false;
}

void TdtpDocument::UpdatePages() {
  if (!autoPageUpdate_ || !GetCurrentPage()) return;
  // During a drag the tick keeps moving forward, so no thumbnail is refreshed mid-drag. A clock
  // reading earlier than the last change counts as no rest, and a negative interval as 0. For
  // example, with an interval of 2000, a change at 10000 and a time of 11500, the rest is 1500 and
  // the method returns.
  if (dragState_ != dsIdle) lastChangeTick_ = TickCount64();
  const std::uint64_t now = TickCount64();
  const std::uint64_t rested = now >= lastChangeTick_ ? now - lastChangeTick_ : 0;
  if (rested < static_cast<std::uint64_t>(std::max(pageUpdateInterval_, 0))) return;
  // One stale thumbnail per tick keeps the window responsive without
  // pumping events in the middle of the page list.
  for (const auto& page : pages_) {
    if (page->IsLoaded() && page->ThumbnailDirty()) {
      try {
        page->GetThumbnail();
      } catch (...) {
        // Reported once: without a thumbnail the page is not stale any
        // more, so the next tick does not try again.
        page->SetThumbnail(nullptr);
        throw;
      }
      DoPageChanged(page.get());
      return;
    }
  }
}

}  // namespace kdl

namespace kdl {

void TdtpDocument::SetCursorShape(std::int32_t cursor) {
  // The shape is applied when the document is not busy, when the stored cursor is crDefault, or
  // when an hourglass is requested while the stored cursor is crAppStart.
  if (busyCount_ == 0 || cursor_ == crDefault || (cursor_ == crAppStart && cursor == crHourGlass)) {
    SetWidgetCursor(viewport(), static_cast<TCursor>(cursor));
  }
}

void TdtpDocument::ClearUndo() {
  undoList_.clear();
  redoList_.clear();
  // The byte tally restarts together with the emptied lists.
  undoBytes_ = 0;
}

}  // namespace kdl
