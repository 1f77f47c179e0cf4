/*
 * Runs one page or file load at a time over the link and keeps what the view draws. navigate()
 * sends the request, events arriving meanwhile pass through onEvent() to update phase, progress
 * and deadline or show a saved copy, and the reply ends up in the history or the download hook.
 * loadGen_ ties this together: a new load, a cancel and close() each raise it, and a load that
 * wakes to a different number leaves without touching state. Coroutines can outlive the object, so
 * after a wait they ask their own WeakLife before they read a member. start() subscribes and opens
 * the first address; close() ends it all and also runs from the destructor.
 */
#include "lib/pages/logic/nomad_browser_state.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

// Seven days in seconds. Bounding the back end's number keeps the conversion to milliseconds in
// setAnswerIn() well inside 64 bits.
constexpr double kMaxAnswerIn = 7 * 24 * 3600.0;

// A reply without an "event" text compares unequal and so does not count as an error.
bool isErrorReply(const Json& reply) { return nomadText(reply, "event") == "error"; }

Json fieldsJson(const MicronFormData& fields) {
  Json out = Json::object();
  for (const auto& [k, v] : fields) out[k] = v;
  return out;
}

// Sent and forgotten: its outcome never matters to anyone.
Task<void> fireCancel(WebSocketService* link, std::string node) {
  // Only the link pointer and a private copy of the node are used here, so close() can start this
  // and the browser state can be gone before the answer comes.
  try {
    Json payload = Json::object();
    payload["node"] = node;
    auto t = link->sendRequest("nomadnet_cancel", std::move(payload));
    co_await std::move(t);
  } catch (const std::exception&) {
  }
}

} // namespace

bool NomadPageEntry::laidOut() const {
  // History and snapshot_ share entries by pointer, so a page parsed for one is already worked out
  // for the other.
  if (!laidOut_) {
    MicronParser parser;
    laidOut_ = parser.parse(micron())->laidOut;
  }
  return *laidOut_;
}

NomadBrowserState::NomadBrowserState(WebSocketService& link, Clock& clock, Preferences& prefs, NomadAddress address,
                                     std::optional<std::string> bookmarkKey, NomadBrowserHooks hooks)
    : link_(link), clock_(clock), prefs_(prefs), initial_(std::move(address)), bookmarkKey_(std::move(bookmarkKey)),
      hooks_(std::move(hooks)) {}

NomadBrowserState::~NomadBrowserState() { close(); }

void NomadBrowserState::setAddressField(std::string text) {
  addressField_ = std::move(text);
  // Counted even when the text is the same as before, because the user may have typed over it in
  // the view.
  ++addressSets_;
}

void NomadBrowserState::changed() {
  if (!closed_ && hooks_.changed) hooks_.changed();
}

void NomadBrowserState::start() {
  setAddressField(initial_.text());
  // Subscribed before the first load starts, so that load's status events are not missed.
  events_ = link_.eventStream().listen([this](const Json& e) { onEvent(e); });
  spawn(navigate(initial_), "open page");
}

void NomadBrowserState::close() {
  // A second call does nothing, which lets the destructor call this after an explicit close.
  if (closed_) return;
  closed_ = true;
  // Makes current() false for a load still waiting, so its late reply is dropped.
  ++loadGen_;
  if (loadNode_) spawn(fireCancel(&link_, *loadNode_), "cancel page");
  events_.cancel();
  ticker_.cancel();
  life_.kill();
}

// Null while nothing has been shown, when index_ is -1, and again after toggleIdentify() empties
// the history.
NomadEntryPtr NomadBrowserState::shown() const {
  if (index_ < 0 || index_ >= static_cast<int>(history_.size())) return nullptr;
  return history_[static_cast<std::size_t>(index_)];
}

// The page on screen decides, even while another node is loading. The address of the latest load
// counts only when there is no page.
std::string NomadBrowserState::node() const {
  if (auto e = shown()) {
    if (auto n = nomadText(e->map(), "node")) return *n;
  }
  if (currentAddress_) return currentAddress_->node();
  return initial_.node();
}

// ---------------------------------------------------------------- loading

