/*
 * Tests the Ogg Opus writer and reader against libogg, opusfile and the opus command line tools.
 * The helpers at the top read or build streams with those libraries and so give a view that does
 * not depend on our own page code. The writer tests check page layout, headers and exact decoded
 * samples. The reader tests feed in files from opusenc, repacked pages, damaged streams with valid
 * checksums and streams at the size limits. The last tests cover the shared codec instance and
 * encoding away from the main loop.
 */
#include <gtest/gtest.h>

#include <ogg/ogg.h>
#include <opus/opusfile.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "lib/services/ogg_pages.hpp"
#include "lib/services/voice_codec.hpp"
#include "lib/services/voice_errors.hpp"
#include "tests/headless/voice/voice_fixtures.hpp"

namespace quarn {
namespace {

using namespace voicetest;

// ------------------------------------------------------------ oracles

// A page as libogg sees it.
struct OraclePage {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t serial = 0;
  long sequence = 0;
  bool bos = false, eos = false, continued = false;
  // Position at 48 kHz after the last packet that ends on the page, or −1 if none ends there.
  std::int64_t granule = 0;
  int packetsEnding = 0;
  std::uint32_t crc = 0; // libogg's own checksum of the page
  // The segment table: one length byte per segment, where a value under 255 ends a packet.
  std::vector<std::uint8_t> lacing;
};

struct OracleStream {
  std::vector<OraclePage> pages;
  std::vector<VoiceBytes> packets;
};

// Hands the whole file to libogg at once, then takes pages until it reports anything but a page.
// Lost sync also ends the loop, so damaged input gives the pages before the damage.
OracleStream readWithLibogg(std::span<const std::uint8_t> file) {
  OracleStream s;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char* buf = ogg_sync_buffer(&oy, static_cast<long>(file.size()));
  std::memcpy(buf, file.data(), file.size());
  ogg_sync_wrote(&oy, static_cast<long>(file.size()));
  ogg_stream_state os;
  bool streamInit = false;
  ogg_page og;
  std::size_t offset = 0;
  while (ogg_sync_pageout(&oy, &og) == 1) {
    OraclePage p;
    // Summing page lengths gives file offsets because the pages taken follow each other without
    // gaps from byte 0.
    p.offset = offset;
    p.length = static_cast<std::size_t>(og.header_len + og.body_len);
    offset += p.length;
    p.serial = static_cast<std::uint32_t>(ogg_page_serialno(&og));
    p.sequence = ogg_page_pageno(&og);
    p.bos = ogg_page_bos(&og);
    p.eos = ogg_page_eos(&og);
    p.continued = ogg_page_continued(&og);
    p.granule = ogg_page_granulepos(&og);
    p.packetsEnding = ogg_page_packets(&og);
    // The fixed part of a page header is 27 bytes, and the rest of it is the segment table.
    p.lacing.assign(og.header + 27, og.header + og.header_len);
    // Recompute the checksum on a copy with libogg.
    std::vector<unsigned char> header(og.header, og.header + og.header_len);
    std::vector<unsigned char> body(og.body, og.body + og.body_len);
    // The page points into libogg's own buffer and the checksum call writes into the header.
    // Working on a copy leaves the original page untouched for the packet reader below.
    ogg_page copy = og;
    copy.header = header.data();
    copy.body = body.data();
    ogg_page_checksum_set(&copy);
    // The checksum is the little-endian 32-bit field at byte 22 of the page header.
    p.crc = le::u32(header.data() + 22);
    s.pages.push_back(p);
    if (!streamInit) {
      // The packet reader is tied to the first page's serial number. libogg rejects pages with
      // another serial, so packets come from the first stream while the page list can hold
      // several.
      ogg_stream_init(&os, ogg_page_serialno(&og));
      streamInit = true;
    }
    ogg_stream_pagein(&os, &og);
    ogg_packet op;
    while (ogg_stream_packetout(&os, &op) == 1) s.packets.emplace_back(op.packet, op.packet + op.bytes);
  }
  // Without a first page the stream state was never initialised and must not be cleared.
  if (streamInit) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return s;
}

// Writes packets with libogg: each header on a page of its own, the audio
// packets packed into pages of about `fill` bytes (so they share pages and
// run across page boundaries).
VoiceBytes writeWithLibogg(const std::vector<VoiceBytes>& packets, std::int64_t finalGranule, long fill,
                           std::uint32_t serial = 0x1234567) {
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  VoiceBytes out;
  ogg_page og;
  // Without flush, libogg holds packets back until about `fill` bytes are waiting. With flush, it
  // writes out what it has.
  auto drain = [&](bool flush) {
    while (flush ? ogg_stream_flush_fill(&os, &og, fill) : ogg_stream_pageout_fill(&os, &og, fill)) {
      out.insert(out.end(), og.header, og.header + og.header_len);
      out.insert(out.end(), og.body, og.body + og.body_len);
    }
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packets[i].data());
    op.bytes = static_cast<long>(packets[i].size());
    op.b_o_s = i == 0;
    op.e_o_s = i + 1 == packets.size();
    // The two headers have position 0. Packet i gets i × 960, counting 20 ms per packet at 48 kHz,
    // and the last packet takes the caller's value, which sets the stream's length.
    op.granulepos = i < 2 ? 0 : (i + 1 == packets.size() ? finalGranule : static_cast<std::int64_t>(i) * 960);
    op.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&os, &op);
    // Flushing after packets 0 and 1 gives each header its own page, which Ogg Opus requires.
    drain(i < 2);
  }
  drain(true);
  ogg_stream_clear(&os);
  return out;
}

