#include "lib/widgets/ui_init.hpp"

#include <gtk/gtk.h>

#include "lib/theme/fonts.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {

namespace {
void (*paneConstructed)(GObject*) = nullptr;

void constructPane(GObject* pane) {
  if (paneConstructed) paneConstructed(pane);
  gtk_widget_set_can_focus(GTK_WIDGET(pane), FALSE);
  followFocus(GTK_SCROLLED_WINDOW(pane));
}
} // namespace

void keepScrollPanesOutOfTabOrder() {
  // Every kind of pane copies the toolkit pane's class when it is first
  // made, so the change there reaches them all.
  auto* pane = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SCROLLED_WINDOW));
  if (pane->constructed != &constructPane) {
    paneConstructed = pane->constructed;
    pane->constructed = &constructPane;
  }
}

void initializeUi(Brightness mode) {
  keepScrollPanesOutOfTabOrder();
  installCallbackGuard();
  registerAppFonts();
  ThemeHost::install(mode);
  installAttachmentSaveChooser();
}

} // namespace quarn
