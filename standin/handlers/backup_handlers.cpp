// Identity backups, restores and the full reset, with a real encrypted file
// format that belongs to the stand-in only: Argon2id derives the key from
// the passphrase, and the JSON payload (identity, name, creation time,
// contacts, trust, and the messages when asked) travels in secretstream
// chunks. Every refusal the import dialog knows arises for real.
//
// A staged restore is applied by the next start, which pushes
// "identity_restored" to the first client. When the client handed the back
// end its at-rest key, the restored database gets a fresh key that only the
// client will keep: the import answers with it ("master_key_b64") and the
// restore status carries it with its digest until the client acknowledges
// the applied restore with that digest or the restore is cancelled. A full
// reset leaves
// "wipe_pending" until the next start or a cancel. Scenarios:
//   wipe_pending      a full reset waits for the next start
//   restore_failed    a staged restore could not be applied
//   restore_staged    a restore of the sample identity waits for the next start
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/utils/base64.hpp"
#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// Compared whole by openBackup. The array holds exactly 16 characters and no terminating zero, so
// its sizeof is the length to write and to compare.
constexpr char kMagic[16] = {'Q', 'U', 'A', 'R', 'N', 'B', 'K', '-', 'S', 'T', 'A', 'N', 'D', 'I', 'N', '\n'};
constexpr unsigned char kVersion = 1;
// Plain bytes per encrypted chunk. The reader does not depend on it, since each chunk carries its
// own length, so files written with another value stay readable.
constexpr std::size_t kChunk = 64 * 1024;
// 128 MiB, for a file on disk and for whatever reaches openBackup.
constexpr std::size_t kMaxBackup = 134'217'728;
// 8 MiB, counted on the bytes before base64.
constexpr std::size_t kMaxInline = 8'388'608;
// Limits the reader accepts from a file, so a crafted header cannot make the
// back end spend minutes or gigabytes.
constexpr unsigned long long kMaxOps = 10;
constexpr std::size_t kMaxMem = 256u * 1024 * 1024;

// Process-wide and read by seal alone: a file records its own cost, so openBackup reads both kinds
// whatever this says.
bool gMinimalKdf = false;

// Thrown by the helpers below and turned into a reply by refusalOf. It derives from nothing, so
// catching std::exception misses it. The code is a bare pointer, which holds because every throw
// passes a string literal.
struct Refused {
  std::string message;
  const char* code;
};

// Asks for the sections this module works with up front, before a caller keeps a reference to one
// of them while asking for another.
void touch(StandinServer& s) {
  for (const char* name : {"identity", "messages", "groups", "contacts", "orgs", "restore", "backup"}) {
    s.state().section(name);
  }
}

