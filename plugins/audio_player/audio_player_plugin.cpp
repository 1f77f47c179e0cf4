/*
 * Plays one local file at a time through a GStreamer playbin and tracks it in a small state
 * machine. setSource() checks the path, builds the pipeline on first use and pauses it to load the
 * file; the load then ends in handle(), on async-done or an error, or in onLoadTimeout(). Later
 * bus messages report the end of the stream or a playback failure. Completions and events are
 * posted to the main loop, so a caller hears of a result after the call that caused it has
 * returned.
 */
#include "plugins/audio_player/audio_player_plugin.hpp"

#include <gst/gst.h>

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {
namespace {

using engine::AudioPlayer;
using engine::Completion;
using engine::PlatformError;
using engine::Result;

// A source that neither loads nor fails within this time is given up, so a
// caller never waits on a stalled decoder for ever.
constexpr guint kLoadTimeoutSeconds = 10;

// playbin's "flags": audio only (no video or subtitle branches).
constexpr int kPlayFlagAudio = 1 << 1;

// The first call initialises GStreamer; later ones repeat its outcome and message without trying
// again.
bool ensureGstreamer(std::string& error) {
  static bool ok = false;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    GError* err = nullptr;
    ok = gst_init_check(nullptr, nullptr, &err);
    if (!ok) failure = err ? err->message : "GStreamer could not be initialised";
    if (err) g_error_free(err);
  }
  error = failure;
  return ok;
}

// The pipeline is kept from one source to the next, and state_ decides which calls have an effect.
// The bus watch and the load timer hold a raw pointer to the player, so the destructor has to
// remove both.
class GstAudioPlayer final : public AudioPlayer {
public:
  explicit GstAudioPlayer(std::string audioSink) : audioSink_(std::move(audioSink)) {}

  GstAudioPlayer(const GstAudioPlayer&) = delete;
  GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

  ~GstAudioPlayer() override {
    cancelLoadTimer();
    teardown();
  }

  void setEvents(Events events) override { events_ = std::move(events); }

  // A load still waiting is failed as superseded before its completion is replaced, and the old
  // duration is dropped so it cannot pass for the new file's.
  void setSource(const std::string& path, Completion<std::optional<std::int64_t>> done) override {
    failPendingLoad("superseded", "Another source was set");
    cancelLoadTimer();
    duration_.reset();
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
      setState(State::failed);
      deliver(std::move(done), Result<std::optional<std::int64_t>>::failure("not_found", "No audio file at " + path));
      return;
    }
    std::string error;
    if (!ensurePipeline(error)) {
      setState(State::failed);
      deliver(std::move(done), Result<std::optional<std::int64_t>>::failure("unavailable", error));
      return;
    }
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (!uri) {
      std::string msg = err ? err->message : "invalid path";
      if (err) g_error_free(err);
      setState(State::failed);
      deliver(std::move(done), Result<std::optional<std::int64_t>>::failure("invalid_argument", msg));
      return;
    }
    // On a running playbin a new uri only names what plays next, so the pipeline goes back to NULL
    // before the change.
    gst_element_set_state(playbin_, GST_STATE_NULL);
    g_object_set(playbin_, "uri", uri, nullptr);
    g_free(uri);
    loadDone_ = std::move(done);
    setState(State::loading);
    loadTimer_ = g_timeout_add_seconds(kLoadTimeoutSeconds, &GstAudioPlayer::onLoadTimeout, this);
    // Pausing makes playbin open the file and decode up to the first buffer without playing it;
    // async-done on the bus then ends the load.
    if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      // The bus carries the reason; if it does not, the time limit ends the wait.
    }
  }

  // A completed file is rewound and then falls through to start. While idle, loading, failed or
  // already playing, the call does nothing.
  void play() override {
    if (!playbin_) return;
    switch (state_) {
    case State::completed:
      seekTo(0);
      [[fallthrough]];
    case State::ready:
    case State::paused:
      gst_element_set_state(playbin_, GST_STATE_PLAYING);
      setState(State::playing);
      break;
    default:
      break;
    }
  }

  void pause() override {
    if (!playbin_ || state_ != State::playing) return;
    gst_element_set_state(playbin_, GST_STATE_PAUSED);
    setState(State::paused);
  }

  // Negative positions count as 0. Seeking after the end moves to paused, so that play() goes on
  // from there instead of rewinding: seek(3000) and then play() starts at 3 s.
  void seek(std::int64_t positionMs) override {
    if (!loaded()) return;
    seekTo(std::max<std::int64_t>(0, positionMs));
    if (state_ == State::completed) setState(State::paused);
  }

  // The source stays loaded, so play() can start it again from the beginning without another
  // setSource().
  void stop() override {
    if (!loaded()) return;
    gst_element_set_state(playbin_, GST_STATE_PAUSED);
    seekTo(0);
    setState(State::ready);
  }

  State state() const override { return state_; }

  // At the end the known duration stands in for the queried position, so the two agree exactly.
  // GStreamer counts in nanoseconds: 1500000000 becomes 1500 ms.
  std::int64_t positionMs() const override {
    if (!loaded()) return 0;
    if (state_ == State::completed && duration_) return *duration_;
    gint64 pos = 0;
    if (!gst_element_query_position(playbin_, GST_FORMAT_TIME, &pos) || pos < 0) return 0;
    return pos / GST_MSECOND;
  }

  std::optional<std::int64_t> durationMs() const override { return duration_; }

