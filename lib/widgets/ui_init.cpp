#include "lib/widgets/ui_init.hpp"

#include "lib/theme/fonts.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {

void initializeUi(Brightness mode) {
  installCallbackGuard();
  registerAppFonts();
  ThemeHost::install(mode);
  installAttachmentSaveChooser();
}

} // namespace quarn
