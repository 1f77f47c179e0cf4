// A large reply whose request asked for its list as rows: the list is kept
// as text and read an element at a time, so it must come out as the parse
// of the whole frame would have given it, and a frame that is not JSON must
// still be dropped when it arrives.
#include <string>

#include <gtest/gtest.h>

#include "lib/services/link_socket.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

using link::decodeFrame;

// Enough to make any frame large.
const std::string kPad(link::kLargeFrameBytes, 'x');

// The answer points into the pair, so the shared_ptr held by the lambda is what keeps the member's
// name alive: copies of the function share that pair, and the pointer is good as long as one of
// them remains. A null pointer says that no rows are wanted for the request.
link::RowsWanted wants(std::string id, std::string member) {
  auto wanted = std::make_shared<std::pair<std::string, std::string>>(std::move(id), std::move(member));
  return [wanted](const std::string& requestId) -> const std::string* {
    return requestId == wanted->first ? &wanted->second : nullptr;
  };
}

// The frame as the whole parse gives it; the reply as rows put back together.
std::string whole(const std::string& text) {
  // With no second argument nothing is wanted as rows, so this is the plain parse. A problem is
  // put in parentheses, which no JSON dump begins with, so a failure cannot be mistaken for a
  // value.
  auto parsed = decodeFrame(text);
  return parsed.value ? parsed.value->dump() : "(" + parsed.problem + ")";
}
std::string fromRows(const link::DecodedFrame& frame) {
  if (!frame.value) return "(" + frame.problem + ")";
  // The value of a rows reply lacks its list, so restore needs both parts to give back the full
  // message.
  return frame.rows ? frame.rows->restore(*frame.value).dump() : frame.value->dump();
}

TEST(FrameRowsTest, AListLeftAsTextReadsAsTheWholeParseWouldHaveIt) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t rows;
  };
  // Each text holds kPad, which makes it a large frame, and `rows` counts top-level elements only.
  // The punctuation case has three, since brackets, commas and escaped quotes inside a text must
  // not end a row, and the key written with an escape must match as peers once unescaped.
  const Case cases[] = {
      {"list between other keys",
       R"({"event":"peers","peers":[{"a":1},{"b":[2,3]},{"c":{"d":null}}],"pad":")" + kPad + R"(","request_id":"r1"})",
       3},
      {"id first, list last",
       R"({"request_id":"r1","pad":")" + kPad + R"(","peers":[1,-2.5e3,true,false,null,"t",[],{}]})", 8},
      {"spaced out", "{ \"request_id\" :\t\"r1\" ,\n \"pad\" : \"" + kPad + "\",\r\n \"peers\" : [ {\"a\" : 1 } ,\n 2 ] }\n",
       2},
      {"text that looks like punctuation",
       R"({"request_id":"r1","peers":[{"n":"a \"quoted\" ], {odd} \\"},"[,]\u005d",{"k\"ey]":"v"}],"pad":")" + kPad +
           R"("})",
       3},
      {"key written with an escape", R"({"request_id":"r1","pe\u0065rs":[{"a":1}],"pad":")" + kPad + R"("})", 1},
      // The whole parse keeps the first place and the last value.
      {"list given twice",
       R"({"peers":[0],"request_id":"r1","pad":")" + kPad + R"(","peers":[{"a":1},{"a":2}]})", 2},
      {"id given twice, the last wanted", R"({"request_id":"other","peers":[5],"pad":")" + kPad +
                                              R"(","request_id":"r1"})",
       1},
      {"empty list", R"({"request_id":"r1","peers":[],"pad":")" + kPad + R"("})", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto frame = decodeFrame(tc.text, wants("r1", "peers"));
    ASSERT_TRUE(frame.rows);
    EXPECT_EQ(frame.rows->size(), tc.rows);
    EXPECT_FALSE(frame.value->contains("peers"));
    EXPECT_EQ(fromRows(frame), whole(tc.text));
  }
}

TEST(FrameRowsTest, FramesThatAreNotSuchRepliesAreParsedWhole) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case fails one condition for rows: the id differs, is absent or is a number, the member
  // is a map or is absent, or the frame is small. The last has no padding, so its matching id and
  // list do not help.
  const Case cases[] = {
      {"another request's reply", R"({"request_id":"r2","peers":[1],"pad":")" + kPad + R"("})"},
      {"an event", R"({"event":"peers","peers":[1],"pad":")" + kPad + R"("})"},
      {"an id that is not text", R"({"request_id":1,"peers":[1],"pad":")" + kPad + R"("})"},
      {"a list that is not one", R"({"request_id":"r1","peers":{"a":[1]},"pad":")" + kPad + R"("})"},
      {"no list", R"({"request_id":"r1","event":"error","error":")" + kPad + R"("})"},
      {"a small reply", R"({"request_id":"r1","peers":[{"a":1}]})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto frame = decodeFrame(tc.text, wants("r1", "peers"));
    EXPECT_FALSE(frame.rows);
    ASSERT_TRUE(frame.value) << frame.problem;
    EXPECT_EQ(frame.value->dump(), whole(tc.text));
  }
}

