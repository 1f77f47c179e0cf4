/*
 * Builds the sample attachments and hands them out as Base64 text. The two coded voice notes are
 * stored as ready Base64 literals, while the PDF, WAV, text and "MZ" files are put together as raw
 * bytes and passed through base64Of(). Images are drawn by landscape() and go straight into
 * encoded(), which takes over the pixbuf and releases it. The functions that return a reference
 * build their text on the first call and keep it in a local static, so later calls cost nothing;
 * picture() draws afresh on each call.
 */
#include "standin/handlers/mesh_media.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

namespace quarn::standin::mesh_media {
namespace {

// Already Base64, so opusNote() passes it on without base64Of(). The adjacent literals join into
// one string, so nothing may come between the pieces.
const char* const kOpusNote =
    "T2dnUwACAAAAAAAAAAAt3GdbAAAAACVKXkoBE09wdXNIZWFkAQE4AYA+AAAAAABPZ2dTAAAAAAAAAAAAAC3cZ1sBAAAAg2a2QAEV"
    "T3B1c1RhZ3MFAAAAUXVhcm4AAAAAT2dnUwAAwAMAAAAAAAAt3GdbAgAAAOArR2cBH0gAnhDqcXDC2L5KWO9scqazKRaf6eKblxsT"
    "Slfl2oRPZ2dTAACABwAAAAAAAC3cZ1sDAAAAEjRJmgEgSIBJ0uRQvtm6RXouODayLIoa+p6WRqNu3fQG6tO3E/VPZ2dTAABACwAA"
    "AAAAAC3cZ1sEAAAArvqrFwEgSJtTnhzJOZRW8q6i1+uRlO4OkWg5qS88h7y92scCQVRPZ2dTAAAADwAAAAAAAC3cZ1sFAAAA/tL8"
    "awEXSJy8To03O2YHgqRB9CIk4xon8VUg9nBPZ2dTAADAEgAAAAAAAC3cZ1sGAAAA9+nIzwEVSKAvgsvUj/GP41A/TqFJtmgP1cXg"
    "T2dnUwAAgBYAAAAAAAAt3GdbBwAAAKjsLeIBHkihVRPCmfy8o0TfojshjSYU+k9yvpfIx/aJt8kLWE9nZ1MAAEAaAAAAAAAALdxn"
    "WwgAAAByxL3RARJIpDgE4wWjGQvAXQXlNhAr9jBPZ2dTAAAAHgAAAAAAAC3cZ1sJAAAArL5mSwEWSKZY7ToyCnId5T6n6q5DzskV"
    "uggSwE9nZ1MAAMAhAAAAAAAALdxnWwoAAABL1K9XARxIpnn2nGcTH1047QTIba0xm/wDU4VuKbcEqkY4T2dnUwAAgCUAAAAAAAAt"
    "3GdbCwAAAEMv+eUBFUipp6u6MurnvpL1IyoW3WhfAbOnO09nZ1MAAEApAAAAAAAALdxnWwwAAADyHjPZASFIp1UrfmLluRCMPOmJ"
    "sGhNVXouH2PNHhFafh8Ao1XYEMBPZ2dTAAAALQAAAAAAAC3cZ1sNAAAARkvArAElSKUt75vuIIwnBguxQ869SrfT1yAn++mmtqwB"
    "gM3HdFR4wrtGSE9nZ1MAAMAwAAAAAAAALdxnWw4AAADnGY7bARlIpl3r17zAOo225y5xErbVnwrveaWOQOgUT2dnUwAAgDQAAAAA"
    "AAAt3GdbDwAAAHNQoK8BF0in9LbPMfY6rjqWflht22LzNQNccAGPT2dnUwAAQDgAAAAAAAAt3GdbEAAAABVvs6gBE0ipp59xOg8z"
    "vQix4KrGFOQQ6VBPZ2dTAAAAPAAAAAAAAC3cZ1sRAAAAWWaXYgEZSKUViHsITSz0960AaZYN8y30iWTIqpjVBk9nZ1MAAMA/AAAA"
    "AAAALdxnWxIAAADxiNRmARVIplkl8teJQcmq1BoEgh8b7YIYsxhPZ2dTAACAQwAAAAAAAC3cZ1sTAAAA8/UIoAERSKYx9q9Zbojs"
    "0zlUBE64+L5PZ2dTAABARwAAAAAAAC3cZ1sUAAAAZsZyQgEWSKIk7jul9Ct/czIafBUgUnyunMlZfE9nZ1MAAABLAAAAAAAALdxn"
    "WxUAAADwsojlARhIn49wYXb4fOhRywdbZJP1byzZcXQcpChPZ2dTAADATgAAAAAAAC3cZ1sWAAAAfc7MwQEXSJz9DcND5hbY8z3B"
    "4f2KOMys0/WhdlhPZ2dTAACAUgAAAAAAAC3cZ1sXAAAAfnGI0QEQSJwGllgye+DYQnyUKTmiD09nZ1MAAEBWAAAAAAAALdxnWxgA"
    "AADmQ2BSAR1IBMFO3NgNavDwy3wOSa/Oqb7Y1uJPwJL5qS3vS09nZ1MAAABaAAAAAAAALdxnWxkAAADhGxyrASdIII4BEKuqLBWk"
    "s6q+nm5WprAXuy1Pqw4DpGBc/bJUUVtmd5P/+KBPZ2dTAADAXQAAAAAAAC3cZ1saAAAAlZfv0gEJSAfJecU0+sAmT2dnUwAAgGEA"
    "AAAAAAAt3GdbGwAAAGB/xYQBCEgHyXnIyVfAT2dnUwAAQGUAAAAAAAAt3GdbHAAAAEYjA6EBDEgH4pNcRgakaAHr/E9nZ1MAAABp"
    "AAAAAAAALdxnWx0AAAC5w8VDAR5IgDBTwzXhtp6+Fzrw4X4Rv8aa/Gf2Se8oIbInZoBPZ2dTAADAbAAAAAAAAC3cZ1seAAAA9EN4"
    "XAEkSJnWLv20HwqNNnVZb9xWh/5FKDbHue9olOHkOtC/wHwQXXGAT2dnUwAAgHAAAAAAAAAt3GdbHwAAAFkcdvIBGkicQkGmwtsP"
    "KIJi4RrafPKerEC3+1Y6oy7QT2dnUwAAQHQAAAAAAAAt3GdbIAAAAKPcpjEBHEifFoy1S40XJiva//k/31hej3k/tzAn/tQG+WBP"
    "Z2dTAAAAeAAAAAAAAC3cZ1shAAAAL14WKwEYSKGrFYRmj1vJbunPtDk6TYBRk/m6QfPQT2dnUwAAwHsAAAAAAAAt3GdbIgAAAE+T"
    "bIYBIEilEGAefl0NOL5tVLv/L8lY9z+dzoDE0h1ozTy0d+6IT2dnUwAAgH8AAAAAAAAt3GdbIwAAANwpU3MBG0ilLlM5rhFKR0Lc"
    "LrBh+Yq3wtcKyhs7f1Lg5k9nZ1MAAECDAAAAAAAALdxnWyQAAAAOt9M8ARtIpRWEqed4DKMhPdpmetDXTSbO5huBoQw6yUBPZ2dT"
    "AAAAhwAAAAAAAC3cZ1slAAAAz76EtQEVSKUoBytkno15HC0t3veydf6qtUfAT2dnUwAAwIoAAAAAAAAt3GdbJgAAAErZ18gBHEil"
    "LkIA9pSKpTTpsWs6sk5USoWyiVOdGIQePvVPZ2dTAACAjgAAAAAAAC3cZ1snAAAA35KqtAEbSKWBZCsixPiXJAc+m/0aRpCcv3xu"
    "XrATCjGQT2dnUwAAQJIAAAAAAAAt3GdbKAAAAH3EiZABEkimZjiwjSpUPhUhzNr1OhMTGE9nZ1MAAACWAAAAAAAALdxnWykAAABi"
    "/dpvASVIpl3qvFoMPN7RQ8BH9MS0r5mwQK1iM05lzGImeGTiQfTVVDMeT2dnUwAAwJkAAAAAAAAt3GdbKgAAAPL90TcBF0in1KBd"
    "4dCN6X/c26Xy3WiE1jOl5MZAT2dnUwAAgJ0AAAAAAAAt3GdbKwAAACZGFvsBIkik4902XFV3mvItEL1Fn+heUUAef10G43WCOoPl"
    "9b3RzDpPZ2dTAABAoQAAAAAAAC3cZ1ssAAAA0hZuNgEbSKKHhkD3v3iweakuPNpVa716wh7M0LjLza2ET2dnUwAAAKUAAAAAAAAt"
    "3GdbLQAAADYdSnsBFkig1NpZuXxvPgS/zZYGzg3wbXcRdUBPZ2dTAADAqAAAAAAAAC3cZ1suAAAAsr7oMAEXSJ1i5MMTeV6eIfkO"
    "y4O4iAmda8VfLehPZ2dTAACArAAAAAAAAC3cZ1svAAAAGg6SJgEWSJy2BTTZ5UoR9cmJMR4taKO0x1OLgE9nZ1MAAECwAAAAAAAA"
    "LdxnWzAAAACK1LU3ARdInImPkq+0Qim/vGHyUq518flRdo0DUk9nZ1MAAAC0AAAAAAAALdxnWzEAAACDhu0TARlIm/FraxvvL7E1"
    "AI6cpHv0Cl5vMdM/qtJAT2dnUwAAwLcAAAAAAAAt3GdbMgAAAMPIhqsBEUiaEDpoi09QC2rFODZXhSDsT2dnUwAAgLsAAAAAAAAt"
    "3GdbMwAAAI9MjC8BHUiAZdjiHyNbWk5HTsVXcFWqcqm+SCEC83G3xr9MT2dnUwAAQL8AAAAAAAAt3GdbNAAAAPvp5ZQBKEgL6aUC"
    "2IjGKdVqLwg4BYRw69XG9ygc7bPzPNZs0KilzxIMfKWBxTBPZ2dTAAAAwwAAAAAAAC3cZ1s1AAAAXWFhogEISAfJecjJV8BPZ2dT"
    "AADAxgAAAAAAAC3cZ1s2AAAAi8IqmgEISAfJecjJV8BPZ2dTAACAygAAAAAAAC3cZ1s3AAAAT2yrzAEzSAf6XKY1itxeXqTMfF+u"
    "kS0GpGvmlY3GFMGzSVo05l3ZmE0Sy9FoASTCKE/HfIAaizL4T2dnUwAAQM4AAAAAAAAt3GdbOAAAAOhVFAQBHUiAPRDoCQJyK6FI"
    "gU5o8xnyNfWkEvlhu5DVQ2McT2dnUwAAANIAAAAAAAAt3GdbOQAAAK8Me5YBIkiaYytt3zMJuReXDL1Y4hXkD21gt8WPJVIT7BJJ"
    "YtbRbkBPZ2dTAADA1QAAAAAAAC3cZ1s6AAAAx3VwYwEgSJxEIpPKCN1xZxVkuWHFovodiZaNYjoD6pRy6PV2mFBPZ2dTAACA2QAA"
    "AAAAAC3cZ1s7AAAAm4kv9AEcSJ7G5NZi0lHisrpTLbmyE3/VewT+QP6Q7qOGwE9nZ1MAAEDdAAAAAAAALdxnWzwAAACclgz0ARdI"
    "oC4XgPNzq2QdaNMkBNluMDvK2dOYyE9nZ1MAAADhAAAAAAAALdxnWz0AAAAPH1tYARhIoqPAuUeTeNanY/7aWAQuOh5LID0jhSBP"
    "Z2dTAADA5AAAAAAAAC3cZ1s+AAAAgMlHbAETSKPqCikdq8KBUAtbCwbKKVSWeE9nZ1MAAIDoAAAAAAAALdxnWz8AAADExwVGAR1I"
    "pQhpvQVbhzuIyYWnRXpkoKamNgNFJyguPLDVgE9nZ1MAAEDsAAAAAAAALdxnW0AAAAD3vrxSARhIppRDcWuKU2hKGMwRsmJKuRgA"
    "pgC5gYlPZ2dTAAAA8AAAAAAAAC3cZ1tBAAAA3t5YiQEYSKgiR9Hx5vak/1I1IDvNIxwpcLhmx7CAT2dnUwAAwPMAAAAAAAAt3Gdb"
    "QgAAABRvgJ8BFkipgDxlFQ42dvrM7l2BXB1JAqwuA+BPZ2dTAACA9wAAAAAAAC3cZ1tDAAAAOCn8UgEVSKmnq8Khh8aG/P7YE49k"
    "MLf7ADxQT2dnUwAAQPsAAAAAAAAt3GdbRAAAAHS2ZOMBHEinVSuTc/ZJEUvXSAU+D4QvWydqbCTGyCSO66xPZ2dTAAAA/wAAAAAA"
    "AC3cZ1tFAAAAE4KAjwEYSKfOApBfR0N5PLQpFpafOCTQHzPntOlwT2dnUwAAwAIBAAAAAAAt3GdbRgAAACTr2MkBF0in9N9SsgHa"
    "MA7tz3UFmV58iJGNjBZET2dnUwAAgAYBAAAAAAAt3GdbRwAAALgv7XsBGUimAYP3+ZXxXmHHqMBA0HiPf3QKCOgj0OBPZ2dTAABA"
    "CgEAAAAAAC3cZ1tIAAAA5YyhHgEOSKZJuZQTqFSQDMHJmXJPZ2dTAAAADgEAAAAAAC3cZ1tJAAAArzk0vwERSKUuUwL77QfPsq1L"
    "dlGSj+tPZ2dTAADAEQEAAAAAAC3cZ1tKAAAAIDU/pwEfSKIanCfNG/sxbrVCjyUAZG2RVknkpVMmIbo/d2gjZ09nZ1MAAIAVAQAA"
    "AAAALdxnW0sAAAB6a6BMARVIn49wYOB9O9/rtwO+C3INoKB9wkBPZ2dTAABAGQEAAAAAAC3cZ1tMAAAAFrKu/QESSJz2QBT/dfqr"
    "sL9vcJUz6wokT2dnUwAAAB0BAAAAAAAt3GdbTQAAANvpKdQBFUibAAnsp+4em+lA1Cna+qIydAg85E9nZ1MAAMAgAQAAAAAALdxn"
    "W04AAADJCDbfARZIgHTmuxGu48DkIzkUyYRf/TlXVsNYT2dnUwAAgCQBAAAAAAAt3GdbTwAAAOMysUwBCUgJQDRQIXV4YE9nZ1MA"
    "AEAoAQAAAAAALdxnW1AAAABQqdcEAQhIB8l5yMlXwE9nZ1MAAAAsAQAAAAAALdxnW1EAAABQ++tfAQhIB8l5yMlXwE9nZ1MABDgt"
    "AQAAAAAALdxnW1IAAACyc3HvAQhIB8l5yMlXwA=="
    ;

// Handled like the note above. Both notes share the one length given by noteSeconds(), so a
// replacement of a different length has to change that value too.
const char* const kCodec2Note =
    "wN7CAQIAAJkBDjvN5RiYGpPma0W8CKTeY+ZjT5yIpN77omsLnIis3vfmY0+ciKze0+ZjT5yIpN5X5mNPnIik3t/mY0+ciKTfX6Jr"
    "D7wIpNxbpiNNvAik1VvnI0+ciKTXy+ZrD7wIpNfb5nkLvAik11vnYwuciKTV2+cjT5yIrNRb5yvFvAik1F/nK8W8CKTUV+crxbwI"
    "pNXT5yNPnIis13fnYwuciKTX++ZrD7wIpNdn52MLnIik1K/nK0uciKycD6YjTbwIrACBK0ve5a0rAQAJQ5zkIQgDg8d7GZWdqx4f"
    "5mNPnIis3q/mY0+ciKTeb+ZjT5yIpNp/5mtFvAik2XPmY028CKTIU+ZjRZ0MpctT5iNMmgyjylPmK07pCOHOU8crTPiMocpTxytO"
    "+IzhylfmK07pjOHK1+YrTqsM48pXxytM6Yzhz/PHO07ICODN62UzSmqUgcTjJBNKJSBKxTtDIN42IDHFP0Mg3jYkMMS3BBEaFzHh"
    "zDskExgctYHNv2UzCC4RgM2zZTNKKhWAzYtlM8xdLGXOA2Qzhv4b8oAACUOc5CEIAQAJQ5zkIQhAA0U7TsoLcM0LRTPE3rBHzqvH"
    "O8TYDOHK5+YjTKsMoct75iNMmgyjy3fmI0yaDKLLc+YjTJoMo8vT5iNMu4yhy1fmI0yaDKPJ3+ZjTI+Iothb5mNNnYil20vmaw+8"
    "CKTeS+ZjT5yIpN9bomsPvAik31uiaw+8CKTfW6JrD7wIpN/fomsLnIik39eiawuciKTfU6JrD7wIpNzzpiNFpAis1f/nK82ciKTX"
    "a+djC5yIpNaj5nkLvAislpPmeQu8CIQAA0V7D+cYmgAACUOc5CEIAQAJQ5zkIQg="
    ;

// Each colour is in red, green, blue order, because landscape() writes component c straight to
// byte c of a pixel. The sky runs from skyTop at the upper edge to skyLow at the ridge.
struct Palette {
  std::uint8_t skyTop[3];
  std::uint8_t skyLow[3];
  std::uint8_t sun[3];
  std::uint8_t hill[3];
};

// Chosen by variant modulo the number of entries, so adding or reordering palettes changes the
// colours of existing variants. photo() uses variant 2, the third entry.
constexpr Palette kPalettes[] = {
    {{40, 90, 170}, {250, 190, 120}, {255, 236, 160}, {40, 80, 60}},
    {{20, 30, 70}, {120, 90, 160}, {240, 240, 255}, {30, 40, 50}},
    {{90, 170, 230}, {200, 230, 250}, {255, 250, 210}, {70, 120, 50}},
};

// The size is passed explicitly, so zero bytes inside the data are encoded like any others. GLib
// allocates the result, which is copied and then freed with g_free().
std::string base64Of(const std::string& raw) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string out(text);
  g_free(text);
  return out;
}

// A one-page PDF with a line of text, its cross-reference table computed.
std::string makePdf() {
  // Index i becomes PDF object i + 1, and references such as "4 0 R" depend on that order. The
  // fourth slot is empty because the loop below writes the content stream there.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 297] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  // PDF coordinates start at the bottom left, so y = 240 on a page 297 high puts the line near the
  // top.
  const std::string stream = "BT /F1 18 Tf 40 240 Td (Ridge walk: route and meeting points) Tj ET";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object header is appended, since the cross-reference table must point at
    // the "N 0 obj" line. The first object starts at 9, right after the nine header bytes.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n";
    if (i == 3) {
      // The length covers the stream text alone, not the line break added before "endstream".
      pdf += "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    } else {
      pdf += objects[i];
    }
    pdf += "\nendobj\n";
  }
  // Remembered before the table is written, because startxref at the end has to give the place
  // where "xref" begins.
  const std::size_t xref = pdf.size();
  // The count is one more than the number of objects: entry 0 is the head of the free list, with
  // generation 65535. Five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // A reader finds entries by position, so each must be exactly 20 bytes: ten digits, a space,
    // five digits, a space, "n", a space and the line break. The space before the line break is
    // part of that size.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// 1.5 s of a gliding tone with a soft start and end, 16 kHz mono.
std::string makeWav() {
  constexpr int kRate = 16000;
  // Multiplying before dividing keeps this exact in integers: 48000 / 2 = 24000 samples, which
  // gives 44 + 48000 = 48044 bytes in all.
  constexpr int kSamples = kRate * 3 / 2;
  std::string wav(44 + kSamples * 2, '\0');
  // WAV numbers are little-endian. Writing them byte by byte gives the same file whatever the byte
  // order of the machine.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    wav[at] = static_cast<char>(v & 0xFF);
    wav[at + 1] = static_cast<char>(v >> 8);
  };
  wav.replace(0, 4, "RIFF");
  // The RIFF size leaves out the first eight bytes, so it is 48036 here.
  put32(4, static_cast<std::uint32_t>(wav.size() - 8));
  wav.replace(8, 8, "WAVEfmt ");
  // The format chunk is 16 bytes long: PCM, one channel, the sample rate, the byte rate, the bytes
  // per sample frame and the bits per sample.
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, kRate);
  // Bytes per second: 16000 samples of two bytes on one channel make 32000. It has to change along
  // with the channel count or sample width.
  put32(28, kRate * 2);
  put16(32, 2);
  put16(34, 16);
  wav.replace(36, 4, "data");
  put32(40, kSamples * 2);
  double phase = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The phase is summed step by step because the pitch changes, from 220 Hz at the start to
    // nearly 340 Hz at the end. Each step adds only the current frequency's share, so the wave has
    // no jumps.
    phase += 2 * M_PI * (220 + 80 * t) / kRate;
    // Rises to full volume in the first 0.125 s and falls again from 1.375 s. The 1.5 is the
    // length in seconds and must follow kSamples, or the tone would end abruptly.
    const double envelope = std::min({1.0, t * 8, (1.5 - t) * 8});
    // The peak of 9000 stays well inside the 16-bit range. The cast to unsigned below keeps the
    // bit pattern, so negative samples are stored in two's complement.
    const auto sample = static_cast<std::int16_t>(std::lround(9000 * envelope * std::sin(phase)));
    put16(44 + static_cast<std::size_t>(i) * 2, static_cast<std::uint16_t>(sample));
  }
  return wav;
}

