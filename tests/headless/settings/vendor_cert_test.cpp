// The vendor certificate: the dialog's state over a recorded send, and the
// stand-in's install request.
#include <gtest/gtest.h>

#include <glib.h>

#include "lib/screens/settings/logic/vendor_cert_state.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

// Records what the dialog sends, reports and returns. The callbacks given to the dialog capture
// this probe's address, so a probe must stay where it was constructed for as long as the dialog
// lives.
struct DialogProbe {
  int changes = 0;
  std::optional<InstallVendorCertResult> result;
  std::vector<Json> sent;
  // The default reply carries neither a key id nor a replaced flag, which lets the install test
  // check what the dialog makes of their absence.
  std::function<Json(const Json&)> reply = [](const Json&) { return Json{{"event", "vendor_cert_installed"}}; };
  std::unique_ptr<InstallVendorCertDialogState> dialog;
  bool hold = false; // the reply waits for release()
  Completer<bool> gate;

  // A static coroutine with its arguments by value: the probe pointer and the payload are kept in
  // the coroutine's own frame, so they outlast the lambda call that started it.
  static Task<Json> send(DialogProbe* self, Json payload) {
    // Recorded before the gate, so a test can count requests while the reply is still held back.
    self->sent.push_back(payload);
    if (self->hold) co_await self->gate;
    // Runs after the gate. A reply that throws ends the task with that exception, which is how the
    // failure test imitates a lost connection.
    co_return self->reply(payload);
  }
  void release() { gate.complete(true); }

  DialogProbe() {
    dialog = std::make_unique<InstallVendorCertDialogState>(
        [this](Json payload) { return send(this, std::move(payload)); }, [this]() { ++changes; },
        [this](InstallVendorCertResult r) { result = std::move(r); });
  }
};

TEST(VendorCertDialog, InstallNeedsAFileAndSendsItAsBase64) {
  DialogProbe p;
  p.dialog->doInstall();
  EXPECT_EQ(p.dialog->error(), "Choose a certificate file");
  EXPECT_TRUE(p.sent.empty());

  // The last argument marks the file as over the limit. The dialog then reports the size and keeps
  // no certificate, although a name was passed.
  p.dialog->takeFile("big.pem", "", true);
  EXPECT_EQ(p.dialog->error(), "Choose a certificate file smaller than 64 KB.");
  EXPECT_FALSE(p.dialog->hasCertificate());

  // The length is given explicitly because the contents are raw bytes rather than text. Accepting
  // this file also clears the error left by the one before.
  p.dialog->takeFile("device.cert", std::string("\x01\x02\xff", 3), false);
  EXPECT_FALSE(p.dialog->error());
  EXPECT_EQ(p.dialog->fileName(), "device.cert");
  p.dialog->doInstall();
  ASSERT_TRUE(runUntil([&] { return p.result.has_value(); }));
  ASSERT_EQ(p.sent.size(), 1u);
  // The bytes 01 02 ff split into the six-bit groups 0, 16, 11 and 63, which base64 writes as A,
  // Q, L and /.
  EXPECT_EQ(p.sent[0].value("cert_b64", ""), "AQL/");
  // No key id in the reply: an empty one, so the message reads "(key )."
  EXPECT_EQ(p.result->keyId, "");
  EXPECT_FALSE(p.result->replaced);
}

