/*
 * Keeps zoom, pan and the dismissing drag as one state in which pan and drag offset are never both
 * non-zero. Each change of scale, pan or page size ends in clampPan, which needs the new scale
 * already stored.
 */
#include "lib/screens/conversations/logic/image_viewer_state.hpp"

#include <algorithm>
#include <cmath>

namespace quarn {

double viewerOpacity(double dragOffset) { return std::clamp(1.0 - std::abs(dragOffset) / 400.0, 0.35, 1.0); }

void ImageViewerState::setGeometry(Size page, Size fitted) {
  page_ = page;
  fitted_ = fitted;
  clampPan();
}

void ImageViewerState::zoomBy(double factor, ViewerPoint focus) { zoomTo(scale_ * factor, focus); }

void ImageViewerState::zoomTo(double scale, ViewerPoint focus) {
  const double next = std::clamp(scale, kViewerMinScale, kViewerMaxScale);
  if (next == scale_) return;
  // The page point under the focus stays where it is.
  const double cx = page_.width / 2 + pan_.x, cy = page_.height / 2 + pan_.y;
  // With a page 400 wide, no pan and focus.x 300, going from 1 to 2 adds (300 - 200) * (1 - 2) =
  // -100 to pan_.x.
  const double ratio = next / scale_;
  pan_.x += (focus.x - cx) * (1 - ratio);
  pan_.y += (focus.y - cy) * (1 - ratio);
  scale_ = next;
  // Dismissing and zooming never mix.
  offset_ = 0;
  clampPan();
}

void ImageViewerState::dragBy(double dx, double dy) {
  if (zoomed()) {
    pan_.x += dx;
    pan_.y += dy;
    clampPan();
  } else {
    offset_ += dy;
  }
}

bool ImageViewerState::endDrag() {
  // On a dismissal offset_ stays as it is, so the picture does not jump back before closing.
  if (!zoomed() && std::abs(offset_) > kViewerDismissDistance) return true;
  offset_ = 0;
  return false;
}

void ImageViewerState::clampPan() {
  if (!zoomed()) {
    pan_ = {};
    return;
  }
  // The picture's edges may not come inside the page's edges.
  const double maxX = std::max(0.0, (fitted_.width * scale_ - page_.width) / 2);
  const double maxY = std::max(0.0, (fitted_.height * scale_ - page_.height) / 2);
  pan_.x = std::clamp(pan_.x, -maxX, maxX);
  pan_.y = std::clamp(pan_.y, -maxY, maxY);
}

} // namespace quarn
