// The main window's live preview of the label: a document whose page sits
// in the middle of the viewport while it is smaller, and whose scrollable
// area reaches as far as anything on the page paints. The scroll bars thus
// run along the viewport's own edges, and what overhangs the page (text,
// a picture, the handles of a turned shape) shows whole.
#pragma once

#include "document/view/Document.h"

namespace kdl {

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
  bool placing_ = false;
  bool placePending_ = false;
};

}  // namespace kdl