struct OpusfileView {
  std::int64_t total = -1; // samples per channel after the pre-skip
  int preSkip = -1;
  int channels = -1;
};

OpusfileView readWithOpusfile(std::span<const std::uint8_t> file) {
  OpusfileView v;
  int err = 0;
  OggOpusFile* of = op_open_memory(file.data(), file.size(), &err);
  // When opusfile refuses the stream, the fields keep their −1 and cannot match a real length,
  // pre-skip or channel count.
  if (!of) return v;
  v.total = op_pcm_total(of, -1);
  v.preSkip = static_cast<int>(op_head(of, -1)->pre_skip);
  v.channels = op_channel_count(of, -1);
  op_free(of);
  return v;
}

// opusdec's 48 kHz output without dither: the same libopus decode, written by
// an independent program.
VoiceBytes decodeWithOpusdec(const test::TempDir& dir, std::span<const std::uint8_t> file) {
  const std::string in = dir.file("opusdec_in.opus");
  const std::string out = dir.file("opusdec_out.wav");
  writeBytes(in, file);
  mustRun({"opusdec", "--quiet", "--no-dither", "--rate", "48000", in, out});
  return readBytes(out);
}

std::shared_ptr<VoiceCodec> codec() {
  // Loaded on first use and kept until the process ends, so the tests using this helper share one
  // codec.
  static std::shared_ptr<VoiceCodec> c = VoiceCodec::load();
  return c;
}

// Only a VoiceFormatError gives its bare text. Any other standard exception gets a prefix, so a
// right message with the wrong type does not match.
std::string formatErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const VoiceFormatError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
  return "accepted";
}

std::string decodeError(std::span<const std::uint8_t> file) {
  return formatErrorOf([&] { codec()->decodeOggNow(file); });
}

// Page boundaries of one of our files, by our own layout (one packet a page).
std::vector<std::size_t> pageOffsets(std::span<const std::uint8_t> file) {
  std::vector<std::size_t> offs;
  std::size_t off = 0;
  while (off + 27 <= file.size()) {
    offs.push_back(off);
    std::size_t len = 27 + file[off + 26];
    for (int i = 0; i < file[off + 26]; ++i) len += file[off + 27 + i];
    off += len;
  }
  return offs;
}

std::vector<std::int16_t> speechSamples(const test::TempDir& dir, int rate, double seconds = 0) {
  auto s = readWav(readBytes(speechWav(dir, rate))).samples;
  // Zero seconds means the whole recording, and a recording shorter than asked for is left as it
  // is, not padded.
  if (seconds > 0) s.resize(std::min(s.size(), static_cast<std::size_t>(seconds * rate)));
  return s;
}

// The encoder's look-ahead in input samples, as the pre-skip field gives it.
std::int64_t lookaheadOf(std::span<const std::uint8_t> ogg, int rate) {
  const auto packets = ogg::splitPackets(ogg);
  // The pre-skip is stored at byte 10 of the OpusHead packet in 48 kHz samples. A value of 312 at
  // an input rate of 16 kHz would be 312 / 3 = 104 input samples.
  return le::u16(packets[0].data() + 10) / (48000 / rate);
}

// ------------------------------------------------------------ writer

