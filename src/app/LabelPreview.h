// The label shown on screen, in the main window and in the print preview: a
// document whose page (or sheet) sits in the middle of the viewport while it
// is smaller, and whose scrollable area reaches as far as anything on the
// page paints. The scroll bars thus run along the viewport's own edges, and
// what overhangs the page (text, a picture, the handles of a turned shape)
// shows whole.
#pragma once

#include "document/view/Document.h"

namespace kdl {

class TdtpPage;

class TLabelPreview : public TdtpDocument {
 public:
  using TdtpDocument::TdtpDocument;

  // Places the page and sizes the scrollable area for the current scale
  // and viewport; the scroll position is kept where it still fits.
  void PageSizeChanged() override;
  // A changed shape may reach further: the area follows once the change
  // is done.
  void DoShapeChanged(TdtpShape* shape) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The label's page, as far as the label paints, in the middle or
  // scrolled to.
  void PlacePage(TdtpPage& page);
  // The printer's sheet with its desk, in the middle while it fits.
  void CentreSheet(TdtpPage& page);

  bool placing_ = false;
  bool placePending_ = false;
};

}  // namespace kdl