private:
  bool loaded() const {
    return playbin_ && state_ != State::idle && state_ != State::loading && state_ != State::failed;
  }

  bool ensurePipeline(std::string& error) {
    if (playbin_) return true;
    if (!ensureGstreamer(error)) return false;
    playbin_ = gst_element_factory_make("playbin", nullptr);
    if (!playbin_) {
      error = "The GStreamer playbin element is not installed";
      return false;
    }
    // A new element comes with a floating reference; sinking it gives the player one of its own,
    // which teardown() releases.
    gst_object_ref_sink(playbin_);
    g_object_set(playbin_, "flags", kPlayFlagAudio, nullptr);
    if (!audioSink_.empty()) {
      GError* err = nullptr;
      GstElement* sink = gst_parse_bin_from_description(audioSink_.c_str(), TRUE, &err);
      if (!sink) {
        error = err ? err->message : "invalid audio sink";
        if (err) g_error_free(err);
        // Dropping the half-built pipeline makes the next call start over; otherwise it would find
        // playbin_ set and report success.
        teardown();
        return false;
      }
      g_object_set(playbin_, "audio-sink", sink, nullptr);
    }
    GstBus* bus = gst_element_get_bus(playbin_);
    busWatch_ = gst_bus_add_watch(bus, &GstAudioPlayer::onBusMessage, this);
    gst_object_unref(bus);
    return true;
  }

  // The watch goes first, so no message arrives for a pipeline that is gone. GStreamer requires an
  // element to be in NULL before its last reference is dropped.
  void teardown() {
    if (busWatch_) {
      g_source_remove(busWatch_);
      busWatch_ = 0;
    }
    if (playbin_) {
      gst_element_set_state(playbin_, GST_STATE_NULL);
      gst_object_unref(playbin_);
      playbin_ = nullptr;
    }
  }

  // Flushing discards what is already queued, so the jump is heard at once; accurate asks for the
  // exact position at the cost of speed.
  void seekTo(std::int64_t ms) {
    gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), ms * GST_MSECOND);
  }

  void queryDuration() {
    gint64 d = 0;
    if (gst_element_query_duration(playbin_, GST_FORMAT_TIME, &d) && d >= 0) duration_ = d / GST_MSECOND;
  }

  void cancelLoadTimer() {
    if (loadTimer_) {
      g_source_remove(loadTimer_);
      loadTimer_ = 0;
    }
  }

  // Emptying loadDone_ while handing it over keeps a later error or timeout from answering the
  // same load twice.
  void failPendingLoad(const std::string& code, const std::string& message) {
    if (!loadDone_) return;
    deliver(std::exchange(loadDone_, nullptr), Result<std::optional<std::int64_t>>::failure(code, message));
  }

  template <typename T>
  void deliver(Completion<T> done, Result<T> result) {
    if (!done) return;
    // Posted: a caller that drops the player inside its callback must not
    // pull the player out from under this frame.
    engine::postToMain([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  }

  // Setting the current state again announces nothing. The posted call carries copies of the
  // handler and the state, so it reports this change even if another follows before it runs.
  void setState(State s) {
    if (state_ == s) return;
    state_ = s;
    if (events_.stateChanged) {
      engine::postToMain([fn = events_.stateChanged, s]() { fn(s); });
    }
  }

  static gboolean onLoadTimeout(gpointer self) {
    auto* p = static_cast<GstAudioPlayer*>(self);
    // The return value below removes the source, so the id is cleared first to keep
    // cancelLoadTimer() from removing it again.
    p->loadTimer_ = 0;
    engine::guardedCall("audio player load timeout", [p]() {
      if (p->state_ != State::loading) return;
      gst_element_set_state(p->playbin_, GST_STATE_NULL);
      p->setState(State::failed);
      p->failPendingLoad("load_timeout", "The audio file could not be loaded in time");
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean onBusMessage(GstBus*, GstMessage* msg, gpointer self) {
    auto* p = static_cast<GstAudioPlayer*>(self);
    engine::guardedCall("audio player bus", [p, msg]() { p->handle(msg); });
    return G_SOURCE_CONTINUE;
  }

  void handle(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ASYNC_DONE:
      // A flushing seek ends in async-done too, so the message completes a load only in the
      // loading state.
      if (state_ == State::loading) {
        cancelLoadTimer();
        queryDuration();
        setState(State::ready);
        if (loadDone_) deliver(std::exchange(loadDone_, nullptr), Result<std::optional<std::int64_t>>::success(duration_));
      }
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      if (state_ != State::loading) queryDuration();
      break;
    case GST_MESSAGE_EOS:
      if (state_ == State::playing) {
        // Paused at the end so a later seek does not start playback by itself.
        gst_element_set_state(playbin_, GST_STATE_PAUSED);
        setState(State::completed);
        if (events_.completed) engine::postToMain([fn = events_.completed]() { fn(); });
      }
      break;
    case GST_MESSAGE_ERROR: {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      std::string message = err && err->message ? err->message : "playback failed";
      if (err) g_error_free(err);
      gst_element_set_state(playbin_, GST_STATE_NULL);
      // Read before setState() overwrites it: an error during loading answers the load's
      // completion, a later one goes to the failed event.
      const bool wasLoading = state_ == State::loading;
      cancelLoadTimer();
      setState(State::failed);
      if (wasLoading) {
        failPendingLoad("load_failed", message);
      } else if (events_.failed) {
        engine::postToMain([fn = events_.failed, message]() { fn(PlatformError{"playback_failed", message}); });
      }
      break;
    }
    default:
      break;
    }
  }

  std::string audioSink_;
  GstElement* playbin_ = nullptr;
  guint busWatch_ = 0;
  guint loadTimer_ = 0;
  State state_ = State::idle;
  Events events_;
  // In milliseconds; empty until a load succeeds, and after that if GStreamer cannot tell the
  // length.
  std::optional<std::int64_t> duration_;
  Completion<std::optional<std::int64_t>> loadDone_;
};

} // namespace

GstAudioPlayerFactory::GstAudioPlayerFactory(std::string audioSink) : audioSink_(std::move(audioSink)) {}

std::unique_ptr<engine::AudioPlayer> GstAudioPlayerFactory::createPlayer() {
  return std::make_unique<GstAudioPlayer>(audioSink_);
}

void registerAudioPlayerPlugin(engine::PluginRegistrar& registrar) {
  // GStreamer itself starts with the first player, not at registration, so
  // start-up does not pay for it.
  registrar.provide<engine::AudioPlayerFactory>(std::make_shared<GstAudioPlayerFactory>());
}

} // namespace quarn::plugins