// Clamping t keeps the result between a and b, so it fits a byte. The difference is taken as int
// and may be negative. For example, mix(40, 250, 0.5) gives 145.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0)));
}

} // namespace

const std::string& opusNote() {
  static const std::string note(kOpusNote);
  return note;
}

const std::string& codec2Note() {
  static const std::string note(kCodec2Note);
  return note;
}

// Sent as the duration with either coded note; the WAV note has its own 1.5 in MeshSim::receive().
double noteSeconds() { return 1.6; }

// Gives the number of bytes behind the text, not the text's own length: "QUJD" has four characters
// but decodes to 3 bytes. The whole text is decoded just to count it, and the buffer is freed at
// once.
std::size_t decodedSize(const std::string& base64) {
  gsize length = 0;
  guchar* raw = g_base64_decode(base64.c_str(), &length);
  g_free(raw);
  return length;
}

namespace {

// Colours each pixel by position: hill below the ridge line, then the sun's disc, then the sky.
// Returns null when the pixbuf cannot be allocated; otherwise the caller owns it.
GdkPixbuf* landscape(int variant, int kWidth, int kHeight) {
  // Variants wrap round the palettes, so variant 4 takes index 1.
  const Palette& p = kPalettes[static_cast<std::size_t>(std::abs(variant)) % std::size(kPalettes)];
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  if (!pixbuf) return nullptr;
  // The scene is laid out for a width of 160, and k scales it up: 1 for picture() and 15 for
  // photo().
  const double k = kWidth / 160.0;
  // Rows may be padded beyond three bytes per pixel, so the next row is found through the stride
  // and not through the width.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // The sun stands at 40, 70 or 100 layout units by variant. For photo() that is x = 100 * 15 =
  // 1500 and y = 675.
  const double sunX = (40 + 30 * (variant % 3)) * k, sunY = 45 * k;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      guchar* px = pixels + y * stride + x * 3;
      const double u = x / k;
      // The y of the hill's upper edge, counted downwards. The two waves keep it between 66 and 98
      // layout units, so the division by ridge below is never by zero. The variant shifts the
      // slower wave sideways. Only scaled-up images get the extra ripple of up to 3 pixels, which
      // adds fine detail.
      const double ridge = k * (82 + 10 * std::sin((u + variant * 17) / 19.0) + 6 * std::sin(u / 7.0)) +
                           (k > 1 ? 3 * std::sin(x * 0.9) * std::sin(y * 0.7) : 0);
      const double sun = std::hypot(x - sunX, y - sunY);
      for (int c = 0; c < 3; ++c) {
        // Tested before the sun, so the hill covers the disc wherever they overlap.
        if (y > ridge) {
          // Fades to black over 80 layout units below the ridge; 40 units down, the hill colour is
          // halved.
          px[c] = mix(p.hill[c], 0, (y - ridge) / (80.0 * k));
        } else if (sun < 14 * k) {
          px[c] = p.sun[c];
        } else {
          px[c] = mix(p.skyTop[c], p.skyLow[c], y / ridge);
        }
      }
    }
  }
  return pixbuf;
}

