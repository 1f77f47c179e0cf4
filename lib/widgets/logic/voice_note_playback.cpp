/*
 * Plays one voice note, from the tap to the end of the audio. togglePlayback runs prepare when
 * needed, which fetches, decodes, writes the file and loads the player; after that it only plays
 * or pauses. Pauses can also come from the store, through onProviderChange, when it names another
 * message. Player events and the poll timer update the position and length, and setChanged tells
 * the view. Coroutines check a WeakLife after their waits, because the object may be destroyed
 * meanwhile.
 */
#include "lib/widgets/logic/voice_note_playback.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/services/attachment_opening.hpp"
#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/temp_dirs.hpp"
#include "lib/services/voice_codec.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

// Ogg and Codec2 notes through our own codecs; WAV and M4A as they are.
Task<MediaBytes> playableBytes(MediaBytesPtr note) {
  if (VoiceCodec::isOgg(*note)) {
    auto loading = VoiceCodec::instance();
    std::shared_ptr<VoiceCodec> codec = co_await std::move(loading);
    auto decoding = codec->decodeOgg(*note);
    co_return co_await std::move(decoding);
  }
  if (Codec2VoiceCodec::isCodec2(*note)) {
    auto decoding = Codec2VoiceCodec::decode(*note);
    co_return co_await std::move(decoding);
  }
  // An unrecognised container comes back empty, which differs from both strings and is therefore
  // refused too.
  const std::optional<std::string> container = detail::_voiceContainerFromBytes(*note);
  if (container != ".wav" && container != ".m4a") throw std::runtime_error("Unsupported voice note format");
  co_return *note;
}

Task<void> deleteFolder(std::string folder) {
  auto deleting = runOnWorker([folder]() { deleteTreeQuietly(folder); });
  co_await std::move(deleting);
}

} // namespace

VoiceNotePlayback::VoiceNotePlayback(Message message, QuarnProvider& store, VoicePlaybackEnv env)
    : message_(std::move(message)), store_(store), env_(std::move(env)),
      clock_(env_.clock ? *env_.clock : Clock::system()) {
  storeSub_ = store_.addListener([this]() { onProviderChange(); });
}

VoiceNotePlayback::~VoiceNotePlayback() {
  // Ends the life first, so that coroutines still waiting and late player events find it over and
  // leave the members alone.
  life_.kill();
  storeSub_.cancel();
  poll_.cancel();
  if (player_) {
    // Events are detached before the stop, so nothing the stop sets off can call back into an
    // object being destroyed.
    player_->setEvents({});
    player_->stop();
    player_.reset();
  }
  // Without waiting: the bubble is going, the files must not stay behind.
  if (folderPath_) {
    // The task gets its own copy of the path, as it may outlive this object.
    const std::string folder = *folderPath_;
    spawn(deleteFolder(folder), "voice note folder");
  }
}

Task<void> VoiceNotePlayback::togglePlayback() {
  if (loading_) co_return;
  WeakLife life = life_.weak();
  try {
    if (!prepared_) {
      auto preparing = prepare(life);
      co_await std::move(preparing);
      // Still unprepared here means that the store had no bytes for the note; the tap ends quietly
      // and the next one tries again.
      if (!life.alive() || !prepared_) co_return;
    }
    if (playing_) {
      player_->pause();
      // Cleared before the store is told below, so that onProviderChange, if called by that
      // change, returns at once.
      playing_ = false;
      poll_.cancel();
      positionMs_ = player_->positionMs();
      setChanged();
      if (store_.playingMessageId() == message_.id) store_.setPlayingMessageId(std::nullopt);
    } else {
      // The store is told before playing starts, so other notes can pause first. playing_ is still
      // false, so this object's own listener ignores the change. Listeners may also remove this
      // bubble, hence the check that follows.
      store_.setPlayingMessageId(message_.id);
      if (!life.alive() || !player_) co_return;
      player_->play();
      playing_ = true;
      startPolling();
      setChanged();
    }
  } catch (...) {
    const std::string error = describe(std::current_exception());
    if (life.alive()) fail(error);
    else consoleLog("Voice playback error: " + error);
  }
}

Task<void> VoiceNotePlayback::prepare(WeakLife life) {
  loading_ = true;
  setChanged();
  auto fetching = store_.fetchMedia(message_.id);
  MediaBytesPtr note = co_await std::move(fetching);
  if (!life.alive()) co_return;
  if (!note) {
    loading_ = false;
    setChanged();
    co_return;
  }
  auto decoding = playableBytes(note);
  MediaBytes decoded = co_await std::move(decoding);
  auto bytes = std::make_shared<const MediaBytes>(std::move(decoded));
  if (!life.alive()) co_return;
  // A folder is left here when an earlier preparation failed or fail() cleared prepared_. Both
  // paths are reset before the wait, so the destructor does not delete the same folder again.
  if (folderPath_) {
    const std::string old = *folderPath_;
    folderPath_.reset();
    filePath_.reset();
    auto deleting = deleteFolder(old);
    co_await std::move(deleting);
    if (!life.alive()) co_return;
  }
  auto making = openHandoffTempDir(tempRoot(), kVoiceTempPrefix);
  const std::string folder = co_await std::move(making);
  if (!life.alive()) {
    // The destructor has already run and never knew of this folder, so it has to be removed here.
    deleteTreeQuietly(folder);
    co_return;
  }
  // Recorded before the file is written, so that a failed or abandoned write is still cleaned up
  // by the destructor or the next preparation.
  folderPath_ = folder;
  const std::string path = joinInsideFolder(folder, safeVoiceFileName(message_.attachmentName, message_.id, *bytes),
                                            "Refusing to write voice note outside temp dir");
  // The shared pointer keeps the bytes alive for the worker without copying the audio.
  auto writing = runOnWorker([path, bytes]() { writeNewFileFlushed(path, *bytes); });
  co_await std::move(writing);
  if (!life.alive()) co_return;
  filePath_ = path;
  ensurePlayer();
  engine::AudioPlayer* player = player_.get();
  std::function<void(engine::Completion<std::optional<std::int64_t>>)> start =
      [player, path](engine::Completion<std::optional<std::int64_t>> done) { player->setSource(path, done); };
  auto loading = platform::call<std::optional<std::int64_t>>(start);
  const std::optional<std::int64_t> length = co_await std::move(loading);
  if (!life.alive()) co_return;
  // An unknown or zero length leaves durationMs_ as it is; while that is 0, displayedTotalMs uses
  // the message's own duration.
  if (length && *length > 0) durationMs_ = *length;
  prepared_ = true;
  loading_ = false;
  positionMs_ = 0;
  setChanged();
}

