#pragma once
// Choosing files through the desktop's own file chooser (a portal where the
// desktop has one). Screens never open a GTK dialog of their own for this,
// and tests replace what the chooser answers with setFilePickerFake.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/utils/async.hpp"

namespace quarn {

struct PickedFile {
  std::string name;                  // the file's base name, for display
  std::string path;                  // local path to read
  std::optional<std::uint64_t> size; // as the file system reported it when picked
};

struct FilePickOptions {
  std::string title = "Choose a file";
  bool imagesOnly = false;
};

struct SavePathOptions {
  std::string title;
  std::string suggestedName;
  std::vector<std::string> extensions; // without dots; empty = any
};

// One existing file, or nothing when cancelled.
Task<std::optional<PickedFile>> pickOneFile(Gtk::Widget& context, FilePickOptions options = {});
// A path to write to (the chooser asks before replacing), or nothing.
Task<std::optional<std::string>> pickSavePath(Gtk::Widget& context, SavePathOptions options);

struct FileBytes {
  std::string name;
  std::string bytes;
  bool overCap = false; // the file is larger than the cap: bytes holds at most cap + 1 of it
  std::optional<std::uint64_t> size{}; // as the file system reported it when picked, or when refused for it
};

// One file of any type, read whole but never past cap + 1 bytes; when the
// reported size is already above the cap nothing is read and overCap is set.
// Problems go to onError ("Could not read file bytes", or "File picker error: "
// and what failed) and give nothing; cancelling gives nothing quietly.
Task<std::optional<FileBytes>> pickFileBytes(Gtk::Widget& context, std::function<void(const std::string&)> onError,
                                             std::uint64_t cap);

// Makes the attachment export's save dialog this chooser, over the active
// window (the export is reached from code that holds no widget).
void installAttachmentSaveChooser();

// Tests: what the choosers answer instead of opening anything.
struct FilePickerFake {
  std::function<std::optional<PickedFile>(const FilePickOptions&)> pick;
  std::function<std::optional<std::string>(const SavePathOptions&)> save;
};
void setFilePickerFake(std::optional<FilePickerFake> fake);

} // namespace quarn