TEST(OggOpusWriter, PagesAreWhatLiboggOpusinfoOpusdecAndOpusfileExpect) {
  test::TempDir dir;
  for (int rate : {8000, 12000, 16000, 24000, 48000}) {
    SCOPED_TRACE(rate);
    const std::string wavPath = speechWav(dir, rate);
    const VoiceBytes wav = readBytes(wavPath);
    const std::int64_t n = static_cast<std::int64_t>(readWav(wav).samples.size());
    const VoiceBytes ogg = codec()->encodeWavNow(wav);
    // g is the number of 48 kHz samples per input sample, and frame is 20 ms of input: 3 and 320
    // at 16 kHz.
    const std::int64_t g = 48000 / rate;
    const std::int64_t frame = rate / 50;
    const std::int64_t l = lookaheadOf(ogg, rate);
    EXPECT_GT(l, 0);

    const OracleStream s = readWithLibogg(ogg);
    // Two header pages, then one page per frame until the input and the encoder's look-ahead are
    // covered. With n = 16000, l = 104 and 320 samples a frame, 16,104 samples need 51 frames, so
    // 53 pages.
    const std::size_t pages = static_cast<std::size_t>(2 + (n + l + frame - 1) / frame);
    ASSERT_EQ(s.pages.size(), pages);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < pages; ++i) {
      const OraclePage& p = s.pages[i];
      SCOPED_TRACE(i);
      bytes += p.length;
      EXPECT_EQ(p.serial, s.pages[0].serial);
      EXPECT_LT(p.serial, 2147483647u);
      EXPECT_EQ(p.sequence, static_cast<long>(i));
      EXPECT_EQ(p.bos, i == 0);
      EXPECT_EQ(p.eos, i + 1 == pages);
      EXPECT_FALSE(p.continued);
      EXPECT_EQ(p.packetsEnding, 1);
      EXPECT_EQ(p.crc, le::u32(ogg.data() + p.offset + 22));
      // Page 2 holds the first audio frame, so page i ends after i − 1 frames, 960 samples each at
      // 48 kHz. The last page gives the true end, which tells players how much of its padded frame
      // to drop.
      const std::int64_t want = i < 2 ? 0 : (i + 1 == pages ? (n + l) * g : static_cast<std::int64_t>(i - 1) * frame * g);
      EXPECT_EQ(p.granule, want);
    }
    EXPECT_EQ(bytes, ogg.size());
    ASSERT_EQ(s.packets.size(), pages);
    EXPECT_EQ(s.pages.back().granule, n * g + l * g);

    const std::string head = toString(s.packets[0]);
    ASSERT_EQ(head.size(), 19u);
    // The length is passed explicitly because these strings hold binary bytes. The two bytes after
    // the name are version 1 and one channel; the comparisons further down find zero gain and
    // mapping family 0 at the end, where a plain C string would stop at the first zero.
    EXPECT_EQ(head.substr(0, 10), std::string("OpusHead\x01\x01", 10));
    EXPECT_EQ(le::u16(s.packets[0].data() + 10), l * g);
    EXPECT_EQ(le::u32(s.packets[0].data() + 12), static_cast<std::uint32_t>(rate));
    EXPECT_EQ(head.substr(16), std::string("\0\0\0", 3));
    // 8 bytes of name, a 4-byte length of 5, the vendor text and a 4-byte comment count of zero
    // make 21 bytes.
    EXPECT_EQ(toString(s.packets[1]), std::string("OpusTags\x05\0\0\0Quarn\0\0\0\0", 21));

    const std::string path = dir.file("ours.opus");
    writeBytes(path, ogg);
    const std::string info = mustRun({"opusinfo", path});
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    EXPECT_NE(info.find("Pre-skip: " + std::to_string(l * g)), std::string::npos) << info;
    EXPECT_NE(info.find("Channels: 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Original sample rate: " + std::to_string(rate) + " Hz"), std::string::npos) << info;
    EXPECT_NE(info.find("Encoded with Quarn"), std::string::npos) << info;

    const OpusfileView of = readWithOpusfile(ogg);
    // opusfile leaves out the pre-skip: (n + l) × g − l × g is the input's exact length at 48 kHz.
    EXPECT_EQ(of.total, n * g);
    EXPECT_EQ(of.preSkip, l * g);
    EXPECT_EQ(of.channels, 1);

    const VoiceBytes theirs = decodeWithOpusdec(dir, ogg);
    const auto theirSamples = samplesOf(theirs);
    EXPECT_EQ(static_cast<std::int64_t>(theirSamples.size()), n * 48000 / rate);
    // Our reader takes the same stream, to the same samples.
    const VoiceBytes ours = codec()->decodeOggNow(ogg);
    // The whole files are compared, so our WAV header must match opusdec's as well as the samples.
    EXPECT_EQ(ours, theirs);
  }
}

TEST(OggOpusWriter, SegmentTables) {
  struct Case {
    std::size_t length;
    std::vector<std::uint8_t> lacing;
  };
  // A packet is written as as many 255s as fit and then the remainder, even if that is 0; without
  // the 0, a 255-byte packet would look unfinished. 4,000 is 15 × 255 + 175.
  const std::vector<Case> cases = {
      {0, {0}},
      {1, {1}},
      {254, {254}},
      {255, {255, 0}},
      {256, {255, 1}},
      {4000, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 175}},
      {65024, std::vector<std::uint8_t>(254, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    VoiceBytes packet(c.length);
    for (std::size_t i = 0; i < c.length; ++i) packet[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> lacing = c.lacing;
    // 65,024 is 254 × 255 + 254, so the 255th and last table entry holds the remainder.
    if (c.length == 65024) lacing.push_back(254);
    VoiceBytes page;
    ogg::appendPage(page, packet, 77, 0, ogg::kFirstPage | ogg::kLastPage, 960);
    // The table always has length / 255 + 1 entries, one of them for an empty packet.
    EXPECT_EQ(page.size(), 27 + (c.length / 255 + 1) + c.length);
    const OracleStream s = readWithLibogg(page);
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0].lacing, lacing);
    EXPECT_EQ(s.pages[0].crc, le::u32(page.data() + 22));
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0], packet);
    EXPECT_EQ(ogg::splitPackets(page)[0].size(), c.length);
  }
  VoiceBytes tooBig(65025), page;
  // 65,025 is 255 × 255 and would need a closing 0 as entry 256, more than one page's table can
  // hold.
  EXPECT_THROW(ogg::appendPage(page, tooBig, 1, 0, 0, 0), std::length_error);
}

TEST(OggOpusWriter, RecordingShorterThanOneFrameGivesThreePages) {
  const int rate = 16000;
  // Shorter than a frame less the look-ahead: the first audio frame already
  // reaches the end.
  std::vector<std::int16_t> tiny(100);
  for (std::size_t i = 0; i < tiny.size(); ++i) tiny[i] = static_cast<std::int16_t>(i * 100);
  const VoiceBytes ogg = codec()->encodeWavNow(wavOf(tiny, rate));
  // Makes sure the input really covers this case: 100 samples plus the look-ahead must fit in one
  // frame of 320.
  ASSERT_LE(100 + lookaheadOf(ogg, rate), rate / 50);
  const OracleStream s = readWithLibogg(ogg);
  ASSERT_EQ(s.pages.size(), 3u);
  EXPECT_TRUE(s.pages[2].eos);
  // The flag byte must hold the last-page bit and nothing else. The single audio page ends the
  // stream but neither starts it nor continues a packet.
  EXPECT_EQ(ogg.data()[s.pages[2].offset + 5], ogg::kLastPage);
  // The padding is cut off again on decoding: 100 samples at 16 kHz are 300 at 48 kHz.
  EXPECT_EQ(samplesOf(codec()->decodeOggNow(ogg)).size(), 300u);
}