// Appends the lowest byte first, whatever the machine's own byte order: 258 becomes 02 01 followed
// by six zero bytes.
void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Reverses putU64, starting at the top byte p[7] so that each shift makes room for the next lower
// one. The caller must have checked that eight bytes are there.
std::uint64_t getU64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The same passphrase, salt, ops and mem give the same key, which is why the file stores the last
// three. The salt must be crypto_pwhash_SALTBYTES long.
void deriveKey(unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES], const std::string& passphrase,
               const unsigned char* salt, unsigned long long ops, std::size_t mem) {
  if (crypto_pwhash(key, crypto_secretstream_xchacha20poly1305_KEYBYTES, passphrase.data(), passphrase.size(), salt,
                    ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw Refused{"The back end ran out of memory deriving the key", "corrupt"};
  }
}

// A value that shows whether a passphrase gives the file's key, without
// opening any chunk.
void keyCheck(unsigned char out[32], const unsigned char* key) {
  // Part of the format: another label gives another check value, and existing files would then
  // answer "Wrong passphrase".
  static const char kLabel[] = "quarn-standin-key-check";
  crypto_generichash(out, 32, reinterpret_cast<const unsigned char*>(kLabel), sizeof kLabel - 1, key,
                     crypto_secretstream_xchacha20poly1305_KEYBYTES);
}

// Writes a fixed head of 105 bytes: magic 16, version 1, salt 16, ops 8, mem 8, key check 32 and
// stream header 24. The chunks follow, each behind its 8-byte length. openBackup reads the same
// order, so both must change together, with a new version.
std::string seal(const Json& payload, const std::string& passphrase) {
  const unsigned long long ops = gMinimalKdf ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const std::size_t mem = gMinimalKdf ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  unsigned char salt[crypto_pwhash_SALTBYTES];
  randombytes_buf(salt, sizeof salt);
  unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  deriveKey(key, passphrase, salt, ops, mem);
  std::string out(kMagic, sizeof kMagic);
  out += static_cast<char>(kVersion);
  out.append(reinterpret_cast<const char*>(salt), sizeof salt);
  putU64(out, ops);
  putU64(out, mem);
  unsigned char check[32];
  keyCheck(check, key);
  out.append(reinterpret_cast<const char*>(check), sizeof check);
  crypto_secretstream_xchacha20poly1305_state st;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_init_push(&st, header, key);
  // The stream state holds what the chunks need from here on, so the key can go.
  sodium_memzero(key, sizeof key);
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  const std::string plain = payload.dump();
  std::size_t at = 0;
  // A dump of 70,000 bytes makes two chunks, 65,536 bytes and a final one of 4,464, stored as
  // 65,553 and 4,481 with the 17 bytes secretstream adds. Exactly 65,536 bytes make a single final
  // chunk.
  do {
    const std::size_t n = std::min(kChunk, plain.size() - at);
    const bool last = at + n == plain.size();
    std::string cipher(n + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    crypto_secretstream_xchacha20poly1305_push(
        &st, reinterpret_cast<unsigned char*>(cipher.data()), nullptr,
        reinterpret_cast<const unsigned char*>(plain.data() + at), n, nullptr, 0,
        last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    // Written in clear, because the reader must know how many bytes to hand to secretstream before
    // it can decrypt them.
    putU64(out, cipher.size());
    out += cipher;
    at += n;
  } while (at < plain.size());
  return out;
}

// Walks seal's layout from front to back and throws Refused at the first thing that fails. The
// result is an object with an "identity" object, which callers index without checking; the other
// fields are as the file has them.
Json openBackup(const std::string& file, const std::string& passphrase) {
  if (file.size() > kMaxBackup) throw Refused{"The backup is larger than any restore allows", "backup_too_large"};
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  // The size is tested first so that the comparison cannot read past a short file.
  if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    throw Refused{"This is not a Quarn backup", "not_a_backup"};
  }
  std::size_t at = sizeof kMagic;
  if (file.size() < at + 1) throw Refused{"The backup is cut short", "corrupt"};
  if (p[at] != kVersion) throw Refused{"This backup was written by a newer Quarn", "unsupported_version"};
  ++at;
  // 16 + 16 + 32 + 24 = 88 bytes. This one length test covers the fixed reads down to the first
  // chunk.
  const std::size_t fixed = crypto_pwhash_SALTBYTES + 16 + 32 + crypto_secretstream_xchacha20poly1305_HEADERBYTES;
  if (file.size() < at + fixed) throw Refused{"The backup is cut short", "corrupt"};
  const unsigned char* salt = p + at;
  at += crypto_pwhash_SALTBYTES;
  const std::uint64_t ops = getU64(p + at);
  const std::uint64_t mem = getU64(p + at + 8);
  at += 16;
  // These numbers come straight from the file, so they are bounded before the derivation spends
  // time and memory on them, and mem is compared as 64 bits before it is narrowed to size_t.
  if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > kMaxOps || mem < crypto_pwhash_MEMLIMIT_MIN || mem > kMaxMem) {
    throw Refused{"The backup's key parameters are out of range", "corrupt"};
  }
  const unsigned char* check = p + at;
  at += 32;
  unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  deriveKey(key, passphrase, salt, ops, static_cast<std::size_t>(mem));
  unsigned char expected[32];
  keyCheck(expected, key);
  // Tells a wrong passphrase apart from damaged chunks, which fail later as "tampered".
  // sodium_memcmp takes the same time wherever the bytes differ.
  if (sodium_memcmp(expected, check, 32) != 0) {
    sodium_memzero(key, sizeof key);
    throw Refused{"Wrong passphrase", "bad_passphrase"};
  }
  crypto_secretstream_xchacha20poly1305_state st;
  const int started = crypto_secretstream_xchacha20poly1305_init_pull(&st, p + at, key);
  sodium_memzero(key, sizeof key);
  if (started != 0) throw Refused{"The backup's header is damaged", "tampered"};
  at += crypto_secretstream_xchacha20poly1305_HEADERBYTES;
  std::string plain;
  bool final = false;
  // Only the final tag ends the loop. A file cut off exactly between two chunks runs into the
  // length test and is refused instead of passing as a shorter backup.
  while (!final) {
    if (file.size() < at + 8) throw Refused{"The backup is cut short", "corrupt"};
    const std::uint64_t n = getU64(p + at);
    at += 8;
    // A length below the 17 bytes of overhead would make the subtraction below wrap around.
    // Comparing n with what is left, rather than at + n with the size, cannot overflow on a huge
    // n.
    if (n < crypto_secretstream_xchacha20poly1305_ABYTES || n > file.size() - at) {
      throw Refused{"The backup is cut short", "corrupt"};
    }
    std::string chunk(n - crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    unsigned char tag = 0;
    // Decrypts and authenticates in one step, and the stream state ties each chunk to those before
    // it, so a changed or reordered chunk fails here.
    if (crypto_secretstream_xchacha20poly1305_pull(&st, reinterpret_cast<unsigned char*>(chunk.data()), nullptr, &tag,
                                                   p + at, n, nullptr, 0) != 0) {
      throw Refused{"The backup was altered", "tampered"};
    }
    at += n;
    plain += chunk;
    final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
  }
  if (at != file.size()) throw Refused{"The backup carries data after its end", "tampered"};
  // With exceptions switched off, bad JSON gives a discarded value, which is not an object and is
  // refused by the next test.
  Json payload = Json::parse(plain, nullptr, false);
  if (!payload.is_object() || !payload.contains("identity") || !payload["identity"].is_object()) {
    throw Refused{"The backup's contents are unreadable", "corrupt"};
  }
  return payload;
}

std::string readFile(const std::string& path, std::size_t limit) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below look at the
  // opened descriptor, not at the name again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Refused{"The staged backup is missing", "not_found"};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Refused{"The staged backup is not a file", "not_found"};
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    throw Refused{"The backup is larger than any restore allows", "backup_too_large"};
  }
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The file may grow after the size was taken, so the limit applies again here; at most one 64
    // KiB buffer goes beyond it.
    if (data.size() > limit) break;
  }
  ::close(fd);
  if (data.size() > limit) throw Refused{"The backup is larger than any restore allows", "backup_too_large"};
  return data;
}

