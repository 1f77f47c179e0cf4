/*
 * Keeps the draft and at most one staged attachment, and sends them through the store. Picked,
 * pasted and dropped images are read under a size cap, compressed for a tier and then staged;
 * other files are staged as they are, after a confirmation when large. Two counters detect
 * outdated work: clearing raises the staging generation, and both clearing and a tier change raise
 * the restage generation. Coroutines copy a counter before waiting, then test the life token and
 * compare the counter before they stage a result.
 */
#include "lib/screens/conversations/logic/composer_state.hpp"

#include <algorithm>
#include <cctype>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/logic/comms_state.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/temp_dirs.hpp"
#include "lib/services/voice_errors.hpp"
#include "lib/utils/file_read.hpp"
#include "lib/utils/file_size.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {
namespace {

constexpr const char* kNotDirect = "Attachments are available in direct conversations only.";
constexpr const char* kImageTooBig = "Choose an image smaller than 32 MB.";
constexpr const char* kUnsupported = "This image format isn't supported \u2014 try a JPEG or PNG";
constexpr const char* kFileTooBig = "Files must be smaller than 950 KB to send.";

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which a plain char above 127 can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "/tmp/a.png" gives "a.png"; a path without a slash is returned whole, and one that ends in a
// slash gives an empty name.
std::string lastSegment(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only, so "a.tar.gz" gives "a.tar". A name whose only dot comes first, such
// as ".png", is kept whole instead of becoming empty.
std::string withoutExtension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Callers test overCap before bytes, so a file that is too large gets its own notice and not the
// one for an unreadable file.
struct ReadOutcome {
  std::optional<std::string> bytes;
  bool overCap = false;
  std::string error;
};

// One open, a regular file required, never more than cap + 1 bytes, and
// off the event loop.
Task<ReadOutcome> readCapped(std::string path, std::uint64_t cap) {
  // The path and the cap are captured by value because the lambda runs on another thread.
  auto work = runOnWorker([path, cap]() {
    ReadOutcome out;
    out.bytes = readFileCapped(path, cap, &out.overCap, &out.error);
    return out;
  });
  co_return co_await std::move(work);
}

// Copies the string into an immutable shared buffer. The pointer also serves as the attachment's
// identity: _sendStaged and _restageFire compare pointers, not contents.
ImageBytesPtr toBytes(const std::string& s) {
  return std::make_shared<const ImageBytes>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                            reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

} // namespace

// Everything not passed in is carried over, including sourceBytes, so a later tier change
// compresses the original image again and not the result of an earlier compression.
StagedAttachment StagedAttachment::copyWith(ImageBytesPtr newBytes, std::string newSubtitle, ImageTier newTier) const {
  StagedAttachment out = *this;
  out.bytes = std::move(newBytes);
  out.subtitle = std::move(newSubtitle);
  out.tier = newTier;
  return out;
}

// Negative times count as zero and fractions of a second are dropped: 65999 ms is 65 whole seconds
// and gives "1:05".
std::string recordingLabel(std::int64_t elapsedMs) {
  const std::int64_t seconds = std::max<std::int64_t>(0, elapsedMs) / 1000;
  const std::int64_t s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

// The tier stands for the route to the peer here, not for image quality; every tier but high adds
// the caution.
std::string fileSubtitle(std::int64_t bytes, ImageTier tier) {
  std::string out = formatFileSize(bytes) + " \u2022 ~" + std::to_string(loraAirtimeSeconds(bytes)) + "s over LoRa";
  if (tier != ImageTier::high) out += " \u2022 may exceed what this link can carry";
  return out;
}

// These are 256 KiB for the high tier and 32 KiB for the others. The caller warns only above the
// threshold, so a file of exactly 32768 bytes passes without a question.
std::int64_t largeFileThreshold(ImageTier tier) { return tier == ImageTier::high ? 262144 : 32768; }

std::string largeFileWarningText(std::int64_t bytes, ImageTier tier) {
  const char* route = tier == ImageTier::lora     ? "The path to this peer is over LoRa."
                      : tier == ImageTier::medium ? "The path to this peer may include LoRa hops."
                                                  : "This peer is on a direct Wi-Fi or TCP link, but the route can "
                                                    "change before this is sent.";
  return "This file is " + formatFileSize(bytes) + ". " + route + " Estimated airtime over LoRa: ~" +
         std::to_string(loraAirtimeSeconds(bytes)) +
         "s. Large files may fail or congest the channel. Attach anyway?";
}

// "note.OGG" gives "ogg"; a name without a dot, or with nothing after its last dot, falls back to
// "m4a".
std::string voiceExtension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return "m4a";
  return lower(name.substr(dot + 1));
}

ComposerState::ComposerState(CommsScreenState& comms, Clock& clock)
    : _comms(comms), _clock(clock), _compress(&compressForTier) {}

ComposerState::~ComposerState() {
  // Coroutines still waiting on a send, a picker or a compression see the dead token when they
  // resume and leave without touching this object.
  _life.kill();
  _recordTicker.cancel();
  _restageTimer.cancel();
  if (_staged && _staged->voicePath) spawn(deleteOutboundRecording(*_staged->voicePath), "delete staged recording");
  _changed.dispose();
}

QuarnProvider& ComposerState::store() const { return _comms.store(); }

void ComposerState::setDraft(std::string text) {
  _draft = std::move(text);
  // Listeners hear only of the draft turning from blank to filled or back, not of each keystroke.
  // A draft of nothing but spaces counts as blank.
  const bool empty = trimWhiteSpace(_draft).empty();
  if (empty == _draftEmpty) return;
  _draftEmpty = empty;
  _notify();
}

void ComposerState::_snack(const std::string& text, std::int64_t ms) { _comms.showNotice({text, ms}); }

void ComposerState::_attachmentNotice(const std::string& text) {
  CommsNotice n{text, 4000};
  n.replace = true;
  _comms.showNotice(n);
}

// ---------------------------------------------------------------- sending

Task<void> ComposerState::_send(bool isGroup) {
  // Sending also waits for compression, since a tier change in progress is about to replace the
  // staged bytes.
  if (_sending || _compressing) co_return;
  // A group send takes the text path even when something is staged, as attachments belong to
  // direct conversations.
  if (!_staged || isGroup) {
    auto sending = _sendText(isGroup);
    co_await std::move(sending);
  } else {
    auto sending = _sendStaged(*_staged);
    co_await std::move(sending);
  }
}

Task<void> ComposerState::_sendText(bool isGroup) {
  const std::string text = trimWhiteSpace(_draft);
  if (text.empty() || _sending) co_return;
  const std::optional<std::string> target = isGroup ? _comms.selectedGroup() : _comms.selectedPeer();
  if (!target) co_return;
  // The clamp keeps the index inside the mode table: 5 is read as 2 and -1 as 0.
  const std::string mode = kDeliveryModes[std::clamp(_comms.deliveryModeIndex(), 0, 2)];
  const std::uint64_t generation = _stagingGeneration;
  // Raised before the first suspension, so a second send started during the wait returns early.
  _sending = true;
  _notify();
  WeakLife life = _life.weak();
  QuarnProvider* s = &store();
  bool ok = false;
  // An exception leaves ok false, so it ends in the same notice as a refused send and _sending is
  // still lowered below.
  try {
    // A group send counts when the store says it was taken; the group's
    // count is no proof, since an arriving message raises it too.
    auto sending = isGroup ? s->sendGroupMessage(*target, text, mode) : s->sendMessage(*target, text, mode);
    ok = co_await std::move(sending);
  } catch (const std::exception& e) {
    consoleLog(std::string(isGroup ? "Group send" : "Send") + " failed: " + e.what());
  }
  if (!life.alive()) co_return;
  _sending = false;
  // The draft is emptied only if it is still what was sent and nothing was cleared meanwhile. If
  // "hello" was sent and the draft now reads "hello there", it stays; opening another conversation
  // raises the generation and protects the draft too.
  if (ok && generation == _stagingGeneration && trimWhiteSpace(_draft) == text) {
    _draft.clear();
    _draftEmpty = true;
    // setDraft does not raise this counter, which sets a draft emptied after a send apart from one
    // changed by editing.
    ++_draftSerial;
  }
  _notify();
  if (!ok) _snack("Couldn't send \u2014 reconnecting, try again", 4000);
}

// The attachment is taken by value: this copy shares the bytes and keeps them alive even if
// _staged is cleared or replaced during the send.
Task<void> ComposerState::_sendStaged(StagedAttachment staged) {
  const std::optional<std::string> peer = _comms.selectedPeer();
  if (!peer || !staged.bytes) co_return;
  const std::string text = trimWhiteSpace(_draft);
  const std::string mode = kDeliveryModes[std::clamp(_comms.deliveryModeIndex(), 0, 2)];
  const bool voice = staged.kind == "voice";
  const std::uint64_t generation = _stagingGeneration;
  _sending = true;
  _notify();
  WeakLife life = _life.weak();
  QuarnProvider* s = &store();
  bool ok = false;
  std::optional<std::string> failure;
  // The handlers go from the specific voice errors to the general one. Only a voice error on a
  // voice message sets failure; other exceptions leave it empty, which keeps the attachment staged
  // for another try.
  try {
    if (voice) {
      auto sending = s->sendVoiceMessage(*peer, *staged.bytes, mode, voiceExtension(staged.name),
                                         staged.durationSeconds.value_or(0));
      ok = co_await std::move(sending);
    } else {
      auto sending = s->sendMessage(*peer, text, mode, *staged.bytes, staged.name, staged.kind);
      ok = co_await std::move(sending);
    }
  } catch (const VoiceRecordingTooLongException& e) {
    consoleLog(std::string("Attachment format failed: ") + e.what());
    if (voice) failure = std::string(e.what()) + " Please record a shorter message.";
  } catch (const VoiceFormatError& e) {
    consoleLog(std::string("Attachment format failed: ") + e.what());
    if (voice) failure = "This recording couldn't be processed. Please record a new voice message.";
  } catch (const std::exception& e) {
    consoleLog(std::string("Attachment send failed: ") + e.what());
  }
  if (!life.alive()) co_return;
  _sending = false;
  // A tier change during the send puts a new buffer in _staged. Comparing the pointers keeps that
  // newer version from being cleared as if it had been sent.
  const bool same = _staged && _staged->bytes == staged.bytes;
  // A recording that failed with a voice error is cleared as well, since its notice asks for a new
  // recording. A plain failed send keeps the attachment.
  if ((ok || failure) && generation == _stagingGeneration && same) {
    _clearStaged();
    // A voice message goes out without the draft text, so the draft stays after one.
    if (ok && !voice && trimWhiteSpace(_draft) == text) {
      _draft.clear();
      _draftEmpty = true;
      ++_draftSerial;
    }
  }
  _notify();
  if (!ok) _snack(failure ? *failure : "Couldn't send attachment \u2014 reconnecting, try again", 4000);
}

// Raising both generations makes running compressions and restages drop their results. They then
// return without lowering _compressing, so it has to be lowered here. Nothing is notified; that is
// left to the caller.
void ComposerState::_clearStaged() {
  ++_stagingGeneration;
  ++_restageGeneration;
  _restageTimer.cancel();
  _compressing = false;
  if (_staged && _staged->voicePath) spawn(deleteOutboundRecording(*_staged->voicePath), "delete staged recording");
  _staged.reset();
}

void ComposerState::removeStaged() {
  _clearStaged();
  _notify();
}

void ComposerState::_replaceStaged(StagedAttachment next) {
  // A recording that is no longer staged would otherwise wait for the next
  // start's purge.
  if (_staged && _staged->voicePath && _staged->voicePath != next.voicePath) {
    spawn(deleteOutboundRecording(*_staged->voicePath), "delete staged recording");
  }
  _staged = std::move(next);
}

// ---------------------------------------------------------------- staging

bool ComposerState::_canStageAttachment() {
  if (_comms.selectedPeer() && !_comms.selectedGroup()) return true;
  _attachmentNotice(kNotDirect);
  return false;
}

// The first peer entry with a matching hash decides. A direct peer gets lora over "RNodeInterface"
// and high over another named interface; no selection, an unknown peer, a route that is not direct
// or a missing interface type gives medium.
ImageTier ComposerState::_autoImageTier() const {
  const std::optional<std::string>& peer = _comms.selectedPeer();
  if (!peer) return ImageTier::medium;
  for (const PeerPtr& p : store().peers()) {
    if (!p || !sameHash(p->destinationHash, *peer)) continue;
    if (Reach::from(p->hasPath, p->hops).level() != ReachLevel::direct) return ImageTier::medium;
    if (!p->viaInterfaceType || p->viaInterfaceType->empty()) return ImageTier::medium;
    return *p->viaInterfaceType == "RNodeInterface" ? ImageTier::lora : ImageTier::high;
  }
  return ImageTier::medium;
}

Task<void> ComposerState::_stageImageBytes(ImageBytesPtr bytes, std::string name, ImageTier tier) {
  if (!_canStageAttachment() || _compressing || !bytes) co_return;
  const std::uint64_t generation = _stagingGeneration;
  const std::optional<std::string> peer = _comms.selectedPeer();
  // The limit applies to the source image before compression, and a source of exactly the limit is
  // accepted.
  if (static_cast<std::int64_t>(bytes->size()) > kImageSourceLimit) {
    _attachmentNotice(kImageTooBig);
    co_return;
  }
  _compressing = true;
  _notify();
  WeakLife life = _life.weak();
  auto compressing = _compress(bytes, tier);
  CompressOutcome outcome = co_await std::move(compressing);
  if (!life.alive()) co_return;
  // _compressing is deliberately not lowered on this path: _clearStaged has already done so, and a
  // newer compression may have raised it again.
  if (generation != _stagingGeneration) co_return;
  _compressing = false;
  _notify();
  // Comes after the busy flag is lowered, so leaving here does not keep the composer blocked.
  if (_comms.selectedPeer() != peer) co_return;
  if (!outcome.bytes) {
    _attachmentNotice(outcome.tooLarge ? kImageTooLargeText : kUnsupported);
    co_return;
  }
  const ImageTierSpec& spec = tierSpec(tier);
  // Read before the bytes are moved into the shared buffer below, because the notice and the
  // subtitle both need the compressed size.
  const auto size = static_cast<std::int64_t>(outcome.bytes->size());
  CommsNotice done{"Image: " + formatFileSize(size) + " (" + spec.tierName + ") \u2022 ~" +
                       std::to_string(loraAirtimeSeconds(size)) + "s over LoRa",
                   3000};
  done.replace = true;
  _comms.showNotice(done);
  StagedAttachment staged;
  staged.bytes = std::make_shared<const ImageBytes>(std::move(*outcome.bytes));
  // The old extension is replaced, not kept: "photo.png" becomes "photo.jpg".
  staged.name = withoutExtension(name) + ".jpg";
  staged.kind = "image";
  staged.sourceSize = static_cast<std::int64_t>(bytes->size());
  // The uncompressed source stays with the attachment, because _restageImageTier refuses to work
  // without it.
  staged.sourceBytes = bytes;
  staged.tier = tier;
  staged.subtitle = imageSubtitle(size, spec.tierName);
  _replaceStaged(std::move(staged));
  _notify();
}

void ComposerState::_restageImageTier(ImageTier tier) {
  if (!_staged || _staged->kind != "image" || !_staged->sourceBytes) return;
  // Each choice makes the earlier ones outdated, both a timer still waiting and a compression
  // already running.
  const std::uint64_t generation = ++_restageGeneration;
  // Goes up now although compression starts only after the timer, so that _send refuses the old
  // version during the wait.
  _compressing = true;
  _notify();
  _restageTimer.cancel();
  ImageBytesPtr source = _staged->sourceBytes;
  WeakLife life = _life.weak();
  // The 250 ms delay joins quick changes: three choices made within that time cancel two timers
  // and compress once, for the last tier.
  _restageTimer = Timer::oneShot(
      250,
      [this, life, generation, source, tier]() {
        if (life.alive()) spawn(_restageFire(generation, source, tier), "restage image");
      },
      _clock);
}

Task<void> ComposerState::_restageFire(std::uint64_t generation, ImageBytesPtr source, ImageTier tier) {
  WeakLife life = _life.weak();
  auto compressing = _compress(source, tier);
  CompressOutcome outcome = co_await std::move(compressing);
  // An outdated run leaves _compressing alone, since it belongs to the newer restage or was
  // already lowered by _clearStaged.
  if (!life.alive() || generation != _restageGeneration) co_return;
  _compressing = false;
  _notify();
  // _replaceStaged raises no generation, so the source pointer is compared as well; without it the
  // result could be put on a different image.
  if (!_staged || _staged->kind != "image" || _staged->sourceBytes != source) co_return;
  if (!outcome.bytes) {
    // The attachment staged before stays in place with its former tier when the new compression
    // fails.
    _attachmentNotice(outcome.tooLarge ? kImageTooLargeText : kUnsupported);
    co_return;
  }
  const auto size = static_cast<std::int64_t>(outcome.bytes->size());
  _staged = _staged->copyWith(std::make_shared<const ImageBytes>(std::move(*outcome.bytes)),
                              imageSubtitle(size, tierSpec(tier).tierName), tier);
  _notify();
}

Task<std::optional<ComposerState::PickedFile>> ComposerState::_pickAndRead(bool image, std::uint64_t limit,
                                                                            const char* tooBig,
                                                                            const char* unreadable) {
  // Copied before the picker opens, so a file chosen after the conversation was changed or the
  // attachment removed is dropped.
  const std::uint64_t generation = _stagingGeneration;
  WeakLife life = _life.weak();
  auto picking = _ui.pick(image);
  std::optional<ComposerPick> picked = co_await std::move(picking);
  if (!life.alive() || generation != _stagingGeneration || !picked) co_return std::nullopt;
  // A size reported by the picker rejects a large file without reading it. The size may be absent,
  // so the capped read below enforces the same limit again.
  if (picked->size && *picked->size > limit) {
    _attachmentNotice(tooBig);
    co_return std::nullopt;
  }
  auto reading = readCapped(picked->path, limit);
  ReadOutcome read = co_await std::move(reading);
  if (!life.alive()) co_return std::nullopt;
  if (read.overCap) {
    _attachmentNotice(tooBig);
    co_return std::nullopt;
  }
  if (!read.bytes) {
    _attachmentNotice(unreadable);
    co_return std::nullopt;
  }
  if (generation != _stagingGeneration) co_return std::nullopt;
  co_return PickedFile{std::move(picked->name), std::move(*read.bytes)};
}

Task<void> ComposerState::_pickAndStageImage(ImageTier tier) {
  if (!_canStageAttachment() || _compressing || !_ui.pick) co_return;
  WeakLife life = _life.weak();
  auto reading = _pickAndRead(true, static_cast<std::uint64_t>(kImageSourceLimit), kImageTooBig,
                              "Could not read this image. Try choosing it again.");
  std::optional<PickedFile> file = co_await std::move(reading);
  if (!life.alive() || !file) co_return;
  // The tests at the top of this method held before the picker opened; _stageImageBytes repeats
  // them, as the selection or the busy flag may have changed since.
  auto staging = _stageImageBytes(toBytes(file->bytes), file->name, tier);
  co_await std::move(staging);
}

Task<void> ComposerState::_pickAndStageFile() {
  if (!_canStageAttachment() || _compressing || !_ui.pick) co_return;
  WeakLife life = _life.weak();
  auto reading = _pickAndRead(false, static_cast<std::uint64_t>(kFileLimit), kFileTooBig,
                              "Could not read this file. Try choosing it again.");
  std::optional<PickedFile> file = co_await std::move(reading);
  if (!life.alive() || !file) co_return;
  // _pickAndRead guarded its own waits with its own copy; this one covers the time the
  // confirmation is open.
  const std::uint64_t generation = _stagingGeneration;
  const auto size = static_cast<std::int64_t>(file->bytes.size());
  const ImageTier tier = _autoImageTier();
  if (size > largeFileThreshold(tier)) {
    // Without a way to ask, a large file is not attached at all.
    if (!_ui.confirmLargeFile) co_return;
    auto asking = _ui.confirmLargeFile(largeFileWarningText(size, tier));
    const bool attach = co_await std::move(asking);
    if (!life.alive() || !attach) co_return;
  }
  // Agreeing to the question does not attach the file if the staging was cleared while it was
  // showing.
  if (generation != _stagingGeneration) co_return;
  StagedAttachment staged;
  staged.bytes = toBytes(file->bytes);
  staged.name = file->name;
  // No sourceBytes are set for a file, and with this kind _restageImageTier ignores it, so its
  // bytes are sent as read.
  staged.kind = "file";
  staged.sourceSize = size;
  staged.subtitle = fileSubtitle(size, tier);
  _replaceStaged(std::move(staged));
  _notify();
}

// In quiet mode text has priority: a clipboard with both text and an image stages nothing here,
// and finding no image shows no notice. Otherwise the text is not looked at and a missing image is
// reported.
Task<void> ComposerState::_pasteImageFromClipboard(bool quiet) {
  const std::uint64_t generation = _stagingGeneration;
  WeakLife life = _life.weak();
  std::shared_ptr<engine::Clipboard> clipboard = platform::find<engine::Clipboard>();
  if (quiet && clipboard) {
    std::optional<std::string> text;
    try {
      auto reading = platform::clipboardText(clipboard);
      text = co_await std::move(reading);
    } catch (const std::exception&) {
      // A failed text read counts as no text, so the image is still tried.
      text.reset();
    }
    // The text view pastes the text itself.
    if (!life.alive() || (text && !text->empty())) co_return;
  }
  std::optional<std::string> png;
  if (clipboard) {
    try {
      auto reading = platform::clipboardImagePng(clipboard);
      png = co_await std::move(reading);
    } catch (const std::exception&) {
      png.reset();
    }
  }
  if (!life.alive()) co_return;
  if (png && !png->empty()) {
    if (generation != _stagingGeneration) co_return;
    // The name has no extension because _stageImageBytes adds one: a clock value of 1000 gives
    // "pasted-1000" and then "pasted-1000.jpg".
    const std::string name = "pasted-" + std::to_string(_clock.wallMs());
    spawn(_stageImageBytes(toBytes(*png), name, _autoImageTier()), "stage pasted image");
    co_return;
  }
  if (!quiet) _snack("No image on the clipboard", 4000);
}

void ComposerState::_dropImage(std::vector<std::string> paths) {
  if (!_canStageAttachment() || _compressing) return;
  if (paths.size() != 1) {
    _attachmentNotice("Drop one image at a time.");
    return;
  }
  const std::string name = lastSegment(paths[0]);
  const std::size_t dot = name.find_last_of('.');
  // The dot stays in the extension to match the table below, so "Photo.JPG" gives ".jpg". A name
  // without a dot gives an empty string, which matches no entry and is refused.
  const std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot));
  static const char* const kImageExtensions[] = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
  // Only the name is judged here; a file whose contents cannot be compressed is reported later by
  // _stageImageBytes.
  if (std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) == std::end(kImageExtensions)) {
    _attachmentNotice("Drop a JPEG, PNG, GIF, WebP or BMP image. Use Attach file for other files.");
    return;
  }
  spawn(_dropRead(paths[0]), "stage dropped image");
}

Task<void> ComposerState::_dropRead(std::string path) {
  const std::uint64_t generation = _stagingGeneration;
  WeakLife life = _life.weak();
  auto reading = readCapped(path, kImageSourceLimit);
  ReadOutcome read = co_await std::move(reading);
  if (!life.alive()) co_return;
  if (read.overCap) {
    _attachmentNotice(kImageTooBig);
    co_return;
  }
  if (!read.bytes) {
    _attachmentNotice("Could not read the dropped image. Try Attach image.");
    co_return;
  }
  // The bytes are dropped if the staging was cleared during the read, for example by opening
  // another conversation, so the image does not land there.
  if (generation != _stagingGeneration) co_return;
  auto staging = _stageImageBytes(toBytes(*read.bytes), lastSegment(path), _autoImageTier());
  co_await std::move(staging);
}

void ComposerState::_explainGroupComposerLimits() {
  _snack("Attachments and send priority are available in direct messages only", 3000);
}

} // namespace quarn
