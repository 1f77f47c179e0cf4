/*
 * Maps a window width and three open flags to the panes to draw, keeping no state; at width 900 a
 * wanted panel still leaves showPanel false.
 */
#include "lib/screens/conversations/logic/comms_layout.hpp"

namespace quarn {

CommsLayout commsLayout(int width, bool peerOpen, bool groupOpen, bool panelOpen) {
  CommsLayout l;
  l.wide = width >= kCommsWideMinWidth;
  const bool open = peerOpen || groupOpen;
  const CommsMainPane thread = groupOpen ? CommsMainPane::group : CommsMainPane::direct;
  if (!l.wide) {
    l.main = open ? thread : CommsMainPane::list;
    l.backChevron = open;
    return l;
  }
  l.main = open ? thread : CommsMainPane::welcome;
  l.showPanel = panelOpen && width >= kCommsPanelMinWidth;
  return l;
}

} // namespace quarn