void VoiceNotePlayback::ensurePlayer() {
  // The player is kept across preparations; a new attempt only gives it a new source.
  if (player_) return;
  std::shared_ptr<engine::AudioPlayerFactory> factory =
      env_.players ? env_.players : platform::find<engine::AudioPlayerFactory>();
  if (!factory) throw std::runtime_error("No audio player is available");
  player_ = factory->createPlayer();
  if (!player_) throw std::runtime_error("No audio player is available");
  if (subscribed_) return;
  subscribed_ = true;
  WeakLife life = life_.weak();
  engine::AudioPlayer::Events events;
  // The weak life is tested before `this` is used, since an event may arrive after destruction.
  events.completed = [this, life]() {
    if (life.alive()) onCompleted();
  };
  events.failed = [this, life](engine::PlatformError e) {
    if (life.alive()) onFailed(e.message);
  };
  player_->setEvents(std::move(events));
}

void VoiceNotePlayback::onProviderChange() {
  // Only a playing note reacts, and only when the store names another message or none. The store
  // is not written here, so the newly named message stays.
  if (!playing_ || store_.playingMessageId() == message_.id) return;
  if (player_) {
    player_->pause();
    positionMs_ = player_->positionMs();
  }
  playing_ = false;
  poll_.cancel();
  setChanged();
}

void VoiceNotePlayback::onCompleted() {
  poll_.cancel();
  // Rewinds but leaves prepared_ set, so the next tap replays the loaded file from the start.
  if (player_) player_->seek(0);
  playing_ = false;
  positionMs_ = 0;
  setChanged();
  if (store_.playingMessageId() == message_.id) store_.setPlayingMessageId(std::nullopt);
}

void VoiceNotePlayback::onFailed(const std::string& error) {
  fail(error);
  if (store_.playingMessageId() == message_.id) store_.setPlayingMessageId(std::nullopt);
}

void VoiceNotePlayback::fail(const std::string& error) {
  consoleLog("Voice playback error: " + error);
  poll_.cancel();
  loading_ = false;
  playing_ = false;
  // The folders are purged whenever the application resumes; a prepared
  // note whose file went would never play again, so the next tap prepares
  // afresh.
  prepared_ = false;
  setChanged();
  if (env_.notice) env_.notice("Voice playback failed: " + error);
}

void VoiceNotePlayback::startPolling() {
  poll_ = Timer::periodic(kVoicePositionPollMs, [this]() { poll(); }, clock_);
}

void VoiceNotePlayback::poll() {
  if (!player_ || !playing_) return;
  const std::int64_t position = player_->positionMs();
  // 0 stands for a length the player does not know yet; the check below then keeps the earlier
  // value.
  const std::int64_t length = player_->durationMs().value_or(0);
  bool changed = false;
  if (position != positionMs_) {
    positionMs_ = position;
    changed = true;
  }
  if (length > 0 && length != durationMs_) {
    durationMs_ = length;
    changed = true;
  }
  // One notification covers both values, and a tick that changed neither causes no redraw.
  if (changed) setChanged();
}

void VoiceNotePlayback::setChanged() { changed_.notifyListeners(); }

std::int64_t VoiceNotePlayback::displayedTotalMs() const {
  if (durationMs_ > 0) return durationMs_;
  if (message_.attachmentDuration && *message_.attachmentDuration > 0) {
    // The message gives seconds, so 2.5 becomes 2500 ms.
    return static_cast<std::int64_t>(std::llround(*message_.attachmentDuration * 1000.0));
  }
  return 0;
}

double VoiceNotePlayback::progress() const {
  const std::int64_t total = displayedTotalMs();
  // Avoids dividing by zero while no length is known.
  if (total < 1) return 0;
  // The message's duration may be shorter than the real audio: 5200 ms of 5000 would give 1.04 and
  // is held at 1.
  return std::clamp(static_cast<double>(positionMs_) / static_cast<double>(total), 0.0, 1.0);
}

std::string VoiceNotePlayback::timeLabel() const { return fmt(playing_ ? positionMs_ : displayedTotalMs()); }

std::string VoiceNotePlayback::fmt(std::int64_t ms) {
  // Negative values count as 0 and part seconds are dropped: 65400 ms gives 65 s, shown as "1:05".
  // Minutes do not roll over into hours, so 3600000 ms reads "60:00".
  const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

} // namespace quarn
