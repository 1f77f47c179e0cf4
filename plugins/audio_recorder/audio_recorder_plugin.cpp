/*
 * Records from an audio input into a WAV file through a GStreamer pipeline built anew for each
 * recording. start() builds the pipeline and waits for the bus to report that it is playing;
 * pause() and resume() only close and open a valve in it. stop() sends an end of stream and hands
 * over the path once that has come through. Starting and stopping are each under a time limit, and
 * results are posted to the main loop instead of being called in place.
 */
#include "plugins/audio_recorder/audio_recorder_plugin.hpp"

#include <gst/gst.h>

#include "quarn_engine/guard.hpp"

namespace quarn::plugins {
namespace {

using engine::AudioRecorder;
using engine::Completion;
using engine::RecordSettings;
using engine::Result;

// Starting and finishing a recording each get this long before the recorder
// gives up, so a dead input device ends in an error instead of a wait.
constexpr guint kStepTimeoutSeconds = 5;

// GStreamer is initialised by the first call; its outcome and message are kept and given to later
// callers.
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

// Takes over err and frees it, so the caller must not use it afterwards. A null err, or one
// without a message, gives the fallback text.
std::string takeError(GError* err, const char* fallback) {
  std::string msg = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return msg;
}

// Without any input device autoaudiosrc quietly plays a generated signal
// instead; recording that would report success for a recording of nothing.
bool usesFallbackInput(GstElement* bin) {
  // autoaudiosrc is a bin that holds its chosen source inside, hence the recursive walk. Only a
  // test or fake source directly under autoaudiosrc counts, so a source description that names
  // audiotestsrc itself is accepted.
  bool fallback = false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
    if (parent && GST_IS_ELEMENT(parent)) {
      GstElementFactory* parentFactory = gst_element_get_factory(GST_ELEMENT(parent));
      GstElementFactory* factory = gst_element_get_factory(element);
      // A factory's name is the element's type, which stays the same whatever the instance in the
      // pipeline is called.
      if (parentFactory && factory && g_str_equal(GST_OBJECT_NAME(parentFactory), "autoaudiosrc")) {
        const gchar* kind = GST_OBJECT_NAME(factory);
        if (g_str_equal(kind, "audiotestsrc") || g_str_equal(kind, "fakesrc")) fallback = true;
      }
    }
    if (parent) gst_object_unref(parent);
    // Releases the element reference the iterator put into item before the next round fills it
    // again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return fallback;
}

template <typename T>
void deliver(Completion<T> done, Result<T> result) {
  // Posting lets done run after the recorder's own frames have returned, so it may drop the
  // recorder.
  if (!done) return;
  engine::postToMain([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

// A recording goes from idle through starting to recording, may switch between recording and
// paused, and returns to idle through stopping. Every way back to idle, failures included, passes
// through teardown(), so an idle recorder holds no pipeline, bus watch or timer.
class GstAudioRecorder final : public AudioRecorder {
public:
  explicit GstAudioRecorder(std::string source) : source_(std::move(source)) {}
  GstAudioRecorder(const GstAudioRecorder&) = delete;
  GstAudioRecorder& operator=(const GstAudioRecorder&) = delete;

  ~GstAudioRecorder() override {
    // An unfinished recording is abandoned; its file is the caller's to delete.
    teardown();
    // Callers still waiting get an answer. The posted call owns the completion and its result, so
    // it does not need the recorder any more.
    if (startDone_) deliver(std::exchange(startDone_, nullptr), Result<void>::failure("disposed", "The recorder was disposed"));
    if (stopDone_) {
      deliver(std::exchange(stopDone_, nullptr),
              Result<std::optional<std::string>>::failure("disposed", "The recorder was disposed"));
    }
  }

  // Tries the input with a source of its own and leaves a recording under way untouched. A missing
  // device or a failed GStreamer start is answered with false, not with an error.
  void hasPermission(Completion<bool> done) override {
    std::string error;
    bool usable = false;
    if (ensureGstreamer(error)) {
      GError* err = nullptr;
      GstElement* src = gst_parse_bin_from_description(source_.c_str(), TRUE, &err);
      if (err) g_error_free(err);
      if (src) {
        gst_object_ref_sink(src);
        // Opening the source picks the device (or finds there is none).
        usable = gst_element_set_state(src, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE && !usesFallbackInput(src);
        gst_element_set_state(src, GST_STATE_NULL);
        gst_object_unref(src);
      }
    }
    deliver(std::move(done), Result<bool>::success(usable));
  }

  void start(const std::string& path, RecordSettings settings, Completion<void> done) override {
    if (state_ != State::idle) {
      deliver(std::move(done), Result<void>::failure("busy", "A recording is already under way"));
      return;
    }
    // Rates from 8000 to 192000 with one or two channels pass, limits included: 44100 with 2 is
    // accepted, 44100 with 3 is not. The check comes before anything is built, so a refusal leaves
    // the recorder idle.
    if (path.empty() || settings.sampleRate < 8000 || settings.sampleRate > 192000 || settings.channels < 1 ||
        settings.channels > 2) {
      deliver(std::move(done), Result<void>::failure("invalid_argument", "Unsupported recording settings"));
      return;
    }
    std::string error;
    if (!ensureGstreamer(error)) {
      deliver(std::move(done), Result<void>::failure("unavailable", error));
      return;
    }
    // Only the fixed source description is parsed; the caller's path goes in
    // as a property and can never change the pipeline.
    const std::string description = source_ +
                                    " ! queue ! audioconvert ! audioresample ! capsfilter name=format"
                                    " ! valve name=gate drop=false drop-mode=forward-sticky-events"
                                    " ! wavenc ! filesink name=out";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
    // The parser can return a partial pipeline together with an error, so either sign of failure
    // refuses the start and a partial result is released.
    if (!pipeline || err) {
      if (pipeline) gst_object_unref(pipeline);
      deliver(std::move(done), Result<void>::failure("unavailable", takeError(err, "the recording pipeline failed")));
      return;
    }
    pipeline_ = GST_ELEMENT(gst_object_ref_sink(pipeline));
    GstElement* format = gst_bin_get_by_name(GST_BIN(pipeline_), "format");
    // Fixes what reaches the file: 16-bit little-endian samples at the requested rate and channel
    // count. The convert and resample elements ahead of the filter bridge the gap from whatever
    // the device delivers.
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, settings.sampleRate, "channels", G_TYPE_INT,
                                        settings.channels, nullptr);
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(format);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    g_object_set(out, "location", path.c_str(), nullptr);
    gst_object_unref(out);
    // The lookup returns a reference, kept here so that pause() and resume() can reach the valve,
    // and released in teardown().
    gate_ = gst_bin_get_by_name(GST_BIN(pipeline_), "gate");

    GstBus* bus = gst_element_get_bus(pipeline_);
    busWatch_ = gst_bus_add_watch(bus, &GstAudioRecorder::onBusMessage, this);
    gst_object_unref(bus);

    path_ = path;
    state_ = State::starting;
    // Going to READY opens the device and makes autoaudiosrc choose its source, so a missing input
    // shows before any sound is recorded. done has not been stored yet and is answered directly.
    if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE || usesFallbackInput(pipeline_)) {
      teardown();
      deliver(std::move(done), Result<void>::failure("no_input", "No audio input device is available"));
      return;
    }
    startDone_ = std::move(done);
    startTimer();
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // The error message on the bus follows with the reason, unless the
      // source failed silently: then the time limit ends the start.
    }
  }

  // The pipeline keeps running while the valve drops the samples, so the device stays open. The
  // encoder writes what reaches it back to back: 3 s of sound, a pause of 10 s and 2 s more make
  // about 5 s of file. Pausing twice succeeds both times.
  void pause(Completion<void> done) override {
    if (state_ == State::recording) {
      g_object_set(gate_, "drop", TRUE, nullptr);
      state_ = State::paused;
    }
    if (state_ == State::paused) {
      deliver(std::move(done), Result<void>::success());
    } else {
      deliver(std::move(done), Result<void>::failure("not_recording", "No recording is under way"));
    }
  }

  // Also succeeds when the recording was not paused; in the other states it fails and changes
  // nothing.
  void resume(Completion<void> done) override {
    if (state_ == State::paused) {
      g_object_set(gate_, "drop", FALSE, nullptr);
      state_ = State::recording;
    }
    if (state_ == State::recording) {
      deliver(std::move(done), Result<void>::success());
    } else {
      deliver(std::move(done), Result<void>::failure("not_recording", "No recording is under way"));
    }
  }

  void stop(Completion<std::optional<std::string>> done) override {
    using R = Result<std::optional<std::string>>;
    switch (state_) {
    case State::idle:
      // An error that broke off a recording is handed out once; a second stop() then succeeds
      // without a path.
      if (!lastError_.empty()) {
        deliver(std::move(done), R::failure("recording_failed", std::exchange(lastError_, {})));
      } else {
        deliver(std::move(done), R::success(std::nullopt));
      }
      return;
    case State::starting:
      // Nothing has been confirmed as recorded yet, so the waiting start fails as stopped and this
      // call succeeds without a path.
      teardown();
      if (startDone_) deliver(std::exchange(startDone_, nullptr), Result<void>::failure("stopped", "The recording was stopped"));
      deliver(std::move(done), R::success(std::nullopt));
      return;
    case State::stopping:
      deliver(std::move(done), R::failure("busy", "The recording is already stopping"));
      return;
    case State::recording:
    case State::paused:
      break;
    }
    state_ = State::stopping;
    stopDone_ = std::move(done);
    // The pipeline stays up until the end of stream comes back on the bus; the timer covers the
    // case where it does not.
    startTimer();
    // End of stream makes the WAV encoder write the final sizes into the
    // header. It passes the gate even while paused.
    gst_element_send_event(pipeline_, gst_event_new_eos());
  }

  State state() const override { return state_; }

private:
  void startTimer() {
    cancelTimer();
    timer_ = g_timeout_add_seconds(kStepTimeoutSeconds, &GstAudioRecorder::onTimeout, this);
  }
  void cancelTimer() {
    if (timer_) {
      g_source_remove(timer_);
      timer_ = 0;
    }
  }

  // Works from any state and can be repeated, since each handle is cleared once released. It
  // leaves waiting completions alone; the callers answer those.
  void teardown() {
    cancelTimer();
    if (busWatch_) {
      g_source_remove(busWatch_);
      busWatch_ = 0;
    }
    if (gate_) {
      gst_object_unref(gate_);
      gate_ = nullptr;
    }
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
    }
    state_ = State::idle;
  }

  void fail(const std::string& code, const std::string& message) {
    // Remembered because teardown() resets the state to idle, and the state decides who learns of
    // the failure.
    const State was = state_;
    teardown();
    if (was == State::starting && startDone_) {
      deliver(std::exchange(startDone_, nullptr), Result<void>::failure(code, message));
    } else if (was == State::stopping && stopDone_) {
      deliver(std::exchange(stopDone_, nullptr), Result<std::optional<std::string>>::failure(code, message));
    } else {
      // Failed mid-recording: the next stop reports it.
      lastError_ = message;
    }
  }

  static gboolean onTimeout(gpointer self) {
    auto* r = static_cast<GstAudioRecorder*>(self);
    // The source ends with the return value below; with the id still set, teardown() inside fail()
    // would remove it as well.
    r->timer_ = 0;
    engine::guardedCall("audio recorder time limit", [r]() {
      if (r->state_ == State::starting) {
        r->fail("start_timeout", "The audio input did not start");
      } else if (r->state_ == State::stopping) {
        r->fail("stop_timeout", "The recording did not finish");
      }
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean onBusMessage(GstBus*, GstMessage* msg, gpointer self) {
    auto* r = static_cast<GstAudioRecorder*>(self);
    engine::guardedCall("audio recorder bus", [r, msg]() { r->handle(msg); });
    return G_SOURCE_CONTINUE;
  }

  void handle(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_STATE_CHANGED:
      // Every element in the pipeline posts its own state changes; only the one from the pipeline
      // itself tells that the whole has got there. It passes through READY and PAUSED on the way,
      // and PLAYING alone ends the start.
      if (state_ == State::starting && GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline_)) {
        GstState oldState, newState, pending;
        gst_message_parse_state_changed(msg, &oldState, &newState, &pending);
        if (newState == GST_STATE_PLAYING) {
          cancelTimer();
          state_ = State::recording;
          lastError_.clear();
          deliver(std::exchange(startDone_, nullptr), Result<void>::success());
        }
      }
      break;
    case GST_MESSAGE_EOS:
      if (state_ == State::stopping) {
        // The teardown comes before the answer, so the file is already closed when the caller
        // receives its path.
        std::string path = path_;
        Completion<std::optional<std::string>> done = std::exchange(stopDone_, nullptr);
        teardown();
        deliver(std::move(done), Result<std::optional<std::string>>::success(path));
      }
      break;
    case GST_MESSAGE_ERROR: {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      // Depending on the state, this answers the waiting start or stop, or keeps the message for
      // the next stop().
      fail("recording_failed", takeError(err, "recording failed"));
      break;
    }
    default:
      break;
    }
  }

  std::string source_;
  std::string path_;
  // Set when a recording breaks off while recording or paused; emptied when stop() reports it or a
  // new recording gets going.
  std::string lastError_;
  GstElement* pipeline_ = nullptr;
  GstElement* gate_ = nullptr;
  guint busWatch_ = 0;
  guint timer_ = 0;
  State state_ = State::idle;
  Completion<void> startDone_;
  Completion<std::optional<std::string>> stopDone_;
};

} // namespace

GstAudioRecorderFactory::GstAudioRecorderFactory(std::string audioSource) : audioSource_(std::move(audioSource)) {}

std::unique_ptr<engine::AudioRecorder> GstAudioRecorderFactory::createRecorder() {
  return std::make_unique<GstAudioRecorder>(audioSource_);
}

// Registering only creates the factory. GStreamer is first initialised when a recorder is asked
// for permission or started.
void registerAudioRecorderPlugin(engine::PluginRegistrar& registrar) {
  registrar.provide<engine::AudioRecorderFactory>(std::make_shared<GstAudioRecorderFactory>());
}

} // namespace quarn::plugins