// Only files the client staged under import-incoming are read.
std::string sourceBytes(StandinServer& s, const Json& frame) {
  // A "path" wins when both sources are given.
  if (frame.contains("path")) {
    if (!frame["path"].is_string()) throw Refused{"\"path\" must be text", "invalid_path"};
    const std::string path = frame["path"].get<std::string>();
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string folder = s.home() + "/import-incoming";
    char* realFolder = ::realpath(folder.c_str(), nullptr);
    // Both names are resolved first, so ".." and links are judged by where they lead. The added
    // slash keeps a sibling such as import-incoming-old from matching. realpath gives null for a
    // name that does not exist, which is refused here as well.
    const bool inside = real && realFolder && std::string(real).rfind(std::string(realFolder) + "/", 0) == 0;
    std::free(real);
    std::free(realFolder);
    if (!inside) throw Refused{"Backups are read only from the import folder", "invalid_path"};
    return readFile(path, kMaxBackup);
  }
  if (frame.contains("data_b64") && frame["data_b64"].is_string()) {
    const std::string& text = frame["data_b64"].get_ref<const std::string&>();
    // 8,388,608 bytes are 2,796,202 groups of three with two bytes over, so 2,796,203 base64
    // groups or 11,184,812 characters. Testing the text avoids decoding an oversized one.
    if (text.size() > (kMaxInline / 3 + 1) * 4) {
      throw Refused{"Inline backups are limited to 8 MiB", "backup_too_large"};
    }
    auto bytes = base64Decode(text);
    if (!bytes) throw Refused{"\"data_b64\" is not base64", "corrupt"};
    return *bytes;
  }
  throw Refused{"Name a staged \"path\" or send \"data_b64\"", "missing_source"};
}

