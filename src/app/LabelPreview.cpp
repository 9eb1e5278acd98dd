#include "app/LabelPreview.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "document/view/Page.h"
#include "platform/qt/ErrorDisplay.h"

namespace kdl {
namespace {

// Where the page starts along one axis of the area, and how long the area
// is: centred in the client while the page is shorter, moved on so that
// content reaching before the page stays inside, and the area long enough
// for content reaching past it.
struct TPlacement {
  float Origin, Length;
};

TPlacement Place(float client, float page, float contentStart, float contentEnd) {
  const float origin = std::max(std::nearbyint((client - page) / 2), std::ceil(-contentStart));
  return {origin, std::max(client, origin + contentEnd)};
}

}  // namespace

void TLabelPreview::PageSizeChanged() {
  TdtpPage* page = GetCurrentPage();
  // Setting the bounds scrolls, and a handler may change the page again.
  if (!page || placing_) return;
  placing_ = true;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{placing_};
  if (ViewStyle() == vsNormal)
    PlacePage(*page);
  else
    CentreSheet(*page);
}

void TLabelPreview::PlacePage(TdtpPage& page) {
  const float dpm = ScreenDpm();
  // The pixels the page's shapes and their handles may touch, counted from
  // the page's corner; the page itself is always among them.
  const TFloatPoint corner = page.LocalToScreen({0, 0});
  float left = 0, top = 0;
  float right = page.PageWidth() * dpm, bottom = page.PageHeight() * dpm;
  for (int i = 0; i < page.GetShapeCount(); ++i) {
    TdtpShape* shape = page.GetShape(i);
    if (!shape || !shape->Visible()) continue;
    const TRect r = shape->GetUpdateRect();
    if (r.Right <= r.Left || r.Bottom <= r.Top) continue;
    left = std::min(left, static_cast<float>(r.Left) - corner.X);
    top = std::min(top, static_cast<float>(r.Top) - corner.Y);
    right = std::max(right, static_cast<float>(r.Right) - corner.X);
    bottom = std::max(bottom, static_cast<float>(r.Bottom) - corner.Y);
  }
  const TPlacement x = Place(static_cast<float>(ClientWidth()), page.PageWidth() * dpm, left, right);
  const TPlacement y = Place(static_cast<float>(ClientHeight()), page.PageHeight() * dpm, top, bottom);
  if (!(std::isfinite(x.Origin) && std::isfinite(y.Origin) && dpm > 0)) return;
  page.SetPagePosition(x.Origin / dpm, y.Origin / dpm);
  SetVirtualBounds(ScrollX(), ScrollY(), x.Length, y.Length);
  // The page moved under the window even when the area kept its size.
  ScrollPositionChanged();
  viewport()->update();
}

void TLabelPreview::CentreSheet(TdtpPage& page) {
  // The sheet on its desk as the document lays it out, the whole area
  // then moved to the middle while it is smaller than the client.
  TdtpDocument::PageSizeChanged();
  const float dpm = ScreenDpm();
  const float dx = std::max(0.0f, std::nearbyint((static_cast<float>(ClientWidth()) - VirtualWidth()) / 2));
  const float dy = std::max(0.0f, std::nearbyint((static_cast<float>(ClientHeight()) - VirtualHeight()) / 2));
  if (dx == 0 && dy == 0) return;
  page.SetPagePosition(page.DocLeft() + dx / dpm, page.DocTop() + dy / dpm);
  SetVirtualBounds(ScrollX(), ScrollY(), VirtualWidth() + 2 * dx, VirtualHeight() + 2 * dy);
  ScrollPositionChanged();
  viewport()->update();
}

void TLabelPreview::DoShapeChanged(TdtpShape* shape) {
  TdtpDocument::DoShapeChanged(shape);
  if (placePending_) return;
  placePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        placePending_ = false;
        try {
          PageSizeChanged();
        } catch (...) {
          ShowCurrentException();
        }
      },
      Qt::QueuedConnection);
}

void TLabelPreview::resizeEvent(QResizeEvent* event) {
  TdtpDocument::resizeEvent(event);
  try {
    PageSizeChanged();
  } catch (...) {
    ShowCurrentException();
  }
}

}  // namespace kdl
