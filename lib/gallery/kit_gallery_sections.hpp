#pragma once
// The design kit's sections of the kit gallery: every control in its states.
namespace quarn {

// Adds the sections once (later calls do nothing). The gallery page calls it.
void registerKitGallerySections();

} // namespace quarn
