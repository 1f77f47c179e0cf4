// The soak's scripted back end (bench/soak/soak.sh): the stand-in's seeded
// mesh, answering everything the client asks as it does for a person
// trying the app, with a flood of pushed events on top: direct
// messages from a hundred thousand senders, group messages in groups with
// long names full of markup, delivery and recipient updates, reactions to
// messages the client has fetched, five thousand announcing peers, member
// changes, message requests and mesh health, mixed at random at a fixed
// rate. Every request the client sends is counted; the counts go to the
// report file every ten seconds and in total at the end.
//
// The answers about the flood's senders and groups stay the same size
// however long the run: the latest 200 senders in the conversation list,
// 50 messages a thread, the 5,000 announced peers. Whatever grows in the
// client grows there, not in what it is sent.
//
//   quarn_bench_soak_backend --home DIR [--port N] [--rate EVENTS_PER_S]
//                            [--seconds S] [--report FILE]
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>

#include <glib-unix.h>
#include <glib.h>

#include "standin/handlers.hpp"
#include "standin/standin_server.hpp"

namespace quarn::soak {
namespace {

// A direct message picks one of these indexes at random, so at the default rate (2,000 events a
// second, a quarter of them direct messages) about 500 senders are drawn each second.
constexpr std::size_t kSenders = 100'000;
// Keep this a multiple of 5: the presence events pick from kAnnounced / 5 contacts, and peerRow
// marks every fifth index as a contact.
constexpr std::size_t kAnnounced = 5'000;
constexpr std::size_t kGroups = 20;
constexpr std::size_t kThreadMessages = 50;
constexpr std::size_t kListedSenders = 200;
// Room for 40 full fetches of 50 messages; older ids make way for newer ones.
constexpr std::size_t kReactionTargets = 2'000;
// Sets how finely the flood is spread, not how much is sent, because onTick works from elapsed
// time. The timer interval is 1000 / 100 = 10 ms by integer division.
constexpr int kTicksPerSecond = 100;

// With the four-character prefixes used here the result is 32 hex digits: senderHash(26) is
// "50a4", then 26 zeros, then "1a". The same index gives the same hash, so answers and events
// agree about a peer without a table of them.
std::string hexHash(const char* prefix, std::uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%028" PRIx64, prefix, n);
  return buf;
}

std::string senderHash(std::uint64_t i) { return hexHash("50a4", i); }
std::string announcedHash(std::uint64_t i) { return hexHash("a770", i); }
std::string groupId(std::uint64_t i) { return "soak-group-" + std::to_string(i); }
bool isSoakPeer(const std::string& hash) { return hash.rfind("50a4", 0) == 0 || hash.rfind("a770", 0) == 0; }

// The current UTC time shifted by offsetMs; a negative offset lies in the past. GLib adds
// microseconds, hence the factor of 1000.
std::string isoNow(std::int64_t offsetMs = 0) {
  GDateTime* t = g_date_time_new_now_utc();
  GDateTime* at = g_date_time_add(t, offsetMs * 1000);
  gchar* text = g_date_time_format_iso8601(at);
  std::string out = text;
  g_free(text);
  g_date_time_unref(at);
  g_date_time_unref(t);
  return out;
}

// Names a hostile or careless device might announce: markup that must stay
// text, a direction override, and length.
std::string longName(std::uint64_t i, std::size_t repeats) {
  std::string name = "\u202Eevil.exe\u202C <b>Ridge</b> & <i>crew</i> #" + std::to_string(i) + " ";
  // Each repeat ends in a zero-width space, a place where a line may break although nothing is
  // seen there.
  for (std::size_t r = 0; r < repeats; ++r) name += "<span foreground='red'>long&amp;loud</span> \u200B";
  return name;
}

// The constructor installs the request counter and the scripted answers, start() begins the
// pushing, and writeSummary() reports once the loop has ended. What pushOne records (listed
// senders, announced peers) is what later answers are built from, and what get_messages hands out
// is what later reactions and status updates aim at.
class Flood {
public:
  Flood(standin::StandinServer& server, int rate, std::string report)
      : server_(server), rate_(rate), report_(std::move(report)) {
    // The report's times run from here, not from start(), so they include the wait for the client
    // to sign in.
    started_ = g_get_monotonic_time();
    // This hook and the answers from script() hold a pointer to this object, so it has to live for
    // as long as the server may call them; main stops the server first.
    server_.onRequest = [this](const standin::StandinRequest& r) { count(r.action); };
    // Installed before the flood starts, so the client's first fetches already get the scripted
    // answers.
    script();
  }

