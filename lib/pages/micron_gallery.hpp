#pragma once
// The kit gallery's Micron section: one sample page in both layouts.
#include <gtkmm.h>

#include <string>

namespace quarn {

// A sample page using every kind of block, run and field.
const std::string& micronSamplePage();
Gtk::Widget* micronGallerySection();

} // namespace quarn
