// The field encodings: CS0 dstrings (OSTA UDF 2.1.1, 2.1.3), the CRC and tag of ECMA-167
// 3/7.2, Pad4 and the first path component.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "udf/udf_primitives.h"
#include "udf_test_support.h"

namespace {

using qm::UdfPrimitives;
using udftest::Le16;
using udftest::Le32;

// Feeds fixed inputs to the UDF encoders and compares the resulting bytes with values written out
// by hand. The dstring, label and identifier tests walk tables of cases, where an expected size of
// zero or an empty byte list stands for a refusal. Multi-byte numbers are read back low byte first
// through Le16 and Le32, while two-byte characters are expected high byte first. The tests are
// independent of one another, but the time zone test changes the process environment and must put
// it back before it ends.
struct DStringCase {
  const char* title;
  std::string text;
  unsigned width;
  int result;                       // 0: refused
  std::vector<std::uint8_t> start;  // the field's first bytes
  std::uint8_t lengthByte;          // byte width − 1
};

TEST(UdfDString, EncodesCs0ByTheCharactersItHolds) {
  const std::vector<DStringCase> cases = {
      {"abc in 32 bytes", "abc", 32, 4, {8, 'a', 'b', 'c', 0}, 4},
      {"empty text", "", 32, 1, {8, 0}, 1},
      {"Latin-1 stays one byte", "\xC3\xA9t\xC3\xA9", 32, 4, {8, 0xE9, 't', 0xE9, 0}, 4},
      {"two-byte characters, high byte first", "a\xC4\x80\xE4\xB8\xAD", 36, 7,
       {16, 0x00, 'a', 0x01, 0x00, 0x4E, 0x2D, 0}, 7},
      {"stray continuation byte", "\x80" "abc", 32, 0, {}, 0},
      {"text cut inside a sequence", "ab\xE4\xB8", 32, 0, {}, 0},
      {"byte 0xFE", "a\xFE", 32, 0, {}, 0},
      {"code point above U+FFFF", "\xF0\x9F\x98\x80", 32, 0, {}, 0},
      {"30 characters fill a 32-byte field", std::string(30, 'x'), 32, 31, {8, 'x'}, 31},
      {"31 characters do not fit", std::string(31, 'x'), 32, 0, {}, 0},
      {"15 two-byte characters fill a 32-byte field", std::string("\xC4\x80") + std::string(14, 'y'), 32, 31,
       {16, 0x01, 0x00, 0x00, 'y'}, 31},
      {"16 two-byte characters do not fit", std::string("\xC4\x80") + std::string(15, 'y'), 32, 0, {}, 0},
  };
  for (const DStringCase& c : cases) {
    SCOPED_TRACE(c.title);
    // The fill is deliberately not zero: the padding and length byte checked below can only pass
    // if the encoder wrote them itself.
    std::vector<std::uint8_t> field(c.width + 8, 0xAA);  // guard bytes after the field
    // The length handed over counts the terminating null, so "abc" goes in as 4 bytes. It also
    // returns 4, but there the count is the compression byte 8 plus three characters.
    const int result = UdfPrimitives::EncodeDString(c.text.c_str(), static_cast<unsigned>(c.text.size() + 1),
                                                    field.data(), c.width);
    // Zero and negative returns both fold to 0, so the table does not care which of them a refusal
    // gives.
    EXPECT_EQ(result > 0 ? result : 0, c.result);
    EXPECT_EQ(result > 0, c.result > 0);
    for (std::size_t i = 0; i < c.start.size(); ++i) EXPECT_EQ(field[i], c.start[i]) << "byte " << i;
    // For a refused text this expects 0 over the 0xAA fill, so a refusal still has to clear the
    // length byte.
    EXPECT_EQ(field[c.width - 1], c.lengthByte);
    if (c.result > 0) {
      // When the text fills the field there is no padding: result 31 in width 32 makes this loop
      // run from 31 to below 31.
      for (std::size_t i = static_cast<std::size_t>(c.result); i < c.width - 1; ++i)
        EXPECT_EQ(field[i], 0) << "byte " << i;
    }
    for (std::size_t i = c.width; i < field.size(); ++i) EXPECT_EQ(field[i], 0xAA) << "written past the field";
  }
}

TEST(UdfCrc, KnownVectorAndTheTerminatorTagAt37) {
  // The array holds ten bytes with its terminating null; the call below passes 9 to keep the null
  // out of the CRC.
  const char vector[] = "123456789";
  EXPECT_EQ(UdfPrimitives::Crc16Ccitt(reinterpret_cast<const std::uint8_t*>(vector), 9, 0), 0x31C3);

  std::uint8_t descriptor[512] = {};
  // Arguments are identifier 8, version 2, serial 0, location 37, then the descriptor and its full
  // length. The CRC length is that length less the 16 tag bytes, 512 - 16 = 496.
  const qm::udf::Tag tag = UdfPrimitives::MakeTag(8, 2, 0, 37, descriptor, 512);
  EXPECT_EQ(Le16(tag.bytes + 0), 8u);
  EXPECT_EQ(Le16(tag.bytes + 2), 2u);
  EXPECT_EQ(tag.bytes[4], 32) << "(8 + 2 + 0xF0 + 0x01 + 37) mod 256";
  EXPECT_EQ(tag.bytes[5], 0);
  EXPECT_EQ(Le16(tag.bytes + 6), 0u);
  EXPECT_EQ(Le16(tag.bytes + 8), 0u) << "CRC of 496 zero bytes";
  EXPECT_EQ(Le16(tag.bytes + 10), 496u);
  EXPECT_EQ(Le32(tag.bytes + 12), 37u);
}

TEST(UdfCrc, TagCoversTheBodyAndNotTheChecksumByte) {
  std::uint8_t descriptor[64] = {};
  std::memcpy(descriptor + 16, "123456789", 9);
  descriptor[4] = 0x77;  // whatever lies in the checksum byte does not count
  // A length of 25 is the 16-byte tag plus 9 body bytes, so the CRC runs over "123456789" alone
  // and must equal the known vector's value. The remaining bytes of the 64-byte buffer stay out of
  // it.
  const qm::udf::Tag tag = UdfPrimitives::MakeTag(257, 2, 0, 5, descriptor, 25);
  EXPECT_EQ(Le16(tag.bytes + 8), 0x31C3u);
  EXPECT_EQ(Le16(tag.bytes + 10), 9u);
  unsigned sum = 0;
  // Byte 4 is skipped because it holds the sum itself. Here the others add up to 1 + 1 + 2 + 0xC3
  // + 0x31 + 9 + 5 = 262, and 262 mod 256 leaves 6.
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += tag.bytes[i];
  EXPECT_EQ(tag.bytes[4], sum % 256);
}

// Multiples of four, zero included, stay as they are; 293 is 73 * 4 + 1 and goes up to 296.
TEST(UdfPad4, RoundsUpToFour) {
  EXPECT_EQ(UdfPrimitives::Pad4(38), 40);
  EXPECT_EQ(UdfPrimitives::Pad4(40), 40);
  EXPECT_EQ(UdfPrimitives::Pad4(0), 0);
  EXPECT_EQ(UdfPrimitives::Pad4(293), 296);
}

TEST(UdfFirstPathComponent, TextBeforeTheFirstBackslash) {
  // Each returned text is compared before the next call on the same object, so nothing here relies
  // on an earlier pointer staying valid after a later call.
  UdfPrimitives primitives;
  const char* audio = primitives.FirstPathComponent("AUDIO_TS\\");
  ASSERT_NE(audio, nullptr);
  EXPECT_STREQ(audio, "AUDIO_TS");
  // Without a backslash there is no leading component, and the answer is null rather than the
  // whole name.
  EXPECT_EQ(primitives.FirstPathComponent("VIDEO_TS.IFO"), nullptr);
  const char* video = primitives.FirstPathComponent("VIDEO_TS\\VTS_01\\X.VOB");
  ASSERT_NE(video, nullptr);
  EXPECT_STREQ(video, "VIDEO_TS");
  EXPECT_EQ(primitives.FirstPathComponent((std::string(300, 'a') + "\\b").c_str()), nullptr)
      << "a component longer than the buffer is refused, not copied";
}

TEST(UdfIcbTag, FieldsOfTheFileEntryTag) {
  const qm::udf::IcbTag icb = UdfPrimitives::MakeIcbTag(0, 4, 0, 1, 5, 0, 0, 0x0230);
  // The 4 lands in byte 4, the 1 in byte 8 and the 5 in byte 11; the flags 0x0230 close the tag as
  // 0x30, 0x02.
  const std::uint8_t expected[20] = {0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x30, 0x02};
  EXPECT_EQ(std::memcmp(icb.bytes, expected, 20), 0);
}

TEST(UdfTimestamp, LocalTimeWithItsOffsetFromUtc) {
  // The zone field puts type 1 in the top four bits and the offset in minutes below it as 12-bit
  // two's complement. For -360 that is 4096 - 360 = 0xE98, with the type 0x1E98, stored as 0x98,
  // 0x1E.
  const struct {
    int offset;
    std::uint8_t zone[2];
  } zones[] = {{-360, {0x98, 0x1E}}, {480, {0xE0, 0x11}}, {0, {0x00, 0x10}}, {-300, {0xD4, 0x1E}}};
  for (const auto& z : zones) {
    // The year 2026 is 0x07EA, stored low byte first. Of the 389 milliseconds the stamp keeps 38
    // hundredths; the remaining 9 ms are dropped and the last two bytes stay zero.
    const qm::udf::Timestamp stamp = qm::udf::MakeTimestamp({2026, 12, 20, 6, 45, 7, 389, z.offset});
    const std::uint8_t expected[12] = {z.zone[0], z.zone[1], 0xEA, 0x07, 12, 20, 6, 45, 7, 38, 0, 0};
    EXPECT_EQ(std::memcmp(stamp.bytes, expected, 12), 0) << "offset " << z.offset;
  }
}

// The recorded zone is the machine's: a reader that honours it shows the local time the
// recording machine had.
TEST(UdfTimestamp, CurrentTimeCarriesTheMachinesZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned. After this line
  // that pointer only tells whether the variable was set.
  const std::string restore = saved != nullptr ? saved : "";
  // POSIX zone strings count hours west of UTC, so the signs look reversed: "CST-8" lies 480
  // minutes east and "EST5" 300 minutes west.
  const struct {
    const char* tz;
    std::uint32_t typeAndZone;
  } zones[] = {{"CST-8", 0x1000 | 480}, {"EST5", 0x1000 | (-300 & 0xFFF)}, {"UTC0", 0x1000}};
  for (const auto& z : zones) {
    ::setenv("TZ", z.tz, 1);
    ::tzset();
    EXPECT_EQ(Le16(UdfPrimitives::CurrentTimestamp().bytes), z.typeAndZone) << z.tz;
  }
  // An unset TZ and an empty one can mean different zones, so the variable is removed again if it
  // was not there before.
  if (saved != nullptr) {
    ::setenv("TZ", restore.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

struct LabelCase {
  const char* title;
  std::string label;
  std::vector<std::uint8_t> volume;  // the 32-byte volume identifier: used bytes
  std::size_t logicalCharacters;     // characters in the 128-byte logical volume identifier
};

// The block's fields lie back to back: the logical volume identifier at 20 (128 bytes), the volume
// identifier at 148 (32), the volume set identifier at 180 (128) and the file set identifier at
// 308 (32). One label fills fields of different widths, so the same text may be cut in one and
// whole in another.
TEST(UdfVolumeIdentifiers, CutAtWholeCharactersToFitEachField) {
  using Block = qm::udf::VolumeIdentifiers;
  std::string cjk12;
  for (int i = 0; i < 12; ++i) cjk12 += "\xE4\xB8\xAD";  // U+4E2D, three bytes each
  std::vector<std::uint8_t> cjk10 = {16};
  for (int i = 0; i < 10; ++i) cjk10.insert(cjk10.end(), {0x4E, 0x2D});
  const std::vector<LabelCase> cases = {
      {"short ASCII", "DVD", {8, 'D', 'V', 'D'}, 3},
      {"40 ASCII bytes: 30 in the volume identifier", std::string(40, 'L'),
       [] {
         std::vector<std::uint8_t> v = {8};
         v.insert(v.end(), 30, 'L');
         return v;
       }(),
       40},
      {"36 bytes of CJK: cut to 30 bytes, 10 two-byte characters", cjk12, cjk10, 12},
      {"27 ASCII and one CJK: the CJK character does not fit in two-byte form", std::string(27, 'a') + "\xE4\xB8\xAD",
       [] {
         std::vector<std::uint8_t> v = {8};
         v.insert(v.end(), 27, 'a');
         return v;
       }(),
       28},
      {"not UTF-8: the bytes as they are", "\xB9\xE2\xC5\xCC", {8, 0xB9, 0xE2, 0xC5, 0xCC}, 4},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.title);
    Block block;
    ASSERT_TRUE(UdfPrimitives::MakeVolumeIdentifiers(c.label.c_str(), &block));
    const std::uint8_t* volume = block.bytes + 148;
    for (std::size_t i = 0; i < c.volume.size(); ++i) EXPECT_EQ(volume[i], c.volume[i]) << "byte " << i;
    // The count includes the compression byte: ten two-byte characters give 1 + 20 = 21.
    EXPECT_EQ(volume[31], c.volume.size());
    EXPECT_EQ(std::memcmp(block.bytes + 308, volume, 32), 0) << "file set identifier as the volume identifier";
    const std::uint8_t* logical = block.bytes + 20;
    // Each field picks its own character width. With 27 letters and one CJK character the volume
    // identifier stays in one-byte form without the last character, while the logical one holds
    // all 28 in two bytes each, 1 + 56 = 57.
    const std::size_t width = logical[0] == 16 ? 2 : 1;
    EXPECT_EQ(logical[127], 1 + width * c.logicalCharacters);
    const std::uint8_t* volumeSet = block.bytes + 180;
    // The literal is split because a hex escape takes in every hex digit that follows, and
    // "3DEDCC4B" would be read as part of it.
    EXPECT_EQ(std::memcmp(volumeSet, "\x08" "3DEDCC4B___RQT__", 17), 0);
    EXPECT_EQ(volumeSet[127], 17);
    // These bytes lie outside the four identifiers: the first and last of the 20 ahead of them,
    // and two from the space after byte 339.
    for (std::size_t i : {0u, 19u, 340u, 347u}) EXPECT_EQ(block.bytes[i], 0) << "byte " << i;
  }
}

// Length is not the reason, as the label is short. Valid UTF-8 that needs more than 16 bits is
// refused outright, whereas bytes that are not UTF-8 are taken over one by one.
TEST(UdfVolumeIdentifiers, RefusesALabelBeyondTheSixteenBitRange) {
  qm::udf::VolumeIdentifiers block;
  EXPECT_FALSE(UdfPrimitives::MakeVolumeIdentifiers("MOVIE \xF0\x9F\x8E\xAC", &block));
}

TEST(UdfIdentifier, FileIdentifierFormHasNoLengthByte) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> bytes;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"VIDEO_TS.IFO", {8, 'V', 'I', 'D', 'E', 'O', '_', 'T', 'S', '.', 'I', 'F', 'O'}},
      {"\xC3\xA9", {8, 0xE9}},
      {"\xE4\xB8\xAD.vob", {16, 0x4E, 0x2D, 0, '.', 0, 'v', 0, 'o', 0, 'b'}},
      {"\xB9\xE2", {8, 0xB9, 0xE2}},  // not UTF-8
      {"\xF0\x9F\x98\x80", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The length counts the compression byte, so five characters in two-byte form take 1 + 10 =
    // 11. A name that cannot be encoded has length 0, and PutIdentifier must then return false.
    EXPECT_EQ(qm::udf::EncodedIdentifierLength(c.text), c.bytes.size());
    std::uint8_t out[64] = {};
    EXPECT_EQ(qm::udf::PutIdentifier(out, c.text), !c.bytes.empty());
    for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << "byte " << i;
  }
}

}  // namespace