  void start() {
    // Taken afresh here; left at 0, the first tick would see a huge gap and push a whole second's
    // worth of events at once.
    lastTick_ = g_get_monotonic_time();
    g_timeout_add(1000 / kTicksPerSecond, &Flood::onTick, this);
    g_timeout_add_seconds(10, &Flood::onReport, this);
  }

  // Appends the totals for the whole run, so the periodic lines written before it stay in the
  // file.
  void writeSummary() {
    FILE* f = std::fopen(report_.c_str(), "a");
    if (!f) return;
    const double seconds = static_cast<double>(g_get_monotonic_time() - started_) / 1e6;
    std::uint64_t total = 0;
    for (const auto& [action, n] : totals_) total += n;
    std::fprintf(f, "\nsummary: %.0f s, %" PRIu64 " events pushed, %" PRIu64 " requests (%.1f a second, at most %" PRIu64
                    " in one second)\n",
                 seconds, events_, total, seconds > 0 ? static_cast<double>(total) / seconds : 0.0, busiestSecond_);
    // Turns the map round to sort by count, largest first. A multimap is needed because two
    // actions may have the same count.
    std::multimap<std::uint64_t, std::string, std::greater<>> byCount;
    for (const auto& [action, n] : totals_) byCount.emplace(n, action);
    for (const auto& [n, action] : byCount) std::fprintf(f, "  %-28s %10" PRIu64 "\n", action.c_str(), n);
    std::fclose(f);
  }

private:
  // ---------------------------------------------------------------- counting

  void count(const std::string& action) {
    // Two tallies of the same request: totals_ runs to the end for the summary, while window_ is
    // emptied after each periodic line.
    ++totals_[action];
    ++window_[action];
    // Whole seconds since the start, not a sliding window. Requests at 0.2 s, 0.9 s and 1.1 s
    // count as two in second 0 and one in second 1, so the busiest second is 2.
    const std::int64_t second = (g_get_monotonic_time() - started_) / 1'000'000;
    if (second != currentSecond_) {
      currentSecond_ = second;
      thisSecond_ = 0;
    }
    if (++thisSecond_ > busiestSecond_) busiestSecond_ = thisSecond_;
  }

  // Writes one line on the requests since the last line, naming the four most frequent actions.
  // The event count in it is the running total.
  static gboolean onReport(gpointer data) {
    auto* self = static_cast<Flood*>(data);
    FILE* f = std::fopen(self->report_.c_str(), "a");
    if (!f) return G_SOURCE_CONTINUE;
    std::uint64_t total = 0;
    for (const auto& [action, n] : self->window_) total += n;
    std::fprintf(f, "t=%4" PRId64 "s events=%9" PRIu64 " requests/10s=%7" PRIu64, (g_get_monotonic_time() - self->started_) / 1'000'000,
                 self->events_, total);
    std::multimap<std::uint64_t, std::string, std::greater<>> byCount;
    for (const auto& [action, n] : self->window_) byCount.emplace(n, action);
    int shown = 0;
    for (const auto& [n, action] : byCount) {
      if (++shown > 4) break;
      std::fprintf(f, " %s=%" PRIu64, action.c_str(), n);
    }
    std::fprintf(f, "\n");
    std::fclose(f);
    // Emptied after the line is written, so the next one starts counting from zero.
    self->window_.clear();
    return G_SOURCE_CONTINUE;
  }

  // ---------------------------------------------------------------- answers