TEST(OggOpusWriter, SerialNumbersDiffer) {
  std::vector<std::int16_t> tone(1600, 1000);
  const VoiceBytes wav = wavOf(tone, 8000);
  std::set<std::uint32_t> serials;
  // The serial number is at byte 14 of the first page. One repeat among eight is tolerated, since
  // random numbers may collide.
  for (int i = 0; i < 8; ++i) serials.insert(le::u32(codec()->encodeWavNow(wav).data() + 14));
  EXPECT_GT(serials.size(), 6u);
}

TEST(OggOpusWriter, TenMinutesAt48kRoundTrip) {
  // The longest recording the reader accepts must come back whole: its last
  // granule (ten minutes plus the pre-skip) lies past 28,800,000.
  std::vector<std::int16_t> samples(48000u * 600u);
  for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = static_cast<std::int16_t>((i * 31) % 2000 - 1000);
  const VoiceBytes wav = wavOf(samples, 48000);
  samples = {};
  const VoiceBytes ogg = codec()->encodeWavNow(wav);
  const OpusfileView of = readWithOpusfile(ogg);
  // opusfile's count leaves out the pre-skip, so it is exactly 600 s × 48,000.
  EXPECT_EQ(of.total, 28800000);
  const VoiceBytes back = codec()->decodeOggNow(ogg);
  EXPECT_EQ(back.size(), 44u + 2u * 28800000u);
}

// ------------------------------------------------------------ reader

TEST(OggOpusReader, DecodesFilesMadeByOpusenc) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> opusenc;
    bool expectContinued = false;
  };
  const std::vector<Case> cases = {
      {"mono, several packets per page", 16000, 1, {}},
      {"stereo", 48000, 2, {}},
      {"2.5 ms frames", 24000, 1, {"--framesize", "2.5"}},
      {"60 ms frames with comments", 12000, 1, {"--framesize", "60", "--comment", "TITLE=hello", "--artist", "Someone"}},
      // opusenc keeps audio packets whole; a comment header too long for one
      // page (but within the 65,536-byte packet limit) runs across two.
      {"stereo, header packet across pages", 48000, 2, {"--padding", "0", "--comment", "COMMENT=" + std::string(65300, 'a')}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sox;
    if (c.channels == 2) sox = {"-c", "2"};
    const std::string wav = speechWav(dir, c.rate, sox);
    const std::string path = dir.file("opusenc.opus");
    std::vector<std::string> argv = {"opusenc", "--quiet"};
    argv.insert(argv.end(), c.opusenc.begin(), c.opusenc.end());
    argv.push_back(wav);
    argv.push_back(path);
    mustRun(argv);
    const VoiceBytes file = readBytes(path);

    const OracleStream s = readWithLibogg(file);
    bool multi = false, continued = false;
    for (const auto& p : s.pages) {
      multi = multi || p.packetsEnding > 1;
      continued = continued || p.continued;
    }
    // Our writer puts one packet on each page, so this confirms that opusenc's files really do
    // test pages with several.
    EXPECT_TRUE(multi);
    EXPECT_EQ(continued, c.expectContinued);

    const VoiceBytes ours = codec()->decodeOggNow(file);
    // The channel count is kept, while the output rate is 48 kHz whatever rate the file was made
    // from.
    EXPECT_EQ(le::u16(ours.data() + 22), c.channels);
    EXPECT_EQ(le::u32(ours.data() + 24), 48000u);
    EXPECT_EQ(ours, decodeWithOpusdec(dir, file));
    // opusfile counts samples per channel, and the WAV data interleaves the channels.
    EXPECT_EQ(static_cast<std::int64_t>(samplesOf(ours).size()), readWithOpusfile(file).total * c.channels);
  }
}

// Packs packets into pages of at most `maxBody` payload bytes, cutting
// packets at any segment boundary (as a muxer may), with libogg's checksum.
VoiceBytes packAcrossPages(const std::vector<VoiceBytes>& packets, std::int64_t finalGranule, std::size_t maxBody) {
  // One entry of a segment table, with the packet it belongs to and where its bytes start.
  struct Seg {
    std::size_t packet, offset;
    std::uint8_t lace;
  };
  std::vector<Seg> segs;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::size_t off = 0;
    // Runs until a segment shorter than 255 is stored, so an empty packet, or one whose size is a
    // multiple of 255, gets its closing zero-length segment.
    for (;;) {
      const std::size_t lace = std::min<std::size_t>(255, packets[i].size() - off);
      segs.push_back({i, off, static_cast<std::uint8_t>(lace)});
      off += lace;
      if (lace < 255) break;
    }
  }
  VoiceBytes out;
  std::size_t next = 0;
  std::uint32_t seq = 0;
  bool midPacket = false;
  while (next < segs.size()) {
    // Headers keep pages of their own.
    std::size_t end = next, body = 0;
    // A page takes segments while it has fewer than 255 and stays within maxBody. The first one is
    // taken whatever its size, or a limit of 10 would never get past a 255-byte segment.
    while (end < segs.size() && end - next < 255 && (end == next || body + segs[end].lace <= maxBody) &&
           (segs[next].packet >= 2 || segs[end].packet == segs[next].packet)) {
      body += segs[end].lace;
      ++end;
    }
    // A page on which no packet ends must carry −1. Otherwise the last packet that ends there sets
    // the position.
    std::int64_t granule = -1;
    for (std::size_t k = next; k < end; ++k)
      if (segs[k].lace < 255) granule = segs[k].packet < 2 ? 0 : static_cast<std::int64_t>(segs[k].packet) * 960;
    const bool last = end == segs.size();
    if (last) granule = finalGranule;
    VoiceBytes page = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0x43, 0x65, 0x07};
    // The flag bits are 1 for a page that continues a packet, 2 for the first page and 4 for the
    // last.
    page[5] = static_cast<std::uint8_t>((midPacket ? 1 : 0) | (seq == 0 ? 2 : 0) | (last ? 4 : 0));
    le::put64(page.data() + 6, static_cast<std::uint64_t>(granule));
    // Fills the sequence number, checksum and segment count with zeros up to byte 27, and the
    // fields are written in afterwards.
    page.resize(27);
    le::put32(page.data() + 18, seq++);
    page[26] = static_cast<std::uint8_t>(end - next);
    for (std::size_t k = next; k < end; ++k) page.push_back(segs[k].lace);
    const std::size_t headerLen = page.size();
    for (std::size_t k = next; k < end; ++k) {
      const auto& pk = packets[segs[k].packet];
      page.insert(page.end(), pk.begin() + static_cast<long>(segs[k].offset),
                  pk.begin() + static_cast<long>(segs[k].offset + segs[k].lace));
    }
    ogg_page og;
    og.header = page.data();
    og.header_len = static_cast<long>(headerLen);
    og.body = page.data() + headerLen;
    og.body_len = static_cast<long>(page.size() - headerLen);
    // The checksum covers header and payload, so it comes last. libogg writes it straight into the
    // page through the header pointer.
    ogg_page_checksum_set(&og);
    out.insert(out.end(), page.begin(), page.end());
    // If the last segment is a full 255 bytes, its packet runs on and the next page needs the
    // continued flag.
    midPacket = segs[end - 1].lace == 255;
    next = end;
  }
  return out;
}