Task<Json> NomadBrowserState::send(std::string action, Json payload, std::int64_t gen) {
  WeakLife life = life_.weak();
  // Marks which load has a request under way; onEvent() listens only while this equals loadGen_.
  requestGen_ = gen;
  std::exception_ptr failure;
  Json reply;
  try {
    auto t = link_.sendRequest(std::move(action), std::move(payload));
    reply = co_await std::move(t);
  } catch (...) {
    // Held back rather than passed straight on, so that the mark below is cleared after a failure
    // too.
    failure = std::current_exception();
  }
  // Clears only its own mark. If load 1 is cancelled (generation 2) and load 3 has already sent
  // its request, the late end of load 1 finds 3 here and leaves it, and load 3 keeps its events.
  if (life.alive() && requestGen_ == gen) requestGen_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

// Ends a running load, takes a new generation, sends the request, perhaps asks about identifying
// and sends again, then stores the page or hands over the file. Failures of any of these steps
// meet in one tail that restores the earlier page and sets the error text.
Task<void> NomadBrowserState::navigate(NomadAddress address, std::optional<MicronFormData> fields, bool refresh) {
  WeakLife life = life_.weak();
  if (closed_) co_return;
  // A cancel still under way is waited for as well: when doCancel() finishes it clears loading_
  // and loadNode_, which would wipe out a load begun in the meantime.
  if (loading_ || cancellation_) {
    auto c = cancel();
    co_await std::move(c);
    if (!life.alive() || closed_) co_return;
  }
  const std::int64_t gen = ++loadGen_;
  loading_ = true;
  errorText_.reset();
  errorDetail_.reset();
  progress_.reset();
  currentAddress_ = address;
  currentFields_ = fields;
  // onEvent() matches events against this node and path, and close(), doCancel() and keepWaiting()
  // name this node to the back end.
  loadNode_ = address.node();
  loadPath_ = address.path();
  snapshot_.reset();
  startTicker();
  changed();

  const std::string action = address.isFile() ? "nomadnet_download_file" : "nomadnet_open_page";
  Json payload = Json::object();
  payload["node"] = address.node();
  payload["path"] = address.path();
  payload["refresh"] = refresh;
  if (fields) payload["fields"] = fieldsJson(*fields);

  std::optional<std::string> failure;
  bool timedOut = false;
  try {
    auto first = send(action, payload, gen);
    Json reply = co_await std::move(first);
    // Another load, a cancel or close() took over during the wait; the state now belongs to that
    // one, so not even loading_ is reset here.
    if (!current(life, gen)) co_return;
    // The clock stops while the user may be reading the identify question; loading_ stays true
    // until the end.
    stopTicker();
    changed();
    if (isErrorReply(reply)) dropSavedCopy();
    if (auto consent = reply.find("identify_consent"); consent != reply.end() && consent->is_boolean()) {
      identifyConsent_[address.node()] = consent->get<bool>();
    }
    // A yes repeats the same request, now with the permission saved. After a no or a dismissed
    // question the first reply is used as it came. If saving the permission fails, identify()
    // throws and the load ends as a failure.
    if (json::isTrue(reply, "identify_required")) {
      auto asking = identify(address.node());
      const bool yes = co_await std::move(asking);
      if (yes) {
        if (!current(life, gen)) co_return;
        startTicker();
        changed();
        // Sent under the same generation, so status events are accepted again; startTicker() has
        // put the elapsed time back to zero.
        auto second = send(action, payload, gen);
        reply = co_await std::move(second);
        if (!current(life, gen)) co_return;
        stopTicker();
        changed();
      }
    }
    // Needed for the path without a yes, which has waited on the question and not been checked
    // since.
    if (!current(life, gen)) co_return;
    // Thrown so that a refusal by the back end takes the same way out as a failed request; the
    // text becomes errorText_.
    if (isErrorReply(reply)) throw std::runtime_error(nomadLoadError(nomadText(reply, "error").value_or(""), address));
    // A file leaves the history and the address field alone. What the hook throws is shown as this
    // load's error.
    if (address.isFile()) {
      if (hooks_.download) {
        auto dl = hooks_.download(reply);
        co_await std::move(dl);
      }
    } else {
      auto entry = std::make_shared<const NomadPageEntry>(std::move(reply));
      // Replaces instead of adding when this page is already on screen. With history A, B and a
      // saved copy of C shown, the list is A, B, C at index 2; the live C takes slot 2, so Back
      // still leads to B and C is not listed twice.
      if ((refresh || snapshot_) && showing(address)) {
        history_[static_cast<std::size_t>(index_)] = entry;
      } else {
        push(entry);
      }
      snapshot_.reset();
      // Must come before bookmarkState(), which looks up the text of the address field.
      setAddressField(address.text());
      changed();
      bookmarkState();
    }
  } catch (const TimeoutError&) {
    timedOut = true;
    failure = "This took too long and was stopped.";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Failures get here without a check of their own, so a load that was replaced is stopped before
  // it can show an error.
  if (!current(life, gen)) co_return;
  if (failure) {
    // No reply came, so the back end is told to give up as well; nobody waits for the answer.
    if (timedOut) spawn(fireCancel(&link_, address.node()), "cancel page");
    dropSavedCopy();
    errorText_ = *failure;
    errorDetail_ = address.text();
    // With a page still on screen the field goes back to that page's address, and errorDetail_
    // keeps the one that failed. With none the failed address stays in the field, so reload()
    // tries it again.
    if (auto e = shown()) {
      setAddressField(e->node() + ":" + e->path());
    } else {
      setAddressField(address.text());
    }
  }
  loading_ = false;
  loadNode_.reset();
  loadPath_.reset();
  snapshot_.reset();
  stopTicker();
  changed();
}

Task<void> NomadBrowserState::cancel() {
  // Callers that arrive during a cancel join it instead of sending a second one.
  if (!cancellation_) cancellation_ = startShared(doCancel());
  // Copied because doCancel() empties cancellation_ while callers may still be waiting on it.
  Completer<void> c = *cancellation_;
  auto waiting = awaitCompleter(c);
  co_await std::move(waiting);
}

Task<void> NomadBrowserState::doCancel() {
  WeakLife life = life_.weak();
  // Raised before the wait, so the old load is cut off at once, however long the back end takes.
  ++loadGen_;
  // A saved copy shown during the load stays: the user chose to stop waiting.
  snapshot_.reset();
  if (loadNode_) {
    try {
      Json payload = Json::object();
      payload["node"] = *loadNode_;
      // The request names a node and no particular load, so navigate() waits for this to end
      // before it sends anything new. A failure is ignored, and the load is over on this side
      // either way.
      auto t = link_.sendRequest("nomadnet_cancel", std::move(payload));
      co_await std::move(t);
    } catch (const std::exception&) {
    }
  }
  if (!life.alive()) co_return;
  cancellation_.reset();
  if (closed_) co_return;
  loading_ = false;
  progress_.reset();
  loadNode_.reset();
  loadPath_.reset();
  stopTicker();
  changed();
}

void NomadBrowserState::reload() {
  // No current node is passed, so a field holding only ":/page/x.mu" does nothing.
  auto address = NomadAddress::parse(addressField_);
  if (!address) return;
  // Form fields are not sent again: reloading the result of a form asks for the plain path.
  spawn(navigate(*address, std::nullopt, true), "reload page");
}

void NomadBrowserState::backForward(int step) {
  const int target = index_ + step;
  // Refused during a load, because the reply and a restored snapshot both rely on index_ staying
  // where the load left it.
  if (loading_ || target < 0 || target >= static_cast<int>(history_.size())) return;
  index_ = target;
  errorText_.reset();
  auto e = shown();
  setAddressField(e->node() + ":" + e->path());
  changed();
  bookmarkState();
}

// Opening a page after going Back drops the entries ahead: with four entries and index 1, two are
// kept, the new one becomes the third and index_ is 2. At the limit the oldest goes, so index_ is
// worked out last.
void NomadBrowserState::push(NomadEntryPtr entry) {
  if (index_ + 1 < static_cast<int>(history_.size())) history_.resize(static_cast<std::size_t>(index_ + 1));
  history_.push_back(std::move(entry));
  if (history_.size() > kNomadHistoryLimit) history_.erase(history_.begin());
  index_ = static_cast<int>(history_.size()) - 1;
}

// Compares the node and path named in the reply itself, so a reply that names another path counts
// as another page.
bool NomadBrowserState::showing(const NomadAddress& address) const {
  auto e = shown();
  return e && e->node() == address.node() && e->path() == address.path();
}

// Puts back the whole list and index, which also returns forward entries that push() cut off for
// the saved copy. The address field is left to the caller.
void NomadBrowserState::dropSavedCopy() {
  if (!snapshot_) return;
  history_ = std::move(snapshot_->first);
  index_ = snapshot_->second;
  snapshot_.reset();
  changed();
}

// ---------------------------------------------------------------- events

void NomadBrowserState::onEvent(const Json& event) {
  // Accepts events only between sending a request and its reply, and only for the latest load;
  // after a cancel the numbers differ.
  if (closed_ || !requestGen_ || *requestGen_ != loadGen_) return;
  if (!loadNode_ || !loadPath_) return;
  // An event without a node or path fails this comparison too and is ignored.
  if (nomadText(event, "node") != *loadNode_ || nomadText(event, "path") != *loadPath_) return;
  const auto name = nomadText(event, "event");
  if (name == "nomadnet_status") {
    // An event without a phase or progress clears the old value, but one without "answer_in"
    // leaves the deadline as it was.
    phase_ = nomadText(event, "phase");
    progress_ = nomadNumber(event, "progress");
    if (auto in = nomadNumber(event, "answer_in")) setAnswerIn(*in);
    changed();
  } else if (name == "nomadnet_saved_page") {
    showSavedCopy(event);
  }
}

void NomadBrowserState::showSavedCopy(const Json& event) {
  // An existing snapshot_ means a copy is already shown for this load; a second would overwrite
  // the history to go back to.
  if (!currentAddress_ || currentAddress_->isFile() || snapshot_) return;
  // Taken before the history changes, so that dropSavedCopy() can undo the step if the live page
  // fails.
  snapshot_ = std::make_pair(history_, index_);
  auto entry = std::make_shared<const NomadPageEntry>(event);
  if (showing(*currentAddress_)) {
    history_[static_cast<std::size_t>(index_)] = entry;
  } else {
    push(entry);
  }
  setAddressField(currentAddress_->text());
  changed();
  bookmarkState();
}

// ---------------------------------------------------------------- ticker and deadline

void NomadBrowserState::startTicker() {
  ticker_.cancel();
  // Monotonic time, so changing the system clock does not disturb the elapsed time or the
  // deadline.
  tickerStart_ = clock_.monotonicMs();
  phase_.reset();
  answerDeadline_.reset();
  // Nothing is counted here: each second the view is told to redraw and elapsed() and answerLeft()
  // work out fresh values.
  ticker_ = Timer::periodic(1000, [this] { changed(); }, clock_);
}

void NomadBrowserState::stopTicker() {
  ticker_.cancel();
  phase_.reset();
  answerDeadline_.reset();
}

// Turns "seconds from now" into a fixed point in time: 12.5 becomes now plus 12500 ms. A negative
// number is allowed and gives a deadline already past.
void NomadBrowserState::setAnswerIn(double seconds) {
  seconds = std::clamp(seconds, -kMaxAnswerIn, kMaxAnswerIn);
  answerDeadline_ = clock_.monotonicMs() + static_cast<std::int64_t>(std::llround(seconds * 1000));
}

// Known only in the "waiting" phase. With the deadline at 70000 and the clock at 67500 it is 2.5;
// it turns negative once the deadline has passed.
std::optional<double> NomadBrowserState::answerLeft() const {
  if (phase_ != "waiting" || !answerDeadline_) return std::nullopt;
  return static_cast<double>(*answerDeadline_ - clock_.monotonicMs()) / 1000.0;
}

std::int64_t NomadBrowserState::elapsed() const {
  if (!tickerStart_) return 0;
  // Whole seconds, rounded down: 2999 ms gives 2.
  return std::max<std::int64_t>(0, (clock_.monotonicMs() - *tickerStart_) / 1000);
}

std::optional<double> NomadBrowserState::progress() const {
  if (!progress_) return std::nullopt;
  return std::clamp(*progress_, 0.0, 1.0);
}

std::string NomadBrowserState::statusLine() const { return nomadLoadStatus(phase_, progress(), elapsed()); }

bool NomadBrowserState::noAnswerYet() const {
  auto left = answerLeft();
  // Also true after the deadline, when the remaining time is negative.
  return left && *left <= 10;
}

std::string NomadBrowserState::noAnswerDetail() const {
  // Tested first, since a form can be sent to a page or a file path and its wait has its own
  // explanation.
  if (currentFields_) return "The node may still be working on your form.";
  if (currentAddress_ && currentAddress_->isFile()) return "The file may not exist, or the node is still preparing it.";
  return "The page may not exist, or the node is still building it.";
}

std::string NomadBrowserState::savedTitle() const {
  auto e = shown();
  if (!e) return "";
  // The age is measured with the wall clock, unlike the load's own timing.
  return "Saved " + savedPageAge(e->map(), clock_.wallMs()) + savedPageNote(e->map());
}

std::string NomadBrowserState::savedDetail() const {
  return loading_ && snapshot_ ? "Checking for a newer version\u2026" : "Reload to check for changes.";
}

// Asks the back end for more time and moves the deadline to what it answers. It does nothing
// without a load or while an earlier request is unanswered.
Task<void> NomadBrowserState::keepWaiting(std::optional<std::int64_t> seconds) {
  WeakLife life = life_.weak();
  const std::int64_t gen = loadGen_;
  if (!loadNode_ || keepWaitingBusy_) co_return;
  keepWaitingBusy_ = true;
  changed();
  Json payload = Json::object();
  payload["node"] = *loadNode_;
  if (seconds) payload["seconds"] = *seconds;
  std::optional<double> answerIn;
  try {
    auto t = link_.sendRequest("nomadnet_keep_waiting", std::move(payload));
    Json reply = co_await std::move(t);
    answerIn = nomadNumber(reply, "answer_in");
  } catch (const std::exception&) {
  }
  if (!life.alive() || closed_) co_return;
  // An answer meant for an earlier load must not move the deadline of the present one. The busy
  // flag below is cleared regardless, or the request could not be made again.
  if (loadGen_ == gen && answerIn) setAnswerIn(*answerIn);
  keepWaitingBusy_ = false;
  changed();
}

void NomadBrowserState::resumed() {
  // A stopped ticker means no request is being waited for.
  if (closed_ || !ticker_.active()) return;
  changed();
  auto left = answerLeft();
  // Time spent in the background may have used up the wait, so with less than 10 seconds left, or
  // none, 10 are requested.
  if (left && *left < 10) spawn(keepWaiting(10), "keep waiting");
}

// ---------------------------------------------------------------- links and options

Task<void> NomadBrowserState::link(std::string url, std::optional<MicronFormData> fields, bool typed) {
  WeakLife life = life_.weak();
  if (closed_) co_return;
  // node() supplies the node for links that carry no hash of their own.
  NomadLink l = classifyNomadLink(url, typed, node());
  switch (l.kind) {
  case NomadLink::Kind::chat: {
    auto own = hooks_.ownDestination ? hooks_.ownDestination() : std::nullopt;
    // The own address is lowercased before the comparison, so its letter case does not hide a
    // match.
    if (own && lowerCase(*own) == l.hash) {
      errorText_ = "That link is your own address.";
      errorDetail_.reset();
      changed();
    } else if (hooks_.openChatLink) {
      hooks_.openChatLink(l.hash);
    }
    co_return;
  }
  case NomadLink::Kind::contact:
    if (hooks_.openContactLink) hooks_.openContactLink(l.hash);
    co_return;
  case NomadLink::Kind::map:
    if (hooks_.openMapLink) hooks_.openMapLink(l.latitude, l.longitude);
    co_return;
  case NomadLink::Kind::web:
    if (hooks_.openWebLink) hooks_.openWebLink(l.link, l.scheme);
    co_return;
  case NomadLink::Kind::unsupported:
    errorText_ = l.error;
    errorDetail_.reset();
    changed();
    co_return;
  case NomadLink::Kind::address:
    break;
  }
  // Form input for a node other than the one on screen needs a yes first. Without a confirmForm
  // hook nothing is sent.
  if (fields && l.address->node() != node()) {
    bool send = false;
    if (hooks_.confirmForm) {
      auto asking = hooks_.confirmForm(l.address->node());
      send = co_await std::move(asking);
    }
    if (!send || !life.alive() || closed_) co_return;
  }
  auto going = navigate(*l.address, std::move(fields), false);
  co_await std::move(going);
}

// Asks the user and saves the answer at the back end; true only for a yes that was saved. A no is
// saved as well, while a dismissed question sends nothing. A failed save throws, and both callers
// catch it.
Task<bool> NomadBrowserState::identify(std::string node) {
  WeakLife life = life_.weak();
  std::optional<bool> answer;
  if (hooks_.askIdentify) {
    auto asking = hooks_.askIdentify(node);
    answer = co_await std::move(asking);
  }
  if (!answer || !life.alive() || closed_) co_return false;
  Json payload = Json::object();
  payload["node"] = node;
  payload["allow"] = *answer;
  auto t = link_.sendRequest("nomadnet_set_identify", std::move(payload));
  Json reply = co_await std::move(t);
  if (isErrorReply(reply)) throw std::runtime_error("Could not save node permission");
  // Recorded only after the back end accepted it, so identified() does not run ahead of the saved
  // permission.
  if (life.alive() && !closed_) identifyConsent_[node] = *answer;
  co_return *answer;
}

bool NomadBrowserState::identified() const {
  const std::string n = node();
  // An answer recorded here outranks the flag in the shown page, which dates from when that page
  // was fetched.
  if (auto it = identifyConsent_.find(n); it != identifyConsent_.end()) return it->second;
  auto e = shown();
  return e && json::isTrue(e->map(), "identify_consent");
}

Task<void> NomadBrowserState::toggleIdentify() {
  WeakLife life = life_.weak();
  const std::string n = node();
  bool failed = false;
  // Turning it off needs no question; turning it on goes through identify(), where a dismissed
  // question changes nothing and is no error.
  if (identified()) {
    try {
      Json payload = Json::object();
      payload["node"] = n;
      payload["allow"] = false;
      auto t = link_.sendRequest("nomadnet_set_identify", std::move(payload));
      Json reply = co_await std::move(t);
      failed = isErrorReply(reply);
    } catch (const std::exception&) {
      failed = true;
    }
    if (!life.alive() || closed_) co_return;
    if (!failed) {
      identifyConsent_[n] = false;
      auto e = shown();
      // Read before the history is emptied. With no page left, node() and reportPath() fall back
      // to the address set below.
      std::string path = e ? nomadText(e->map(), "path").value_or("/page/index.mu") : "/page/index.mu";
      // Nothing fetched while identified stays on screen.
      currentAddress_ = NomadAddress(n, path);
      history_.clear();
      index_ = -1;
      changed();
      co_return;
    }
  } else {
    try {
      auto asking = identify(n);
      co_await std::move(asking);
    } catch (const std::exception&) {
      failed = true;
    }
    if (!life.alive() || closed_) co_return;
  }
  if (failed) {
    errorText_ = "Could not change node permission.";
    errorDetail_.reset();
  }
  changed();
}

bool NomadBrowserState::effectiveLayout() const {
  auto e = shown();
  if (!e) return false;
  // The user's choice for the node comes before what the page itself suggests.
  if (auto choice = layoutFor(e->node())) return *choice;
  return e->laidOut();
}

void NomadBrowserState::toggleLayout() {
  auto e = shown();
  if (!e) return;
  layouts_ = withNomadLayout(layouts_, e->node(), !effectiveLayout(), e->laidOut());
  changed();
  // Written at once because bookmarkState() reads the layouts back from the preferences. Without a
  // key the choice lasts only as long as this object.
  if (bookmarkKey_) prefs_.setStringList(*bookmarkKey_ + "_layout", writeNomadLayouts(layouts_));
}

Task<std::optional<std::string>> NomadBrowserState::nodeName(std::string node) {
  try {
    auto t = link_.sendRequest("nomadnet_list_nodes");
    Json reply = co_await std::move(t);
    auto it = reply.find("nodes");
    if (it == reply.end() || !it->is_array()) co_return std::nullopt;
    for (const Json& n : *it) {
      // The first row for the node decides; if it has no name the result is nothing, the same as
      // for a failed request.
      if (nomadText(n, "node") != node) continue;
      auto name = nomadText(n, "name");
      if (name && !name->empty()) co_return boundRemoteName(*name);
      co_return std::nullopt;
    }
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

Task<bool> NomadBrowserState::block() {
  WeakLife life = life_.weak();
  const std::string n = node();
  // Starts out empty so that a failed request falls into the same error branch as a refusal.
  Json reply = Json::object();
  try {
    Json payload = Json::object();
    payload["node"] = n;
    payload["blocked"] = true;
    auto t = link_.sendRequest("nomadnet_block_node", std::move(payload));
    reply = co_await std::move(t);
  } catch (const std::exception&) {
  }
  if (!life.alive() || closed_) co_return false;
  if (nomadText(reply, "event") != "nomadnet_node_blocked") {
    errorText_ = "Couldn't block this node. Try again.";
    errorDetail_.reset();
    changed();
    co_return false;
  }
  if (bookmarkKey_) {
    // Read after the reply rather than before the request, so bookmarks changed during the wait
    // are kept.
    auto list = prefs_.getStringList(*bookmarkKey_).value_or(std::vector<std::string>{});
    prefs_.setStringList(*bookmarkKey_, dropNodeBookmarks(std::move(list), n));
  }
  co_return true;
}

Task<NomadMessageTrust> NomadBrowserState::messageTrust(std::string hash) {
  // Starts without a decision and stays so when the request fails, which nomadMessageText() words
  // as "couldn't check".
  NomadMessageTrust out;
  try {
    Json payload = Json::object();
    payload["destination_hash"] = hash;
    auto t = link_.sendRequest("message_trust", std::move(payload));
    Json reply = co_await std::move(t);
    if (nomadText(reply, "event") == "message_trust") {
      out.decision = nomadText(reply, "decision");
      out.blocked = json::isTrue(reply, "blocked");
    }
  } catch (const std::exception&) {
  }
  co_return out;
}

std::string NomadBrowserState::reportPath() const {
  // Same order as node(), so the two describe the same page.
  if (auto e = shown()) {
    if (auto p = nomadText(e->map(), "path")) return *p;
  }
  if (currentAddress_) return currentAddress_->path();
  return initial_.path();
}

// ---------------------------------------------------------------- bookmarks

void NomadBrowserState::bookmark() {
  auto e = shown();
  if (!bookmarkKey_ || !e || closed_) return;
  auto list = prefs_.getStringList(*bookmarkKey_).value_or(std::vector<std::string>{});
  // Uses the address of the page shown, not the field, which may hold half-typed text. An address
  // already in the list is taken out.
  prefs_.setStringList(*bookmarkKey_, toggleBookmark(std::move(list), e->node() + ":" + e->path()));
  bookmarkState();
}

void NomadBrowserState::setBookmarkKey(std::optional<std::string> key) {
  if (key == bookmarkKey_) return;
  bookmarkKey_ = std::move(key);
  // The flag and the layouts belong to the old key, so both are read again.
  bookmarkState();
}

void NomadBrowserState::bookmarkState() {
  if (closed_) return;
  if (!bookmarkKey_) {
    bookmarked_ = false;
    changed();
    return;
  }
  auto list = prefs_.getStringList(*bookmarkKey_).value_or(std::vector<std::string>{});
  // An exact match with the address field, so callers set the field first.
  bookmarked_ = std::find(list.begin(), list.end(), addressField_) != list.end();
  layouts_ = readNomadLayouts(prefs_.getStringList(*bookmarkKey_ + "_layout").value_or(std::vector<std::string>{}));
  changed();
}

NomadMessageText nomadMessageText(const NomadMessageTrust& trust, const std::string& name) {
  // Only "deliver" lets the text use the name; in all other cases the name is left out and the
  // address is called unknown.
  const bool trusted = trust.decision == "deliver";
  std::string first = trusted ? "This link on a NomadNet page is the address of " + name + ", who you already trust."
                              : "This link is on a NomadNet page, so Quarn can't tell who the address belongs to.";
  std::string outcome;
  const std::string d = trust.decision.value_or("");
  if (d == "deliver") outcome = "Their replies come straight to your chats.";
  else if (d == "quarantine") outcome = "Their replies wait in Message requests until you accept them.";
  else if (d == "drop" && trust.blocked) outcome = "You blocked this address, so their replies won't reach you.";
  else if (d == "drop") outcome = "Strict mode is on, so their replies won't reach you unless you add them as a contact.";
  else
    outcome = "Quarn couldn't check just now whether their replies will come straight in, wait in Message requests, "
              "or be dropped.";
  return {trusted ? "Message " + name + "?" : "Message this address?",
          first + " Nothing is sent until you write a message. " + outcome};
}

} // namespace quarn