  void script() {
    wrap("get_messages", [this](const Json& frame, Json reply) {
      const std::string peer = frame.value("peer", std::string());
      if (!isSoakPeer(peer)) return reply;
      Json messages = Json::array();
      // Older pages: the flood's threads have no history beyond one page.
      if (!frame.contains("before")) {
        const std::int64_t limit = frame.value("limit", std::int64_t{50});
        // A negative limit is raised to 0 before the cast, as it would otherwise become a huge
        // unsigned number. A limit of 20 gives 20 messages, one of 500 gives 50.
        const std::size_t n = std::min<std::size_t>(kThreadMessages, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
        for (std::size_t k = 0; k < n; ++k) {
          Json m = Json::object();
          m["message_id"] = peer.substr(0, 12) + "-" + std::to_string(k);
          m["peer_hash"] = peer;
          m["direction"] = k % 3 == 0 ? "sent" : "received";
          m["content"] = "Message " + std::to_string(k) + " of the soak, with <b>markup</b> & an ampersand";
          // Oldest first, a minute apart: k = 0 is 50 minutes old and k = 49 one minute. The
          // product is unsigned, so it is cast before it is negated; negating it first would wrap
          // round.
          m["timestamp"] = isoNow(-static_cast<std::int64_t>((kThreadMessages - k) * 60'000));
          m["status"] = "delivered";
          m["delivery_mode"] = "standard";
          m["retry_count"] = 0;
          m["lxmf_hash"] = peer.substr(0, 16) + std::to_string(k);
          messages.push_back(std::move(m));
          // Makes room before adding, so the list stays at 2,000 ids at most, made up of the
          // latest ones handed out.
          if (targets_.size() >= kReactionTargets) targets_.pop_front();
          targets_.push_back(peer.substr(0, 12) + "-" + std::to_string(k));
        }
      }
      reply = Json::object();
      reply["event"] = "messages";
      reply["messages"] = std::move(messages);
      return reply;
    });
    wrap("get_conversations", [this](const Json&, Json reply) {
      Json& list = reply["conversations"];
      if (!list.is_array()) list = Json::array();
      for (const std::string& peer : listed_) {
        Json c = Json::object();
        c["peer_hash"] = peer;
        // Tests the character code of the last hex digit, not its value: '0', '4', '8' and 'd'
        // (48, 52, 56 and 100) divide by 4, so a quarter of the possible endings get a long name,
        // with that code as its number.
        if (peer.back() % 4 == 0) c["display_name"] = longName(peer.back(), 20);
        c["last_message"] = "Hello from the soak <i>again</i>";
        c["timestamp"] = isoNow();
        c["direction"] = "received";
        c["status"] = "delivered";
        c["unread_count"] = 1;
        list.push_back(std::move(c));
      }
      return reply;
    });
    wrap("get_peers", [this](const Json&, Json reply) {
      Json& list = reply["peers"];
      if (!list.is_array()) list = Json::array();
      // Lists the peers announced so far and no others, so a fetch agrees with the peer_discovered
      // events. The counter keeps rising past 5,000, hence the cap.
      for (std::size_t i = 0; i < std::min(announcedSoFar_, kAnnounced); ++i) list.push_back(peerRow(i));
      return reply;
    });
    wrap("list_groups", [](const Json&, Json reply) {
      Json& list = reply["groups"];
      if (!list.is_array()) list = Json::array();
      for (std::size_t i = 0; i < kGroups; ++i) {
        Json g = Json::object();
        g["group_id"] = groupId(i);
        g["name"] = longName(i, 60);
        g["owner_dest_hash"] = announcedHash(i);
        g["member_count"] = 8;
        // Group 0 was updated just now and group 19 nineteen minutes ago, which gives the list a
        // definite order.
        g["updated_at"] = isoNow(-static_cast<std::int64_t>(i) * 60'000);
        g["is_active"] = true;
        list.push_back(std::move(g));
      }
      return reply;
    });
    wrap("get_group_members", [](const Json& frame, Json reply) {
      const std::string id = frame.value("group_id", std::string());
      if (id.rfind("soak-group-", 0) != 0) return reply;
      Json members = Json::array();
      for (std::size_t k = 0; k < 8; ++k) {
        Json m = Json::object();
        // Members are the announced peers 0, 7, 14 and so on up to 49. get_group_messages uses the
        // same step, so its authors are among these members.
        m["member_dest_hash"] = announcedHash(k * 7);
        m["display_name"] = longName(k, 10);
        m["role"] = k == 0 ? "owner" : "member";
        members.push_back(std::move(m));
      }
      reply = Json::object();
      reply["event"] = "group_members";
      reply["members"] = std::move(members);
      return reply;
    });
    wrap("get_group_messages", [](const Json& frame, Json reply) {
      const std::string id = frame.value("group_id", std::string());
      if (id.rfind("soak-group-", 0) != 0) return reply;
      Json messages = Json::array();
      for (std::size_t k = 0; k < kThreadMessages; ++k) {
        Json m = Json::object();
        m["message_id"] = id + "-" + std::to_string(k);
        // Reads as (k % 8) * 7: message 10 comes from peer 2 * 7 = 14, the third member.
        m["peer_hash"] = announcedHash(k % 8 * 7);
        m["direction"] = "received";
        m["content"] = "Group message " + std::to_string(k);
        m["timestamp"] = isoNow(-static_cast<std::int64_t>((kThreadMessages - k) * 60'000));
        m["status"] = "received";
        m["group_id"] = id;
        messages.push_back(std::move(m));
      }
      reply = Json::object();
      reply["event"] = "group_messages";
      reply["messages"] = std::move(messages);
      reply["recipients"] = Json::object();
      return reply;
    });
  }

  // The stand-in's answer, then the flood's share of it.
  void wrap(const std::string& action, std::function<Json(const Json& frame, Json reply)> add) {
    standin::StandinHandler inner = server_.handlerOf(action);
    server_.script(action, [inner, add](standin::StandinServer& s, const standin::StandinRequest& r) -> std::optional<Json> {
      Json reply = Json::object();
      if (inner) {
        auto answered = inner(s, r);
        if (answered) reply = std::move(*answered);
      }
      return add(r.frame, std::move(reply));
    });
  }

  // One row for both get_peers and peer_discovered, derived from the index. Index 1205 gives
  // "Announcer 1205", last seen 1205 % 600 = 5 seconds ago, presence 2, 0 hops, a path, and a
  // contact because 1205 divides by 5. Only the times move between calls.
  static Json peerRow(std::size_t i) {
    Json row = Json::object();
    row["destination_hash"] = announcedHash(i);
    row["identity_hash"] = hexHash("1d00", i);
    row["display_name"] = i % 10 == 0 ? longName(i, 30) : "Announcer " + std::to_string(i);
    row["last_seen"] = isoNow(-static_cast<std::int64_t>(i % 600) * 1000);
    row["last_live_seen"] = row["last_seen"];
    row["presence"] = static_cast<int>(i % 3);
    row["via_interface"] = "Default Interface";
    row["via_interface_type"] = "AutoInterface";
    row["hops"] = static_cast<int>(i % 5);
    row["has_path"] = i % 4 != 0;
    row["is_transport"] = false;
    row["is_contact"] = i % 5 == 0;
    row["contact_sources"] = Json::array({"manual"});
    row["gps_share_mode"] = "off";
    row["manually_added"] = false;
    row["contact_hidden"] = false;
    return row;
  }

  // ---------------------------------------------------------------- the flood

  std::uint64_t random() {
    // xorshift64*: the same run every time.
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    return rng_ * 2685821657736338717ULL;
  }

  static gboolean onTick(gpointer data) {
    auto* self = static_cast<Flood*>(data);
    // By the time gone, not the ticks counted: a late tick catches up (at
    // most a second's worth at once).
    const gint64 now = g_get_monotonic_time();
    const double seconds = std::min(1.0, static_cast<double>(now - self->lastTick_) / 1e6);
    self->lastTick_ = now;
    // Fractions carry over to later ticks. At 2,000 a second a 10 ms tick owes 20 events; at 30 a
    // second it owes 0.3, so the fourth tick reaches 1.2, pushes one and keeps 0.2. After a stall
    // of 3 s one second's worth is owed and the rest is dropped.
    self->owed_ += self->rate_ * seconds;
    while (self->owed_ >= 1) {
      self->owed_ -= 1;
      self->pushOne();
    }
    return G_SOURCE_CONTINUE;
  }

  void pushOne() {
    // Raised before use, so the ids built from it start at 1 and do not repeat within a run.
    ++events_;
    // The bounds below are cumulative thousandths, so a kind's share is its bound less the one
    // before: 250 is 25 % direct messages, 450 - 250 is 20 % group messages. Changing one bound
    // also changes the share of the kind after it.
    const std::uint64_t roll = random() % 1000;
    Json e = Json::object();
    if (roll < 250) {
      const std::string peer = senderHash(random() % kSenders);
      // listedSet_ mirrors listed_ to make the test for a known sender cheap, and both must change
      // together. A sender already listed keeps its place and does not move to the end.
      if (listedSet_.insert(peer).second) {
        listed_.push_back(peer);
        if (listed_.size() > kListedSenders) {
          // The set entry goes first, while the front of the queue can still be read. A sender
          // dropped here is listed afresh if drawn again.
          listedSet_.erase(listed_.front());
          listed_.pop_front();
        }
      }
      Json m = Json::object();
      m["message_id"] = "dm-" + std::to_string(events_);
      m["peer_hash"] = peer;
      m["direction"] = "received";
      m["content"] = "Hello from the soak <i>again</i> \u202Eevil.exe\u202C";
      m["timestamp"] = isoNow();
      m["status"] = "delivered";
      e["event"] = "message_received";
      e["message"] = std::move(m);
      e["sender"] = peer;
    } else if (roll < 450) {
      e["event"] = "group_message_received";
      e["group_id"] = groupId(random() % kGroups);
      e["message_id"] = "gm-" + std::to_string(events_);
      e["sender"] = announcedHash(random() % kAnnounced);
      e["content"] = "A group message with <b>markup</b> & more";
      e["timestamp"] = isoNow();
    } else if (roll < 570) {
      static constexpr std::array<const char*, 4> kStatus = {"sent", "delivered", "failed", "queued"};
      e["event"] = "message_status_update";
      // About half the updates name a message the client has fetched; the others name an id the
      // flood gives to no message, so the client also has to cope with updates it cannot place.
      // Until something is fetched they are all of the second sort.
      e["message_id"] = !targets_.empty() && random() % 2 == 0 ? targets_[random() % targets_.size()]
                                                                 : "gone-" + std::to_string(events_);
      e["status"] = kStatus[random() % kStatus.size()];
      e["retry_count"] = 1;
    } else if (roll < 690) {
      e["event"] = "group_recipient_status";
      e["message_id"] = "gs-" + std::to_string(events_);
      e["member"] = announcedHash(random() % kAnnounced);
      e["status"] = "delivered";
      e["rtt"] = 1.5;
    } else if (roll < 790) {
      e["event"] = "reaction_update";
      e["target_message_id"] = targets_.empty() ? "none" : targets_[random() % targets_.size()];
      e["emoji"] = "\U0001F44D";
    } else if (roll < 890) {
      // Goes through the peers in order and starts again at 0 after 4,999, so later events
      // announce peers the client has already been told of.
      const std::size_t i = announcedSoFar_++ % kAnnounced;
      e["event"] = "peer_discovered";
      e["peer"] = peerRow(i);
    } else if (roll < 940) {
      // A random number below 1,000 times 5, so 734 gives peer 3670: only peers that peerRow marks
      // as contacts change presence.
      const std::size_t i = (random() % (kAnnounced / 5)) * 5;
      e["event"] = "peer_presence_changed";
      e["destination_hash"] = announcedHash(i);
      e["presence"] = static_cast<int>(random() % 3);
      e["last_seen"] = isoNow();
      e["last_live_seen"] = isoNow();
    } else if (roll < 970) {
      const bool degraded = random() % 2 == 0;
      e["event"] = "mesh_health";
      e["status"] = degraded ? "degraded" : "ok";
      e["reasons"] = degraded ? Json::array({"no_path_to_relay"}) : Json::array();
    } else if (roll < 980) {
      e["event"] = random() % 2 == 0 ? "group_member_added" : "group_member_left";
      e["group_id"] = groupId(random() % kGroups);
      e["member"] = announcedHash(random() % kAnnounced);
    } else if (roll < 990) {
      e["event"] = "quarantine_added";
    } else if (roll < 995) {
      e["event"] = "group_invite_received";
      e["group_id"] = groupId(random() % kGroups);
    } else {
      e["event"] = "group_created";
      e["group_id"] = groupId(random() % kGroups);
    }
    server_.pushEvent(std::move(e));
  }

  standin::StandinServer& server_;
  int rate_;
  std::string report_;
  std::int64_t started_ = 0;
  // Any fixed value but zero will do: xorshift maps zero to zero and would then give nothing else.
  std::uint64_t rng_ = 0x9E3779B97F4A7C15ULL;
  double owed_ = 0;
  gint64 lastTick_ = 0;
  std::uint64_t events_ = 0;
  std::size_t announcedSoFar_ = 0;
  // The senders get_conversations lists, oldest entry first; listedSet_ holds the same ones.
  std::deque<std::string> listed_;
  std::unordered_set<std::string> listedSet_;
  std::deque<std::string> targets_;
  std::map<std::string, std::uint64_t> totals_;
  std::map<std::string, std::uint64_t> window_;
  // Starts at -1 so that a request in second 0 already counts as a new second.
  std::int64_t currentSecond_ = -1;
  std::uint64_t thisSecond_ = 0;
  std::uint64_t busiestSecond_ = 0;
};

// Shared by the time limit and both signals. It just ends the loop, so main goes on to write the
// summary even when the run is cut short.
gboolean onQuit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

} // namespace
} // namespace quarn::soak

int main(int argc, char** argv) {
  std::string home;
  std::string report = "/dev/stderr";
  int port = 4848;
  int rate = 2000;
  int seconds = 600;
  // Options are read in pairs of name and value. An unknown name is skipped with its value, and a
  // last word without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--home") home = argv[i + 1];
    else if (arg == "--port") port = std::atoi(argv[i + 1]);
    else if (arg == "--rate") rate = std::atoi(argv[i + 1]);
    else if (arg == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (arg == "--report") report = argv[i + 1];
  }
  if (home.empty()) {
    std::fprintf(stderr, "usage: quarn_bench_soak_backend --home DIR [--port N] [--rate N] [--seconds N] [--report FILE]\n");
    return 2;
  }
  quarn::standin::StandinOptions options;
  options.home = home;
  options.port = port;
  quarn::standin::StandinServer server(options);
  std::string error;
  if (server.start(&error) != quarn::standin::StandinServer::StartResult::started) {
    std::fprintf(stderr, "soak back end: %s\n", error.c_str());
    return 1;
  }
  // A profile that has finished setup, so the client goes straight to its shell.
  quarn::Json& identity = server.state().section("identity");
  identity["display_name"] = "Soak";
  identity["is_setup_complete"] = true;
  server.state().save();
  // Seeded once, not lived in: the simulated people's rounds save the
  // back end's state to disk, and a slow disk would then pace the flood.
  quarn::standin::seedMesh(server);
  quarn::standin::seedConversations(server);

  quarn::soak::Flood flood(server, rate, report);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The flood starts once the client is in: its connection sequence first.
  g_timeout_add_seconds(
      1,
      [](gpointer data) -> gboolean {
        // This timer owns the pair and frees it on the call that starts the flood, which is also
        // its last. Until a client has signed in it looks again every second.
        auto* pair = static_cast<std::pair<quarn::standin::StandinServer*, quarn::soak::Flood*>*>(data);
        if (pair->first->authenticatedCount() == 0) return G_SOURCE_CONTINUE;
        pair->second->start();
        delete pair;
        return G_SOURCE_REMOVE;
      },
      new std::pair<quarn::standin::StandinServer*, quarn::soak::Flood*>(&server, &flood));
  // Counts from here, so the wait for the client is part of the run's length.
  g_timeout_add_seconds(static_cast<guint>(seconds), &quarn::soak::onQuit, loop);
  g_unix_signal_add(SIGTERM, &quarn::soak::onQuit, loop);
  g_unix_signal_add(SIGINT, &quarn::soak::onQuit, loop);
  g_main_loop_run(loop);
  // Written after the loop has ended, when no tick or report can change the counts any more.
  flood.writeSummary();
  server.stop();
  g_main_loop_unref(loop);
  return 0;
}