TEST(OggOpusReader, PacketsSharingAndCrossingPagesDecodeAlike) {
  test::TempDir dir;
  // opusenc at a high rate makes packets of several segments each.
  const std::string path = dir.file("long_packets.opus");
  mustRun({"opusenc", "--quiet", "--bitrate", "160", "--framesize", "40", speechWav(dir, 48000), path});
  const VoiceBytes ogg = readBytes(path);
  const OracleStream s = readWithLibogg(ogg);
  const std::vector<VoiceBytes>& packets = s.packets;
  // A packet under 255 bytes is a single segment and could not be cut, so the test needs long
  // ones.
  ASSERT_GT(packets[5].size(), 255u);
  // The smallest limit puts each full segment on a page of its own, 300 bytes mixes ends and
  // starts of packets, and 65,025 is the most a page can hold.
  for (std::size_t maxBody : {10u, 300u, 65025u}) {
    SCOPED_TRACE(maxBody);
    const VoiceBytes repacked = packAcrossPages(packets, s.pages.back().granule, maxBody);
    // libogg reads back the same packets from it.
    const OracleStream r = readWithLibogg(repacked);
    ASSERT_EQ(r.packets, packets);
    bool continued = false, shared = false;
    for (const auto& p : r.pages) {
      continued = continued || p.continued;
      shared = shared || p.packetsEnding > 1;
      EXPECT_EQ(p.crc, le::u32(repacked.data() + p.offset + 22));
    }
    EXPECT_TRUE(continued); // by size, or by the 255-segment table
    // At 10 bytes no full segment fits beside another, so no page ends two of these packets.
    EXPECT_EQ(shared, maxBody > 10);
    EXPECT_EQ(codec()->decodeOggNow(repacked), codec()->decodeOggNow(ogg));
  }
  // The continued flag must match what is pending: set it on a page that
  // starts a fresh packet, or clear it where one runs on, and it is refused.
  const VoiceBytes crossing = packAcrossPages(packets, s.pages.back().granule, 10);
  const OracleStream r = readWithLibogg(crossing);
  for (bool wantContinued : {true, false}) {
    for (const auto& p : r.pages) {
      // Skips the early pages, then finds the first page whose flag is the opposite of the one
      // wanted, so the flip below sets the flag in one pass and clears it in the other.
      if (p.sequence < 3 || p.continued == wantContinued) continue;
      VoiceBytes bad = crossing;
      bad[p.offset + 5] ^= ogg::kContinued;
      ogg_page og;
      og.header = bad.data() + p.offset;
      og.header_len = static_cast<long>(27 + p.lacing.size());
      og.body = og.header + og.header_len;
      og.body_len = static_cast<long>(p.length) - og.header_len;
      // Renewing the checksum means the refusal comes from the flag and not from a checksum
      // mismatch.
      ogg_page_checksum_set(&og);
      EXPECT_EQ(decodeError(bad), "Corrupt or unsupported Ogg stream") << wantContinued;
      break;
    }
  }
}

TEST(OggOpusReader, EveryByteFlippedIsRefused) {
  test::TempDir dir;
  // The input is kept to 0.2 s because the loop below decodes the file once for each of its bytes.
  const VoiceBytes ogg = codec()->encodeWavNow(wavOf(speechSamples(dir, 8000, 0.2), 8000));
  const auto offs = pageOffsets(ogg);
  std::set<std::size_t> framing; // capture pattern and version of every page
  for (auto o : offs)
    for (std::size_t k = 0; k < 5; ++k) framing.insert(o + k);
  for (std::size_t i = 0; i < ogg.size(); ++i) {
    VoiceBytes bad = ogg;
    // XOR with a non-zero value changes the byte whatever it was, so no round tests an intact
    // file.
    bad[i] ^= 0x5A;
    const std::string err = decodeError(bad);
    SCOPED_TRACE(i);
    if (framing.count(i)) {
      EXPECT_EQ(err, "Invalid Ogg page");
    } else {
      // A changed segment count or segment length can push the page's end past the file, which
      // reads as truncation. Other changes show up as a mismatch in the page's checksum or fields.
      EXPECT_TRUE(err == "Corrupt or unsupported Ogg stream" || err == "Truncated Ogg page" ||
                  err == "Truncated Ogg payload")
          << err;
    }
  }
}

