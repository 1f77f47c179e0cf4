#pragma once
// The image viewer without a display: zoom (1 to 5) and pan, and the
// vertical drag that dismisses the picture when it is not zoomed. The view
// feeds it pointer and key input and draws the picture at scale() and
// pan(), moved down by dragOffset() at opacity().
#include "lib/widgets/logic/geometry.hpp"

namespace quarn {

inline constexpr double kViewerMinScale = 1.0;
inline constexpr double kViewerMaxScale = 5.0;
inline constexpr double kViewerZoomedAbove = 1.01;
inline constexpr double kViewerDismissDistance = 120.0;

struct ViewerPoint {
  double x = 0, y = 0;
  friend bool operator==(const ViewerPoint&, const ViewerPoint&) = default;
};

// 1 − |offset| / 400, within 0.35 … 1.
double viewerOpacity(double dragOffset);

class ImageViewerState {
public:
  // The page's size and the fitted picture's size at scale 1.
  void setGeometry(Size page, Size fitted);

  double scale() const { return scale_; }
  bool zoomed() const { return scale_ > kViewerZoomedAbove; }
  // The picture's centre moved from the page's centre, in page pixels.
  ViewerPoint pan() const { return pan_; }
  double dragOffset() const { return offset_; }
  double opacity() const { return viewerOpacity(offset_); }

  // Multiplies the scale (kept within 1 … 5) around `focus`, a point of the
  // page; back at 1 the picture is centred again.
  void zoomBy(double factor, ViewerPoint focus);
  void zoomTo(double scale, ViewerPoint focus);
  // A drag step: pans while zoomed, else moves the picture vertically.
  void dragBy(double dx, double dy);
  // The drag ended: true when the viewer should close. Otherwise a
  // dismissing drag springs back to 0.
  bool endDrag();

private:
  void clampPan();
  Size page_{};
  Size fitted_{};
  double scale_ = 1.0;
  ViewerPoint pan_{};
  double offset_ = 0.0;
};

} // namespace quarn
