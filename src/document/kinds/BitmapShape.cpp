/*
 * Shows a bitmap resource as a shape. The resource's load callback resizes the shape to the
 * picture, and its change callback only repaints. Painting stretches the decoded picture into the
 * frame given by the paint transform. Every read of the picture happens inside a TResourceAccess
 * bracket, which holds the resources lock and the resource's access count, so the picture cannot
 * be released while it is used. A decode error is reported once for each new content.
 * TdtpSnapBitmap starts as a placeholder frame and caption, and hides them once an image decodes.
 * It then fits the image into the area of its current bounds.
 */
#include "document/kinds/BitmapShape.h"

#include <cmath>
#include <limits>

#include "document/kinds/GroupShape.h"
#include "document/kinds/PolygonShape.h"
#include "document/resources/BitmapResource.h"
#include "document/shapes/Rendering.h"
#include "document/text/MemoShape.h"
#include "foundation/XmlNode.h"
#include "raster/Bitmap32.h"
#include "raster/Transforms.h"

namespace kdl {

namespace {

// Rounds to the nearest integer under the current rounding mode, which by default sends halves to
// even (2.5 gives 2, 3.5 gives 4), then saturates to the int32 range. NaN fails the greater-than
// test and so becomes the minimum.
std::int32_t RoundPixel(double v) {
  v = std::nearbyint(v);
  if (!(v > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// ---- TdtpBitmapShape ---------------------------------------------------------------------

TdtpBitmapShape::TdtpBitmapShape() : image_(TdtpResource::Create<TdtpBitmapResource>(nullptr)) {
  // New bytes bring their own errors.
  image_->OnLoaded = [this](TdtpResource&) {
    // Clearing the flag first lets a failure in the new content be reported again. ImageChanged
    // then sizes the shape to the new picture.
    errorReported_ = false;
    ImageChanged();
  };
  // A change keeps the shape's size and only repaints it.
  image_->OnChange = [this](TdtpResource&) {
    errorReported_ = false;
    ImageInvalidated();
  };
  SetCursor(kCrossImageCursor);
}

// Both lambdas capture this, so they are cleared before the shape's members are torn down.
TdtpBitmapShape::~TdtpBitmapShape() {
  image_->OnLoaded = nullptr;
  image_->OnChange = nullptr;
}

// Callers hold an access bracket around this call and around every use of the returned pointer. An
// empty bitmap counts as no picture.
TBitmap32* TdtpBitmapShape::CurrentBitmap() {
  try {
    TBitmap32* bitmap = image_->GetBitmap();
    return bitmap && !bitmap->Empty() ? bitmap : nullptr;
  } catch (const std::exception& e) {
    // A file that cannot be read or bytes that do not decode show nothing;
    // the user hears why once, not on every repaint.
    if (!errorReported_) {
      errorReported_ = true;
      ReportError(e.what());
    }
    return nullptr;
  }
}

// The bracket ends before LockAspect and UpdateAll, so the resources lock is not held while they
// run. The shape keeps its top-left corner.
void TdtpBitmapShape::ImageChanged() {
  {
    TResourceAccess access(*image_);
    TBitmap32* bitmap = CurrentBitmap();
    if (!bitmap) return;
    SetDocBounds(DocLeft(), DocTop(), static_cast<float>(bitmap->Width() / kImageShapeDpm),
                 static_cast<float>(bitmap->Height() / kImageShapeDpm));
  }
  LockAspect();
  UpdateAll();
}

// The size stays as it is and the shape is only repainted.
void TdtpBitmapShape::ImageInvalidated() { Update(); }

void TdtpBitmapShape::GetResourceNames(std::vector<std::string>& names) const {
  TdtpEffectShape::GetResourceNames(names);
  image_->GetArchiveNames(names);
}

// Base effects are painted before the picture. Only the images of the document corners (0,0) and
// (w,h) are used, so the result is an axis-aligned rectangle. For example, A=D=2, B=C=0, E=10,
// F=20, w=50 and h=30 give dst {10,20,110,80}.
void TdtpBitmapShape::Paint32(TBitmap32& bitmap, const TdtpPaintInfo& info) {
  TdtpEffectShape::Paint32(bitmap, info);
  TResourceAccess access(*image_);
  TBitmap32* image = CurrentBitmap();
  if (!image || bitmap.Empty()) return;
  // The frame in target pixels.
  const TAffineMatrix& m = PaintTransform();
  const double w = DocWidth(), h = DocHeight();
  const TRect dst{RoundPixel(m.E), RoundPixel(m.F), RoundPixel(m.A * w + m.C * h + m.E),
                  RoundPixel(m.B * w + m.D * h + m.F)};
  // A mirrored or empty frame paints nothing. So do NaN corners, which both saturate to the same
  // value.
  if (dst.Right <= dst.Left || dst.Bottom <= dst.Top) return;
  StretchTransfer(&bitmap, dst, bitmap.BoundsRect(), image, image->BoundsRect(), info.StretchFilter, dmBlend,
                  nullptr);
}

// The document is passed on under the resources lock, so later archive reads find its storage.
void TdtpBitmapShape::SetDocument(TdtpDocumentServices* document) {
  TdtpEffectShape::SetDocument(document);
  TResourcesLock lock;
  image_->SetDocument(document);
}

int TdtpBitmapShape::GetStorageKind() const { return static_cast<int>(image_->Storage()); }

void TdtpBitmapShape::SetStorageKind(int kind) {
  // A value outside the storage enumeration is ignored.
  if (kind < rsNone || kind > rsEmbedded) return;
  image_->SetStorage(static_cast<TdtpResourceStorage>(kind));
}

void TdtpBitmapShape::LoadFromXml(TXmlNode* node) {
  // What the reader sets is the file's, not the user's change.
  TLoadScope loading(*this);
  TdtpEffectShape::LoadFromXml(node);
  if (TXmlNode* image = node->FindChild("Image")) image_->LoadFromXml(*image);
  // A member gone from the archive is told as the page is read, not found
  // out on some later repaint.
  errorReported_ = image_->MemberMissing();
  if (errorReported_) ReportError(image_->ErrorMessage());
}

void TdtpBitmapShape::SaveToXml(TXmlNode* node) {
  TdtpEffectShape::SaveToXml(node);
  if (!node) return;
  image_->SaveToXml(*node->AddNewChild("Image"));
}

// ---- TdtpSnapBitmap ----------------------------------------------------------------------

TdtpSnapBitmap::TdtpSnapBitmap() {
  // The placeholder's size in document units. FitToShapes then takes the bounds of the two parts.
  constexpr float kWidth = 120, kHeight = 80;
  AddShape(MakePlaceHolderFrame(kWidth, kHeight));
  AddShape(MakePlaceHolderCaption(kWidth, kHeight));
  FitToShapes();
}

bool TdtpSnapBitmap::ShapeAtPoint(TPoint screen, TdtpShape*& shape) {
  // The base hit test runs over the children. Any hit is then reported as this shape.
  const bool hit = TdtpBitmapShape::ShapeAtPoint(screen, shape);
  // The frame and the caption are parts of the image frame, never picked
  // alone.
  if (shape) shape = this;
  return hit;
}

void TdtpSnapBitmap::ShowPlaceholder(bool visible) {
  if (TdtpShape* frame = GetFrame()) frame->SetVisible(visible);
  if (TdtpShape* caption = GetCaption()) caption->SetVisible(visible);
}

// Two separate brackets are used, so ShowPlaceholder runs without the resources lock held.
void TdtpSnapBitmap::ImageChanged() {
  bool hasBitmap;
  {
    TResourceAccess access(Image());
    hasBitmap = CurrentBitmap() != nullptr;
  }
  ShowPlaceholder(!hasBitmap);
  {
    TResourceAccess access(Image());
    TBitmap32* bitmap = CurrentBitmap();
    if (!bitmap) return;
    const double a = static_cast<double>(bitmap->Width()) * bitmap->Height();
    const double b = static_cast<double>(DocWidth()) * DocHeight();
    // A picture with no pixels, or bounds with no finite positive area, would divide by zero, so
    // the size is left unchanged.
    if (a == 0 || !(b > 0) || !std::isfinite(b)) return;
    // The scale keeps the old area. For a 400x100 picture in 120x80 bounds, c = sqrt(40000/9600) ≈
    // 2.041, which gives 196x49 (area 9600). The new bounds are centred on the old ones: left
    // moves by -38 and top by 15.5.
    const double c = std::sqrt(a / b);
    const double w = bitmap->Width() / c, h = bitmap->Height() / c;
    SetDocBounds(static_cast<float>(DocLeft() + (DocWidth() - w) / 2),
                 static_cast<float>(DocTop() + (DocHeight() - h) / 2), static_cast<float>(w),
                 static_cast<float>(h));
  }
  LockAspect();
  UpdateAll();
}

}  // namespace kdl