// Rebuilds one of our files page by page, letting `edit` change any page's
// packet, type or granule, with valid checksums.
struct Rebuilt {
  // The three lists share one index, because our writer puts one packet on each page. A test that
  // drops pages has to shorten each of them.
  std::vector<VoiceBytes> packets;
  std::vector<std::uint8_t> types;
  std::vector<std::int64_t> granules;
  std::uint32_t serial;

  explicit Rebuilt(std::span<const std::uint8_t> ogg) : serial(le::u32(ogg.data() + 14)) {
    for (auto o : pageOffsets(ogg)) {
      const std::uint8_t* p = ogg.data() + o;
      types.push_back(p[5]);
      granules.push_back(static_cast<std::int64_t>(le::u64(p + 6)));
    }
    // The loop reads a member of the returned temporary, which keeps the whole object alive until
    // the loop ends.
    for (auto& pk : readWithLibogg(ogg).packets) packets.push_back(pk);
  }
  // Page numbers are given out afresh from the index and appendPage writes new checksums, so an
  // edit is judged by its content alone.
  VoiceBytes bytes() const {
    VoiceBytes out;
    for (std::size_t i = 0; i < packets.size(); ++i)
      ogg::appendPage(out, packets[i], serial, static_cast<std::uint32_t>(i), types[i], granules[i]);
    return out;
  }
};