std::string passphraseOf(const Json& frame) {
  if (!frame.contains("passphrase") || !frame["passphrase"].is_string()) {
    throw Refused{"A passphrase is required", "bad_passphrase"};
  }
  return frame["passphrase"].get<std::string>();
}

Json refusalOf(const Refused& r) { return refusal(r.message, r.code); }

// Taken from the server's clock, so creation times and file names move with it. The division drops
// the rest: 1,999 ms give 1.
std::int64_t nowSeconds(StandinServer& s) { return s.clock().wallMs() / 1000; }

Json payloadOf(StandinServer& s, bool includeMessages) {
  touch(s);
  Json payload = Json::object();
  payload["format"] = "quarn-standin-backup";
  payload["identity"] = s.state().section("identity");
  payload["name"] = s.state().section("identity").value("display_name", "");
  payload["created_at"] = nowSeconds(s);
  // A copy, so the erasures leave the live section alone. Trust travels in its own field, which
  // applyAtStart puts back under "trusted"; the quarantined entries do not travel.
  Json contacts = s.state().section("contacts");
  contacts.erase("quarantined");
  contacts.erase("trusted");
  payload["contacts"] = contacts;
  payload["trust"] = s.state().section("contacts").value("trusted", Json::array());
  // Without messages the key is absent rather than empty: inspectBackup reports its presence, and
  // applyAtStart restores conversations only when it is there.
  if (includeMessages) {
    Json messages = Json::object();
    messages["conversations"] = s.state().section("messages").value("conversations", Json::array());
    messages["groups"] = s.state().section("groups").value("groups", Json::array());
    payload["messages"] = messages;
  }
  return payload;
}

// Counts a message once even when it has both an attachment and media: two such messages in a
// conversation and one in a group give 3. The payload comes from a file, so types are checked on
// the way down and a wrong one counts as nothing.
std::int64_t mediaCount(const Json& payload) {
  std::int64_t n = 0;
  const Json* messages = payload.contains("messages") ? &payload["messages"] : nullptr;
  if (!messages || !messages->is_object()) return 0;
  for (const char* list : {"conversations", "groups"}) {
    const Json l = messages->value(list, Json::array());
    if (!l.is_array()) continue;
    for (const Json& conv : l) {
      const Json msgs = conv.is_object() ? conv.value("messages", Json::array()) : Json::array();
      if (!msgs.is_array()) continue;
      for (const Json& m : msgs) {
        if (m.is_object() && (m.contains("attachment") || m.contains("media"))) ++n;
      }
    }
  }
  return n;
}

// A fresh database key for a restored database, and its digest as the
// client compares it: SHA-256 of the 32 key bytes in lower-case hex.
struct RestoredKey {
  std::string b64;
  std::string sha256;
};

RestoredKey mintRestoredKey() {
  unsigned char key[32];
  randombytes_buf(key, sizeof key);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key, sizeof key);
  // Two hex digits for each of the 32 bytes and the terminating zero make 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  RestoredKey out{base64Encode(std::string(reinterpret_cast<const char*>(key), sizeof key)), hex};
  sodium_memzero(key, sizeof key);
  return out;
}

bool wipePending(StandinServer& s) { return s.state().section("backup").value("wipe_pending", false); }

// Uses UTC, so the name does not depend on the machine's time zone: 86,399 gives
// "19700101-235959". A time GDateTime cannot represent gives "0".
std::string timeStamp(std::int64_t seconds) {
  GDateTime* t = g_date_time_new_from_unix_utc(seconds);
  if (!t) return "0";
  gchar* text = g_date_time_format(t, "%Y%m%d-%H%M%S");
  std::string out = text ? text : "0";
  g_free(text);
  g_date_time_unref(t);
  return out;
}