// Takes ownership of the pixbuf. The result is empty when there is no pixbuf or saving fails. One
// option pair can be passed; a null key ends GdkPixbuf's argument list there, which is how
// picture() asks for no options.
std::string encoded(GdkPixbuf* pixbuf, const char* type, const char* key, const char* value) {
  if (!pixbuf) return {};
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, key, value, nullptr);
  // Released before the result is checked, so both ways out let go of it.
  g_object_unref(pixbuf);
  if (!ok) return {};
  std::string raw(buffer, size);
  g_free(buffer);
  return base64Of(raw);
}

} // namespace

// Not cached, as the result depends on the variant.
std::string picture(int variant) { return encoded(landscape(variant, 160, 120), "png", nullptr, nullptr); }

const std::string& photo() {
  // Drawing means computing 4.32 million pixels, so it is done once and kept. "quality" is the
  // JPEG saver's option, given as text.
  static const std::string jpeg = encoded(landscape(2, 2400, 1800), "jpeg", "quality", "88");
  return jpeg;
}

const std::string& pdfFile() {
  static const std::string pdf = base64Of(makePdf());
  return pdf;
}

const std::string& textFile() {
  static const std::string text = base64Of(
      "Ridge walk, Saturday\n\nMeet at the trailhead at 09:00.\n- water, 2 l each\n- spare antenna\n"
      "- the paper map (the relay hut has a copy)\n\nRadio check on the hour.\n");
  return text;
}

const std::string& disguisedFile() {
  // The zero bytes are made by count, since a literal would end at the first one. With "MZ" they
  // make 64 bytes ahead of the sentence.
  static const std::string bytes =
      base64Of(std::string("MZ") + std::string(62, '\0') + "This is not a program; it only starts like one.\n");
  return bytes;
}

const std::string& wavNote() {
  static const std::string wav = base64Of(makeWav());
  return wav;
}

} // namespace quarn::standin::mesh_media