TEST(OggOpusReader, DamagedAndUnsupportedStreams) {
  test::TempDir dir;
  const VoiceBytes ogg = codec()->encodeWavNow(wavOf(speechSamples(dir, 16000, 0.5), 16000));
  const VoiceBytes other = codec()->encodeWavNow(wavOf(speechSamples(dir, 16000, 0.3), 16000));
  const auto offs = pageOffsets(ogg);
  const auto otherOffs = pageOffsets(other);
  const std::size_t last = offs.back();
  // The first page has one segment, so its header is 28 bytes, and the pre-skip is at byte 10 of
  // the packet after it.
  const std::int64_t preSkip = le::u16(ogg.data() + offs[0] + 28 + 10);
  const std::int64_t finalGranule = static_cast<std::int64_t>(le::u64(ogg.data() + last + 6));

  auto cat = [](VoiceBytes a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Changes just the end position. At the pre-skip no audio is left. One frame more, 960, passes
  // the decoded audio because the last frame's padding is shorter than that, and one sample less
  // merely trims the end.
  auto withGranule = [&](std::int64_t g) {
    Rebuilt r(ogg);
    r.granules.back() = g;
    return r.bytes();
  };
  auto withHead = [&](std::function<void(VoiceBytes&)> edit) {
    Rebuilt r(ogg);
    edit(r.packets[0]);
    return r.bytes();
  };

  struct Case {
    const char* name;
    VoiceBytes file;
    const char* error;
  };
  // The expected text pins down which check refuses the file. Cuts and joins are made on the raw
  // bytes, while edits inside packets go through Rebuilt to get past the checksum.
  const std::vector<Case> cases = {
      {"rebuilt unchanged", Rebuilt(ogg).bytes(), "accepted"},
      {"trailing byte", cat(ogg, VoiceBytes{0}), "Invalid Ogg page"},
      {"trailing copy of the last page", cat(ogg, {ogg.data() + last, ogg.size() - last}), "Invalid Ogg page"},
      {"garbage between pages", [&] {
         VoiceBytes b = ogg;
         // The two bytes sit exactly where the reader expects the next page to begin.
         b.insert(b.begin() + static_cast<long>(offs[3]), {'x', 'y'});
         return b;
       }(), "Invalid Ogg page"},
      {"chained second stream", cat(ogg, other), "Invalid Ogg page"},
      {"page of a second serial", [&] {
         VoiceBytes b(ogg.begin(), ogg.begin() + static_cast<long>(offs[3]));
         // The foreign page has a valid checksum and the sequence number expected at this place,
         // so its serial number is what gives it away.
         b.insert(b.end(), other.begin() + static_cast<long>(otherOffs[3]), other.begin() + static_cast<long>(otherOffs[4]));
         return b;
       }(), "Corrupt or unsupported Ogg stream"},
      {"missing a page", [&] {
         // The remaining pages are intact, but their numbers jump from 2 to 4.
         VoiceBytes b(ogg.begin(), ogg.begin() + static_cast<long>(offs[3]));
         b.insert(b.end(), ogg.begin() + static_cast<long>(offs[4]), ogg.end());
         return b;
       }(), "Corrupt or unsupported Ogg stream"},
      {"no last page", VoiceBytes(ogg.begin(), ogg.begin() + static_cast<long>(last)), "Incomplete Ogg voice note"},
      {"cut inside the last page's payload", VoiceBytes(ogg.begin(), ogg.end() - 1), "Truncated Ogg payload"},
      {"cut inside a segment table", VoiceBytes(ogg.begin(), ogg.begin() + static_cast<long>(last) + 27),
       "Truncated Ogg page"},
      {"cut inside a page header", VoiceBytes(ogg.begin(), ogg.begin() + static_cast<long>(last) + 20), "Invalid Ogg page"},
      {"empty file", VoiceBytes{}, "Incomplete Ogg voice note"},
      {"headers only", [&] {
         Rebuilt r(ogg);
         r.packets.resize(2);
         r.types.resize(2);
         r.granules.resize(2);
         // Marking the comment page as the last one makes the stream complete, so it is refused
         // for having no audio and not for a missing end.
         r.types[1] = ogg::kLastPage;
         return r.bytes();
       }(), "Unsupported Ogg Opus header"},
      {"mapping family 1", withHead([](VoiceBytes& h) { h[18] = 1; }), "Unsupported Ogg Opus header"},
      {"version 2", withHead([](VoiceBytes& h) { h[8] = 2; }), "Unsupported Ogg Opus header"},
      {"three channels", withHead([](VoiceBytes& h) { h[9] = 3; }), "Unsupported Ogg Opus header"},
      {"no channels", withHead([](VoiceBytes& h) { h[9] = 0; }), "Unsupported Ogg Opus header"},
      {"short OpusHead", withHead([](VoiceBytes& h) { h.resize(18); }), "Unsupported Ogg Opus header"},
      {"longer OpusHead", withHead([](VoiceBytes& h) { h.resize(25, 9); }), "accepted"},
      {"not OpusHead", withHead([](VoiceBytes& h) { h[4] = 'X'; }), "Unsupported Ogg Opus header"},
      {"not OpusTags", [&] {
         Rebuilt r(ogg);
         r.packets[1][0] = 'o';
         return r.bytes();
       }(), "Unsupported Ogg Opus header"},
      {"final granule at the pre-skip", withGranule(preSkip), "Invalid Opus duration"},
      {"final granule past the decoded audio", withGranule(finalGranule + 960), "Invalid Opus duration"},
      {"final granule one sample short", withGranule(finalGranule - 1), "accepted"},
      {"negative final granule", withGranule(-1), "Incomplete Ogg voice note"},
      {"final granule past ten minutes and any pre-skip", withGranule(28800000 + 65536), "Incomplete Ogg voice note"},
      {"audio past ten minutes", withGranule(28800000 + preSkip + 1), "Voice note too long"},
      {"empty audio packet", [&] {
         Rebuilt r(ogg);
         // The page stays well formed with a single zero-length segment; the packet it carries is
         // what gets refused.
         r.packets[3].clear();
         return r.bytes();
       }(), "Invalid Opus packet size"},
      {"packet libopus refuses", [&] {
         Rebuilt r(ogg);
         r.packets[3] = {0xFF}; // code 3 without its frame count
         // Our checks let this packet through, and the −4 in the expected text is libopus's own
         // code for an invalid packet.
         return r.bytes();
       }(), "Opus codec error -4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeError(c.file), c.error);
  }
}

TEST(OggOpusReader, SizeAndCountLimits) {
  // Over 16 MiB: refused before anything is read.
  EXPECT_EQ(decodeError(VoiceBytes(16u * 1024u * 1024u + 1u, 0)), "Ogg file too large");

  // A minimal mono header without pre-skip. The bytes 0x80 0x3E are 16,000 in little-endian order.
  const VoiceBytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0, 0, 0x80, 0x3E, 0, 0, 0, 0, 0};
  const VoiceBytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};

  // Packets of 65,536 bytes pass the splitter; one more byte does not.
  for (std::size_t len : {65536u, 65537u}) {
    // The splitter does not decode, so the long packet's content need not be valid Opus. At 65,536
    // bytes it cannot fit on one page, and the limit therefore applies to the joined packet.
    const VoiceBytes file = writeWithLibogg({head, tags, VoiceBytes(len, 1)}, 960, 4096);
    SCOPED_TRACE(len);
    if (len == 65536) {
      EXPECT_EQ(ogg::splitPackets(file)[2].size(), len);
    } else {
      EXPECT_EQ(formatErrorOf([&] { ogg::splitPackets(file); }), "Ogg packet too large");
    }
  }

  // 240,002 packets pass; one more does not.
  for (std::size_t count : {240002u, 240003u}) {
    std::vector<VoiceBytes> packets = {head, tags};
    // The two headers count too, leaving room for 240,000 audio packets, which is ten minutes of
    // 2.5 ms frames.
    packets.resize(count, VoiceBytes{0xF8});
    const VoiceBytes file = writeWithLibogg(packets, 960, 4096);
    SCOPED_TRACE(count);
    if (count == 240002) {
      EXPECT_EQ(ogg::splitPackets(file).size(), count);
    } else {
      EXPECT_EQ(formatErrorOf([&] { ogg::splitPackets(file); }), "Too many Ogg packets");
    }
  }
}

TEST(OggOpusReader, DecodedLengthLimit) {
  // 120 ms packets of lost frames (code 3, six empty 20 ms frames): each
  // decodes to 5,760 samples of concealment. 5,001 of them hold ten minutes
  // and one packet; 5,002 run past what any note can hold.
  const VoiceBytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0, 0, 0x80, 0x3E, 0, 0, 0, 0, 0};
  const VoiceBytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
  // Both files state the same end position, so only the decoded amount tells them apart. 5,001 ×
  // 5,760 is 28,805,760 samples, which the end position trims to 28,800,000.
  for (std::size_t count : {5001u, 5002u}) {
    std::vector<VoiceBytes> packets = {head, tags};
    // The low bits of 0xFB are code 3, a packet with its own frame count, and the second byte
    // gives that count as 6.
    packets.resize(2 + count, VoiceBytes{0xFB, 0x06});
    const VoiceBytes file = writeWithLibogg(packets, 28800000, 4096);
    SCOPED_TRACE(count);
    if (count == 5001) {
      EXPECT_EQ(codec()->decodeOggNow(file).size(), 44u + 2u * 28800000u);
    } else {
      EXPECT_EQ(decodeError(file), "Voice note too long");
    }
  }
}