TEST(FrameRowsTest, AWantedReplyThatIsNotJsonIsDroppedWhenItArrives) {
  // Valid by itself, so in the cases built from it the text is broken by what was added or cut: a
  // second map after the end, or the missing last brace.
  const std::string good = R"({"request_id":"r1","peers":[{"a":1},{"b":2}],"pad":")" + kPad + R"("})";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a broken row", R"({"request_id":"r1","peers":[{"a":1,},{"b":2}],"pad":")" + kPad + R"("})"},
      {"a bare word in a row", R"({"request_id":"r1","peers":[{"a":nope}],"pad":")" + kPad + R"("})"},
      {"a broken key elsewhere", R"({"request_id":"r1","peers":[1],pad:")" + kPad + R"("})"},
      {"text after the map", good + "{}"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"an unclosed text in the list", R"({"request_id":"r1","peers":["a],"pad":")" + kPad + R"("})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto frame = decodeFrame(tc.text, wants("r1", "peers"));
    EXPECT_FALSE(frame.value);
    EXPECT_FALSE(frame.rows);
    // The same problem is expected wherever the text breaks, inside the list or outside it:
    // leaving rows as text must not put off finding a broken one until it is read.
    EXPECT_EQ(frame.problem, "Failed to parse message: not JSON");
  }
  auto list = decodeFrame("[" + good + "]", wants("r1", "peers"));
  EXPECT_EQ(list.problem, "Failed to parse message: not a JSON object");
}

// `n` values in all: a list of n - 3 zeros under "v" (or `member`).
std::string valuesFrame(const std::string& id, std::size_t n, const std::string& member = "v") {
  std::string text = R"({"request_id":")" + id + R"(",")" + member + R"(":[)";
  // The map, the id and the list are the other three values, so n = 500'000 gives 499'997 zeros.
  // Comparing i + 3 with n keeps the unsigned arithmetic from wrapping when n is below 3, where
  // the list is empty.
  for (std::size_t i = 0; i + 3 < n; ++i) text += i ? ",0" : "0";
  return text + "]}";
}