// True only when the bytes were all written and flushed and the descriptor closed without error.
// The mode applies to a newly created file; an existing one is emptied and keeps its own.
bool writePrivate(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even after a failed write.
  return ::close(fd) == 0 && ok;
}

// Seals the snapshot in memory before touching the disk, so a failed key derivation leaves no file
// behind.
Json exportBackup(StandinServer& s, const StandinRequest& r) {
  const Json& f = r.frame;
  if (!f.contains("passphrase") || !f["passphrase"].is_string()) return refusal("A passphrase is required", "weak_passphrase");
  const std::string passphrase = f["passphrase"].get<std::string>();
  // Counts characters, not bytes: twelve two-byte letters pass, while eleven are refused although
  // they take 22 bytes.
  if (g_utf8_strlen(passphrase.c_str(), -1) < 12) return refusal("The passphrase is too short", "weak_passphrase");
  // Compared as JSON values, so only a real true counts; 1 or "true" leaves the messages out.
  const bool includeMessages = f.value("include_messages", Json(false)) == Json(true);
  const Json payload = payloadOf(s, includeMessages);
  std::string bytes;
  try {
    bytes = seal(payload, passphrase);
  } catch (const Refused& e) {
    return refusalOf(e);
  }
  const std::string folder = s.home() + "/exports";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string hash = payload["identity"].value("identity_hash", "identity");
  // The sample identity exported at second 0 would give quarn-5a3c9e0f-19700101-000000.quarnbk. A
  // hash shorter than eight characters is used whole.
  const std::string name = "quarn-" + hash.substr(0, 8) + "-" + timeStamp(nowSeconds(s)) + ".quarnbk";
  const std::string path = folder + "/" + name;
  if (!writePrivate(path, bytes)) return refusal("The backup could not be written", "write_failed");
  Json reply = event("identity_backup_exported");
  reply["path"] = path;
  reply["file_name"] = name;
  reply["size"] = bytes.size();
  reply["includes_messages"] = includeMessages;
  reply["identity_hash"] = hash;
  return reply;
}

// Opens the whole backup just as an import does, so a wrong passphrase or damage shows here
// already. Nothing is staged, and the source file stays.
Json inspectBackup(StandinServer& s, const StandinRequest& r) {
  try {
    const Json payload = openBackup(sourceBytes(s, r.frame), passphraseOf(r.frame));
    touch(s);
    const std::string hash = payload["identity"].value("identity_hash", "");
    Json reply = event("identity_backup_inspected");
    reply["identity_hash"] = hash;
    reply["display_name"] = payload.value("name", "");
    reply["includes_messages"] = payload.contains("messages");
    reply["media_count"] = mediaCount(payload);
    reply["created_at"] = payload.value("created_at", Json(0));
    reply["matches_current_identity"] = hash == s.state().section("identity").value("identity_hash", "");
    reply["includes_ratchets"] = true;
    reply["includes_block_state"] = true;
    return reply;
  } catch (const Refused& e) {
    return refusalOf(e);
  }
}

// Only stages: the payload replaces any earlier one under "current", and the running identity and
// messages stay as they are until applyAtStart takes it up.
Json importBackup(StandinServer& s, const StandinRequest& r) {
  // A pending reset empties the "restore" section at the next start before staged restores are
  // looked at, so a backup staged now would be lost.
  if (wipePending(s)) return refusal("A full reset is staged for the next launch", "wipe_pending");
  Json payload;
  try {
    payload = openBackup(sourceBytes(s, r.frame), passphraseOf(r.frame));
  } catch (const Refused& e) {
    return refusalOf(e);
  }
  touch(s);
  const std::string txn = "txn-" + randomHex(8);
  Json staged = Json::object();
  staged["transaction_id"] = txn;
  staged["state"] = "staged";
  staged["payload"] = payload;
  staged["restore_messages"] = r.frame.value("restore_messages", Json(false)) == Json(true);
  staged["clear_contacts"] = r.frame.value("clear_contacts", Json(false)) == Json(true);
  std::optional<RestoredKey> key;
  // Without a key from the client, neither the stage nor the reply names one.
  if (!s.databaseKey().empty()) {
    key = mintRestoredKey();
    staged["key_managed_by_app"] = true;
    staged["master_key_b64"] = key->b64;
    staged["db_key_sha256"] = key->sha256;
  }
  s.state().section("restore")["current"] = staged;
  s.state().section("backup").erase("restore_failed");
  // Must come before the unlink below: in the other order, a run that ended in between could lose
  // the backup.
  s.state().save();
  // The staged copy belongs to the back end now.
  if (r.frame.contains("path") && r.frame["path"].is_string()) ::unlink(r.frame["path"].get<std::string>().c_str());
  // The event carries the transaction id but not the key, which goes into the reply.
  Json pushed = event("restore_staged");
  pushed["transaction_id"] = txn;
  s.pushEvent(pushed);
  Json reply = event("identity_backup_imported");
  reply["transaction_id"] = txn;
  reply["identity_hash"] = payload["identity"].value("identity_hash", "");
  reply["display_name"] = payload.value("name", "");
  reply["messages_restored"] = staged["restore_messages"];
  if (key) reply["master_key_b64"] = key->b64;
  return reply;
}