TEST(VendorCertDialog, FailuresStayInTheDialogWithTheFileKept) {
  struct Case {
    std::function<Json(const Json&)> reply;
    std::string error;
  };
  // Three ways to fail: the send throws, the reply is an error event with its own sentence, or the
  // event is one the dialog does not expect. Only the first gets the "Install failed:" prefix.
  const Case cases[] = {
      {[](const Json&) -> Json { throw std::runtime_error("Not connected"); }, "Install failed: Not connected"},
      {[](const Json&) { return Json{{"event", "error"}, {"error", "wrong identity"}}; }, "wrong identity"},
      {[](const Json&) { return Json{{"event", "something_else"}}; }, "Failed to install certificate"},
  };
  for (const auto& c : cases) {
    DialogProbe p;
    p.reply = c.reply;
    // Holding the reply keeps the dialog busy long enough to check that state and to press a
    // second time.
    p.hold = true;
    p.dialog->takeFile("device.cert", "abc", false);
    p.dialog->doInstall();
    EXPECT_TRUE(p.dialog->busy());
    p.dialog->doInstall(); // a second press while busy
    p.release();
    ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
    EXPECT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(p.dialog->error(), c.error);
    EXPECT_TRUE(p.dialog->hasCertificate());
    EXPECT_FALSE(p.result);
  }
}

class VendorCertStandinTest : public SettingsFixture {
protected:
  // Sends the request straight through the store's socket, without the dialog. An answer without a
  // value comes back as null JSON.
  Json install(const std::string& b64) {
    Json payload = Json::object();
    payload["cert_b64"] = b64;
    auto out = run(store->ws().sendRequest("install_vendor_cert", payload));
    return out->value.value_or(Json());
  }
};

std::string base64(const std::string& bytes) {
  // GLib allocates the encoded string, so it is copied and then released with g_free. The size is
  // passed along, so zero bytes in the input are encoded too.
  gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(e);
  g_free(e);
  return out;
}

TEST_F(VendorCertStandinTest, KeyIdIsTheDigestsStartAndTheSecondInstallReplaces) {
  connectStore();
  ConsoleCapture console;
  const Json first = install(base64("certificate body"));
  EXPECT_EQ(first.value("event", ""), "vendor_cert_installed");
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "certificate body", -1);
  // The digest is taken over the decoded bytes, not their base64 text. Its hex form has 64
  // characters, and the key id is the first 16 of them, or eight bytes.
  EXPECT_EQ(first.value("key_id", ""), std::string(digest).substr(0, 16));
  g_free(digest);
  // The fallback is the opposite of the expected value, here and in the next check, so a reply
  // without the field fails.
  EXPECT_EQ(first.value("replaced", true), false);
  EXPECT_EQ(install(base64("another")).value("replaced", false), true);

  // The malformed rows hold a character outside the alphabet, a space inside the text, and data
  // after the padding. The last row is 16385 bytes before encoding, one over the limit.
  const std::pair<std::string, const char*> refused[] = {
      {"", "missing_certificate"},
      {"QUJD*", "invalid_base64"},
      {"QU JD", "invalid_base64"},
      {"QQ==QQ==", "invalid_base64"},
      {base64(std::string(16 * 1024 + 1, 'x')), "certificate_too_large"},
  };
  for (const auto& [b64, code] : refused) {
    const Json reply = install(b64);
    EXPECT_EQ(reply.value("event", ""), "error") << code;
    EXPECT_EQ(reply.value("code", ""), code);
  }
  // Exactly 16384 bytes pass. Their base64 text is longer than that, so the limit counts decoded
  // bytes.
  EXPECT_EQ(install(base64(std::string(16 * 1024, 'x'))).value("event", ""), "vendor_cert_installed");
  EXPECT_FALSE(console.contains(base64("certificate body"))) << "a certificate never reaches a log";
}

TEST_F(VendorCertStandinTest, TheScreenReportsTheKeyForSixSecondsEvenWhenItIsEmpty) {
  connectWithState();
  state->vendorCertInstalled("", false);
  state->vendorCertInstalled("0123456789abcdef", true);
  ASSERT_EQ(host.snacks.size(), 2u);
  EXPECT_EQ(host.snacks[0].text, "Vendor certificate installed (key ).");
  EXPECT_EQ(host.snacks[1].text, "Vendor certificate replaced (key 0123456789abcdef).");
  EXPECT_EQ(host.snacks[0].durationMs, 6000);
}

} // namespace
} // namespace quarn::test