TEST(FrameRowsTest, ARowsReplyHasLimitsOfItsOwnAndADroppedReplyNamesItsRequest) {
  // Passed to decodeFrame as the byte limit of a whole message. The padding alone is this long, so
  // the text around it puts the frame over.
  const std::size_t maxWhole = 3'000'000;
  const std::string longer(maxWhole, 'x');
  struct Case {
    const char* name;
    std::string text;
    // Looked at only when the frame is kept; for a dropped one it has no effect.
    bool rows;
    std::string problem; // empty when kept
    std::string refused;
  };
  // A whole message is kept at 500'000 values and dropped at 500'001, while a rows reply is kept
  // at 600'000 and dropped at 2'000'001. A single row is still held to the smaller limit: the
  // nested valuesFrame of 500'001 is dropped although the total, 500'005, is below what a rows
  // reply may have.
  const Case cases[] = {
      {"a reply longer than a whole message may be",
       R"({"request_id":"r2","pad":")" + longer + R"("})", false, "frame dropped: larger than the link accepts", "r2"},
      {"a rows reply as long", R"({"request_id":"r1","peers":[1],"pad":")" + longer + R"("})", true, "", ""},
      {"a whole message at its values", valuesFrame("r2", 500'000), false, "", ""},
      {"a whole message past them", valuesFrame("r2", 500'001), false, "frame dropped: too many values", "r2"},
      {"a rows reply past them", valuesFrame("r1", 600'000, "peers"), true, "", ""},
      {"a rows reply past its own", valuesFrame("r1", 2'000'001, "peers"), true, "frame dropped: too many values",
       "r1"},
      {"one row past a whole message's",
       R"({"request_id":"r1","peers":[1,)" + valuesFrame("x", 500'001) + "]}", true, "frame dropped: too many values",
       "r1"},
      {"nested too deep", R"({"request_id":"r3","v":)" + std::string(70, '[') + std::string(70, ']') + "}", false,
       "frame dropped: nested too deep", "r3"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto frame = decodeFrame(tc.text, wants("r1", "peers"), nullptr, maxWhole);
    EXPECT_EQ(frame.problem, tc.problem);
    // A dropped frame has no value to read an id from, so refusedRequest carries it; for a kept
    // frame it is empty.
    EXPECT_EQ(frame.refusedRequest, tc.refused);
    EXPECT_EQ(static_cast<bool>(frame.value), tc.problem.empty());
    if (tc.problem.empty()) {
      EXPECT_EQ(static_cast<bool>(frame.rows), tc.rows);
    }
  }
}

TEST(FrameRowsTest, AMessageCostsWhatItHoldsParsed) {
  // Three bytes of text each, about sixty parsed.
  std::string empties = R"({"v":[)";
  for (int i = 0; i < 100'000; ++i) empties += i ? R"(,"")" : R"("")";
  empties += "]}";
  auto whole = decodeFrame(empties);
  ASSERT_TRUE(whole.value);
  EXPECT_GE(whole.cost, 100'000 * link::kBytesPerParsedValue);

  // A page is one long text: its cost is its length.
  const std::string page = R"({"event":"page","data":")" + kPad + R"("})";
  EXPECT_EQ(decodeFrame(page).cost, page.size());

  // Rows stay text until read.
  const std::string rows = R"({"request_id":"r1","peers":)" + empties.substr(5, empties.size() - 6) + R"(,"pad":")" +
                           kPad + R"("})";
  // In the frame above, substr(5, size - 6) skips the opening brace, the key and its colon, and
  // drops the closing brace, which leaves the bare list of 100'000 empty texts to put under peers.
  auto asRows = decodeFrame(rows, wants("r1", "peers"));
  ASSERT_TRUE(asRows.rows);
  // Allows for the text twice over and one Span per row, so the bound grows with the reply's
  // length and number of rows, not with the size of parsed values.
  EXPECT_LT(asRows.cost, 2 * rows.size() + 100'000 * sizeof(link::JsonRows::Span));
  EXPECT_LT(asRows.cost, whole.cost / 2);
}

class FrameRowsLinkTest : public LinkFixture {};

TEST_F(FrameRowsLinkTest, AReplyComesAsRowsAndALateOneIsTheAnswerNotAnEvent) {
  std::vector<standin::StandinRequest> held;
  server->script("get_peers", holdInto(held));
  connectLink();
  // Echoes the id of the held request, which ties the reply to it. The padding sits in the second
  // row and makes the frame large enough to be taken as rows.
  auto reply = [&](std::size_t at) {
    Json r = Json::object();
    r["event"] = "peers";
    r["peers"] = Json::array({Json{{"destination_hash", "ab"}}, Json{{"pad", kPad}}});
    r["request_id"] = held.at(at).frame["request_id"];
    return r;
  };

  auto answered = startTask(service->sendRequestRows("get_peers", nullptr, "peers"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  server->sendRawText(reply(0).dump());
  ASSERT_TRUE(finish(answered));
  ASSERT_TRUE(answered->value) << answered->error;
  ASSERT_TRUE(answered->value->rows);
  EXPECT_EQ(answered->value->head.dump(), R"({"event":"peers","request_id":)" + held[0].frame["request_id"].dump() + "}");
  EXPECT_EQ(answered->value->rows->at(0), (Json{{"destination_hash", "ab"}}));

  // Given up on, the request's reply still comes as rows, to its late
  // wait: never made one value again on the main loop, nor an event.
  std::optional<Completer<std::shared_ptr<RowsReply>>> late;
  // The link and `late` come in as parameters, not captures: the lambda object is gone at the end
  // of this statement while the coroutine is still suspended, and captures would go with it. Both
  // are references to objects that outlive the task.
  auto timedOut = startTask([](WebSocketService& s, auto& late) -> Task<bool> {
    try {
      co_await s.sendRequestRows("get_peers", nullptr, "peers");
    } catch (const ListTimeoutError& e) {
      late = e.late();
    }
    co_return true;
  }(*service, late));
  ASSERT_TRUE(runUntil([&] { return held.size() == 2; }));
  clock.advance(WebSocketService::timeoutFor("get_peers"));
  ASSERT_TRUE(finish(timedOut));
  ASSERT_TRUE(late);
  server->sendRawText(reply(1).dump());
  ASSERT_TRUE(runUntil([&] { return late->isCompleted(); }));
  auto lateReply = startTask(awaitCompleter(*late));
  ASSERT_TRUE(finish(lateReply));
  // Three layers: the task ended with a value, the reply pointer is not null, and the reply came
  // as rows.
  ASSERT_TRUE(lateReply->value && *lateReply->value && (*lateReply->value)->rows);
  EXPECT_EQ((*lateReply->value)->rows->at(0), (Json{{"destination_hash", "ab"}}));
  EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace quarn::test