// What a back end keeps in its message database: conversations, groups,
// contacts and the restore under way.
void emptyDatabase(StandinServer& s) {
  // "identity" and "backup" are not emptied here: the reset edits the first itself, and the second
  // holds the flags that applyAtStart is working from.
  for (const char* name : {"messages", "groups", "contacts", "orgs", "restore"}) s.state().section(name) = Json::object();
}

// The stand-in keeps its data in its state document, but a back end's
// database is the file "messages.db" in its home, and the client deletes
// that file when it resets data it cannot unlock. So the stand-in keeps an
// empty file of that name beside its document, and a document that outlived
// its file starts with an empty database. The identity is not in the
// database and stays, as does what the mesh seeded once (it is not seeded
// again). True when the document changed.
bool openDatabase(StandinServer& s) {
  const std::string path = s.home() + "/messages.db";
  struct stat st {};
  // lstat looks at the name itself, so a link counts as present even when it leads nowhere. O_EXCL
  // below likewise creates only a name that is not there yet.
  const bool present = ::lstat(path.c_str(), &st) == 0;
  const bool created = s.state().section("database").value("created", false);
  if (present && created) return false;
  if (!present) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  // Only a file that was made once and is gone means a deletion. In a new home neither file nor
  // mark exists, so nothing is emptied.
  if (!present && created) {
    consoleLog("standin: the database file was deleted; starting with an empty database");
    emptyDatabase(s);
  }
  s.state().section("database")["created"] = true;
  return true;
}

// The next start: a staged restore replaces the identity (and what the
// import asked for); a pending reset erases everything first.
void applyAtStart(StandinServer& s) {
  touch(s);
  // Runs before the restore is looked at, so a deleted database file also drops a backup that was
  // staged in "restore".
  bool changed = openDatabase(s);
  Json& backup = s.state().section("backup");
  if (backup.value("wipe_pending", false)) {
    changed = true;
    emptyDatabase(s);
    // The identity section lies outside emptyDatabase, so its setup mark and name are reset
    // separately; its other fields stay.
    s.state().section("identity")["is_setup_complete"] = false;
    s.state().section("identity")["display_name"] = "";
    backup.erase("wipe_pending");
  }
  Json& current = s.state().section("restore")["current"];
  // Indexing creates "current" as null when there was none, hence the type test. A stage without a
  // payload, such as the one applyScenario makes, is passed over, and one already "applied" is not
  // applied twice.
  if (current.is_object() && current.value("state", "") == "staged" && current.contains("payload")) {
    changed = true;
    // A copy, because the stage loses its payload further down.
    const Json payload = current["payload"];
    Json identity = payload["identity"];
    // Set whatever the backup says; the sample payload, for one, has no such field.
    identity["is_setup_complete"] = true;
    s.state().section("identity") = identity;
    // Messages that were asked for and are present replace conversations, groups and contacts, and
    // clear_contacts then has no effect. Otherwise, also when the backup holds no messages,
    // clear_contacts decides whether contacts and orgs are emptied or stay.
    if (current.value("restore_messages", false) && payload.contains("messages")) {
      s.state().section("messages")["conversations"] = payload["messages"].value("conversations", Json::array());
      s.state().section("groups")["groups"] = payload["messages"].value("groups", Json::array());
      Json contacts = payload.value("contacts", Json::object());
      contacts["trusted"] = payload.value("trust", Json::array());
      s.state().section("contacts") = contacts;
    } else if (current.value("clear_contacts", false)) {
      s.state().section("contacts") = Json::object();
      s.state().section("orgs")["orgs"] = Json::array();
    }
    Json& cur = s.state().section("restore")["current"];
    // Only the payload goes; the transaction id and any key with its digest stay in the stage.
    cur.erase("payload");
    cur["state"] = "applied";
    // Part of the saved state, so the news waits for an authenticated client even across another
    // start.
    backup["announce_restored"] = true;
  }
  if (changed) s.state().save();
}