TEST(OggOpusReader, OutputGainScalesAndClips) {
  test::TempDir dir;
  const VoiceBytes ogg = codec()->encodeWavNow(wavOf(speechSamples(dir, 16000, 1.0), 16000));
  const auto plain = samplesOf(codec()->decodeOggNow(ogg));
  bool clipped = false;
  for (int gain : {256, -256, 5120}) {
    SCOPED_TRACE(gain);
    Rebuilt r(ogg);
    // The gain is at byte 16 of OpusHead as a signed 16-bit number. Going through int16_t gives
    // −256 its two's complement bytes.
    le::put16(r.packets[0].data() + 16, static_cast<std::uint16_t>(static_cast<std::int16_t>(gain)));
    const auto scaled = samplesOf(codec()->decodeOggNow(r.bytes()));
    ASSERT_EQ(scaled.size(), plain.size());
    // The gain counts 1/256 dB, so 256 is 1 dB, and 5120 is 20 dB or a factor of 10.
    const double factor = std::pow(10.0, gain / 5120.0);
    for (std::size_t i = 0; i < plain.size(); ++i) {
      // Rounding comes before clamping. At a factor of 10, samples beyond about ±3,276 reach the
      // limits.
      const double want = std::clamp(std::round(plain[i] * factor), -32768.0, 32767.0);
      ASSERT_EQ(scaled[i], want) << i;
      clipped = clipped || std::abs(want) == 32767 || want == -32768;
    }
  }
  // Without a clipped sample the clamp would not have been tested, so quiet speech fails here.
  EXPECT_TRUE(clipped);
}

// ------------------------------------------------------------ shared instance

TEST(VoiceCodecInstance, FailedLoadIsRetriedAndSuccessShared) {
  // Drops a codec that an earlier test in this process may have loaded, since it would hide the
  // failures below.
  VoiceCodec::resetInstanceForTesting();
  VoiceCodec::setLibraryCandidates({"/nonexistent/libopus.so.0"});
  EXPECT_THROW(awaitTask(VoiceCodec::instance()), VoiceLibraryError);
  EXPECT_THROW(awaitTask(VoiceCodec::instance()), VoiceLibraryError);

  // A library that opens but lacks the functions fails the same way.
  VoiceCodec::setLibraryCandidates({stagedCodec2Native()});
  // Written out with try and catch because the message is checked as well as the type: it has to
  // name the function that was not found.
  try {
    awaitTask(VoiceCodec::instance());
    ADD_FAILURE() << "loaded without libopus";
  } catch (const VoiceLibraryError& e) {
    EXPECT_NE(std::string(e.what()).find("opus_encoder_create"), std::string::npos) << e.what();
  }

  VoiceCodec::setLibraryCandidates({});
  // Both requests are made before either is awaited, so they must share one codec even when they
  // overlap. There is no reset after the failures above, which shows that a failed load does not
  // block a later one.
  auto first = VoiceCodec::instance();
  auto second = VoiceCodec::instance();
  const auto a = awaitTask(std::move(first));
  const auto b = awaitTask(std::move(second));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(awaitTask(VoiceCodec::instance()), a);
  // Leaves no instance behind, so the next test loads its own.
  VoiceCodec::resetInstanceForTesting();
}

TEST(VoiceCodecInstance, WorkRunsOffTheMainLoop) {
  test::TempDir dir;
  const auto c = awaitTask(VoiceCodec::instance());
  const VoiceBytes wav = readBytes(speechWav(dir, 16000));
  // A minute of speech keeps the worker busy well past a 5 ms timer.
  std::vector<std::int16_t> minute;
  const auto speech = readWav(wav).samples;
  while (minute.size() < 16000u * 60u) minute.insert(minute.end(), speech.begin(), speech.end());
  minute.resize(16000u * 60u);

  bool ticked = false;
  bool done = false;
  bool tickedFirst = false;
  // A lambda without captures converts to the C callback, so the flag travels as the data pointer.
  // G_SOURCE_REMOVE makes the timer fire once.
  g_timeout_add(5, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &ticked);
  std::optional<VoiceBytes> ogg;
  // A static function and not a capturing lambda: a coroutine keeps copies of its parameters,
  // while captures live in the lambda object, which may be gone when the coroutine resumes. The
  // pointers refer to locals of the test, which waits for done.
  struct Run {
    static Task<void> go(Task<VoiceBytes> t, std::optional<VoiceBytes>* out, bool* ticked, bool* first, bool* done) {
      *out = co_await std::move(t);
      *first = *ticked;
      *done = true;
    }
  };
  spawn(Run::go(c->encodeWav(wavOf(minute, 16000)), &ogg, &ticked, &tickedFirst, &done));
  ASSERT_TRUE(test::runUntil([&] { return done; }, 120000));
  // Encoding on the main loop's thread would have held the timer back until the encode was done,
  // and the flag copied at that point would be false.
  EXPECT_TRUE(tickedFirst);
  const VoiceBytes back = awaitTask(c->decodeOgg(*ogg));
  // A minute at 16 kHz comes back at 48 kHz, so with three times as many samples.
  EXPECT_EQ(samplesOf(back).size(), 16000u * 60u * 3u);
  // Four bytes are far too short for a page header, and the error raised by the decode has to
  // arrive through the awaited task.
  EXPECT_THROW(awaitTask(c->decodeOgg(VoiceBytes{'O', 'g', 'g', 'S'})), VoiceFormatError);
}

} // namespace
} // namespace quarn