// Called after applyAtStart, so a reset set up here waits for the next start instead of being
// carried out by this one. Other scenario names change nothing and skip the save.
void applyScenario(StandinServer& s) {
  touch(s);
  Json& backup = s.state().section("backup");
  const std::string& name = s.scenario();
  if (name == "wipe_pending") {
    backup["wipe_pending"] = true;
  } else if (name == "restore_failed") {
    backup["restore_failed"] = "the staged identity file was unreadable";
  } else if (name == "restore_staged") {
    Json staged = Json::object();
    staged["transaction_id"] = "txn-scenario";
    staged["state"] = "staged";
    s.state().section("restore")["current"] = staged;
  } else {
    return;
  }
  s.state().save();
}

} // namespace

void useMinimalBackupKdf(bool minimal) { gMinimalKdf = minimal; }

std::string sealStandinBackup(const Json& payload, const std::string& passphrase) { return seal(payload, passphrase); }

// Has the fields payloadOf writes, with empty lists, so inspecting it reports includes_messages as
// true and media_count as 0.
Json sampleBackupPayload(std::int64_t createdAt) {
  Json identity = Json::object();
  identity["identity_hash"] = "5a3c9e0f1b2d4c6e8a0b1c2d3e4f5061";
  identity["destination_hash"] = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  identity["display_name"] = "Sample Restored";
  identity["team"] = "";
  identity["role"] = "";
  identity["avatar_color"] = "#2E7D6B";
  Json payload = Json::object();
  payload["format"] = "quarn-standin-backup";
  payload["identity"] = identity;
  payload["name"] = "Sample Restored";
  payload["created_at"] = createdAt;
  payload["contacts"] = Json::object();
  payload["trust"] = Json::array();
  Json messages = Json::object();
  messages["conversations"] = Json::array();
  messages["groups"] = Json::array();
  payload["messages"] = messages;
  return payload;
}

void decorateBackupStatus(StandinServer& s, Json& status) {
  touch(s);
  const Json& backup = s.state().section("backup");
  // Written even when false, whereas "restore_failed" appears only while there is a notice.
  status["wipe_pending"] = backup.value("wipe_pending", false);
  if (backup.contains("restore_failed")) status["restore_failed"] = backup["restore_failed"];
}

// Only marks and saves. The erasing is left to applyAtStart, and "cancel_profile_deletion" can
// take the mark back until then.
void markWipePending(StandinServer& s) {
  touch(s);
  s.state().section("backup")["wipe_pending"] = true;
  s.state().save();
}

void registerBackupHandlers(StandinServer& server) {
  // A result of 1 means libsodium was already set up and is fine. On failure nothing is applied
  // and no backup request is registered.
  if (sodium_init() < 0) return;
  // What the last run left for this start goes first; the scenario then
  // sets up this run's situation.
  applyAtStart(server);
  applyScenario(server);

  server.registerHandler("export_identity_backup",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> { return exportBackup(s, r); });
  server.registerHandler("inspect_identity_backup", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    return inspectBackup(s, r);
  });
  server.registerHandler("import_identity_backup",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> { return importBackup(s, r); });
  server.registerHandler("ack_restore_failure", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    touch(s);
    s.state().section("backup").erase("restore_failed");
    s.state().save();
    return event("restore_failure_acknowledged");
  });
  server.registerHandler("cancel_profile_deletion", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    touch(s);
    Json& backup = s.state().section("backup");
    // Read before the erase, so the reply tells whether a reset was really waiting.
    const bool discarded = backup.value("wipe_pending", false);
    backup.erase("wipe_pending");
    s.state().save();
    Json reply = event("profile_deletion_cancelled");
    reply["discarded"] = discarded;
    return reply;
  });

  // The store module deletes the slices; here the report gains what a real
  // back end adds: a restart for a new identity or a full reset, the key to
  // clear when the client handed one over, the reset that waits for the next
  // start, and deleted exports. A scripted failure ("fail_slice" in the
  // "backup" section) reports that slice as failed.
  StandinHandler deleteSlices = server.handlerOf("delete_profile_data");
  // The handler already in place was fetched before this one takes the name, and is captured by
  // copy. It runs first and does the deleting; this one edits its reply.
  server.registerHandler("delete_profile_data", [deleteSlices](StandinServer& s,
                                                               const StandinRequest& r) -> std::optional<Json> {
    std::optional<Json> reply = deleteSlices ? deleteSlices(s, r) : std::nullopt;
    // A refusal, or no answer at all, passes through untouched and has none of the effects below.
    if (!reply || reply->value("event", "") != "profile_data_deleted") return reply;
    touch(s);
    const Json deleted = reply->value("deleted", Json::object());
    const bool everything = deleted.value("everything", false);
    const bool identity = deleted.value("identity", false);
    const bool messages = deleted.value("messages", false);
    Json failed = Json::array();
    const std::string failSlice = s.state().section("backup").value("fail_slice", "");
    if (!failSlice.empty()) failed.push_back(failSlice);
    // Exports go with the messages as well as with everything; deleting the identity alone keeps
    // them.
    if (everything || messages) {
      const std::string folder = s.home() + "/exports";
      // Null when the folder does not exist, as before a first export.
      if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) ::unlink((folder + "/" + name).c_str());
        g_dir_close(dir);
      }
    }
    // When only the identity was deleted, no reset is marked: restart_required is true, while
    // staged and keychain_clear_required are false.
    if (everything) markWipePending(s);
    (*reply)["failed"] = failed;
    (*reply)["restart_required"] = everything || identity;
    (*reply)["keychain_clear_required"] = everything && !s.databaseKey().empty();
    (*reply)["staged"] = everything;
    return reply;
  });

  // After a start that applied a restore, the first client hears of it
  // once its authentication has been answered.
  StandinHandler authenticate = server.handlerOf("authenticate");
  // A token for the delayed push. This local reference ends with the function, so from then on the
  // registered handler and its copies keep it alive.
  auto alive = std::make_shared<int>(0);
  server.registerHandler("authenticate", [authenticate, alive](StandinServer& s,
                                                               const StandinRequest& r) -> std::optional<Json> {
    std::optional<Json> reply = authenticate ? authenticate(s, r) : std::nullopt;
    if (!reply || reply->value("event", "") != "authenticated") return reply;
    touch(s);
    if (!s.state().section("backup").value("announce_restored", false)) return reply;
    // Erased and saved before the push is scheduled, so a second authentication does not announce
    // the same restore again.
    s.state().section("backup").erase("announce_restored");
    s.state().save();
    Json pushed = event("identity_restored");
    const Json& identity = s.state().section("identity");
    pushed["identity_hash"] = identity.value("identity_hash", "");
    pushed["destination_hash"] = identity.value("destination_hash", "");
    pushed["device_hash"] = identity.value("identity_hash", "");
    // Held weakly, since a shared reference inside the scheduled call would keep the token alive
    // by itself and the test would always pass.
    std::weak_ptr<int> life = alive;
    // The delay lets this handler return its reply first. The event is copied in, but s is a
    // reference, used only while the token still lives.
    s.clock().schedule(50, [&s, life, pushed]() {
      if (!life.expired()) s.pushEvent(pushed);
    });
    return reply;
  });
}

} // namespace quarn::standin
