/*
 * Encodes the building blocks of UDF descriptors: timestamps, identifiers, allocation descriptors,
 * tags and CS0 text. The Put functions store into a buffer the caller owns and has sized, while
 * the Make functions return finished values. Text first passes through ShapeOf, which classifies
 * it and chooses one or two bytes per character; both the measured length and the written bytes
 * follow from that result, so they agree. A descriptor's tag has to be made after its other fields
 * are filled in, because the CRC in the tag covers them.
 */
#include "udf/udf_primitives.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>

#include "package/bytes.h"

namespace qm {
namespace udf {
namespace {

using bytes::PutLe16;
using bytes::PutLe32;

// The CRC-CCITT table for polynomial 0x1021, most significant bit first.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  // Each entry is the remainder of one byte after eight shifts. For i = 1, seven shifts turn
  // 0x0100 into 0x8000 and the eighth applies the polynomial, giving 0x1021. Bits above the
  // sixteenth never move back down, so dropping them at the end is enough.
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

constexpr char kCharsetName[] = "OSTA Compressed Unicode";
constexpr std::size_t kRegidIdentifierBytes = 23;

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Continuation bytes that follow `lead`, or −1 when it cannot start a character.
int ContinuationCount(std::uint8_t lead) {
  // The ranges are tested from short to long sequences. Five- and six-byte forms are accepted too,
  // so a large value written that way counts as beyond U+FFFF and not as broken UTF-8.
  if (lead < 0x80) return 0;
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  if ((lead & 0xFC) == 0xF8) return 4;
  if ((lead & 0xFE) == 0xFC) return 5;
  return -1;
}

// Reads UTF-8 `text` (`length` bytes) character by character.
class Utf8Reader {
 public:
  Utf8Reader(const std::uint8_t* text, std::size_t length) : text_(text), length_(length) {}
  bool AtEnd() const { return at_ == length_; }
  // The next code point; false for a byte that cannot start a character, a lead byte whose
  // continuation bytes are missing or wrong, or a text that ends inside a sequence.
  bool Next(std::uint32_t* codePoint) {
    // Must not be called at the end of the text, since the lead byte is read without a test.
    const std::uint8_t lead = text_[at_++];
    const int more = ContinuationCount(lead);
    if (more < 0) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F for one continuation byte, 0x0F for
    // two. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t value = more == 0 ? lead : lead & (0x3Fu >> more);
    for (int i = 0; i < more; ++i) {
      if (at_ == length_ || !IsContinuation(text_[at_])) return false;
      value = (value << 6) | (text_[at_++] & 0x3F);
    }
    *codePoint = value;
    return true;
  }

 private:
  const std::uint8_t* text_;
  std::size_t length_;
  std::size_t at_ = 0;
};

// What a text is to the CS0 encoder.
enum class TextKind {
  Cs0,        // UTF-8 with every code point at most U+FFFF
  NotUtf8,    // a byte that cannot start a character, or a sequence cut off or broken
  BeyondBmp,  // UTF-8 with a code point above U+FFFF, which CS0 cannot hold
};

struct Cs0Shape {
  TextKind kind;
  std::uint8_t compression;
  std::size_t characters;
};

// One character above U+00FF switches the whole text to two bytes per character. Reading goes on
// after a code point above U+FFFF, because a broken sequence further on still makes the text
// NotUtf8, which takes precedence.
Cs0Shape ShapeOf(const std::uint8_t* text, std::size_t length) {
  Cs0Shape shape{TextKind::Cs0, kCompression8, 0};
  Utf8Reader reader(text, length);
  while (!reader.AtEnd()) {
    std::uint32_t codePoint = 0;
    if (!reader.Next(&codePoint)) return {TextKind::NotUtf8, kCompression8, 0};
    if (codePoint > 0xFFFF) shape.kind = TextKind::BeyondBmp;
    if (codePoint > 0xFF) shape.compression = kCompression16;
    ++shape.characters;
  }
  return shape;
}

std::size_t CharacterBytes(const Cs0Shape& shape) {
  return shape.characters * (shape.compression == kCompression16 ? 2 : 1);
}

// Writes the characters of a valid text after the compression identifier at out[0].
void PutCharacters(std::uint8_t* out, const std::uint8_t* text, std::size_t length, std::uint8_t compression) {
  // The caller must have found the text to be Cs0, which is why the result of Next is not tested,
  // and must provide 1 + CharacterBytes of room. Two-byte characters go high byte first, so U+20AC
  // becomes 20 AC.
  out[0] = compression;
  std::size_t at = 1;
  Utf8Reader reader(text, length);
  while (!reader.AtEnd()) {
    std::uint32_t codePoint = 0;
    reader.Next(&codePoint);
    if (compression == kCompression16) out[at++] = static_cast<std::uint8_t>(codePoint >> 8);
    out[at++] = static_cast<std::uint8_t>(codePoint);
  }
}

const std::uint8_t* AsBytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

// The label cut to at most `limit` bytes and then to what the `width`-byte field holds, at
// whole characters; a label that is not UTF-8 goes in as its bytes, one per character. False
// when the label holds a code point above U+FFFF.
bool PutCutDString(const char* label, std::size_t limit, std::uint8_t* field, unsigned width) {
  const std::size_t labelLength = std::strlen(label);
  const Cs0Shape whole = ShapeOf(AsBytes(label), labelLength);
  if (whole.kind == TextKind::BeyondBmp) return false;
  std::size_t length = std::min(labelLength, limit);
  if (whole.kind == TextKind::NotUtf8) {
    // Two bytes of the field are taken: the compression identifier in front and the used length at
    // the end.
    length = std::min<std::size_t>(length, width - 2);
    std::memset(field, 0, width);
    field[0] = kCompression8;
    std::memcpy(field + 1, label, length);
    field[width - 1] = static_cast<std::uint8_t>(1 + length);
    return true;
  }
  // Holds a terminated copy of the cut label, so limit must stay below 256. The cut then moves
  // back while it points at a continuation byte, so that no character is split.
  char characters[256] = {};
  while (length > 0 && IsContinuation(AsBytes(label)[length])) --length;
  // Drops one whole character per round until the text fits. With a 32-byte field, 28 ASCII
  // letters and one Cyrillic letter need 58 bytes; without the last letter the text returns to one
  // byte per character and its 28 bytes fit. The loop ends at the latest with an empty text, which
  // fits in two bytes.
  for (;;) {
    std::memcpy(characters, label, length);
    characters[length] = '\0';
    if (UdfPrimitives::EncodeDString(characters, static_cast<unsigned>(length + 1), field, width) > 0) return true;
    do {
      --length;
    } while (length > 0 && IsContinuation(AsBytes(label)[length]));
  }
}

// Minutes that local time `local` is ahead of UTC time `utc` for one moment (less than a day
// apart, so the day of the year tells the date change).
int MinutesAhead(const std::tm& local, const std::tm& utc) {
  // Across a year change the day numbers cannot be subtracted. Local 1 January 01:30 against UTC
  // 31 December 23:30 gives 1440 - 22 * 60 = 120 minutes.
  int days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  return days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
}

LocalTime ReadLocalTime(std::chrono::system_clock::time_point when) {
  // Rounding down, not towards zero, keeps the milliseconds within 0 to 999 for times before 1970
  // as well.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  std::tm utc{};
  // The library may return the same static storage from both calls, so each result is copied at
  // once. A failed conversion leaves its structure zeroed.
  if (const std::tm* parts = std::localtime(&whole)) local = *parts;
  if (const std::tm* parts = std::gmtime(&whole)) utc = *parts;
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(milliseconds), MinutesAhead(local, utc)};
}

}  // namespace

Timestamp MakeTimestamp(const LocalTime& time) {
  Timestamp stamp{};
  // The offset is a 12-bit two's complement number; the mask keeps the sign bits of a negative one
  // out of the type above it. An offset of -300 is stored as 0xED4.
  PutLe16(stamp.bytes, 0, kTimestampLocalType | (static_cast<std::uint32_t>(time.utcOffsetMinutes) & 0x0FFF));
  PutLe16(stamp.bytes, 2, static_cast<std::uint32_t>(time.year));
  stamp.bytes[4] = static_cast<std::uint8_t>(time.month);
  stamp.bytes[5] = static_cast<std::uint8_t>(time.day);
  stamp.bytes[6] = static_cast<std::uint8_t>(time.hour);
  stamp.bytes[7] = static_cast<std::uint8_t>(time.minute);
  stamp.bytes[8] = static_cast<std::uint8_t>(time.second);
  // Stored in hundredths of a second, so 987 ms becomes 98; the finer fields that follow stay
  // zero.
  stamp.bytes[9] = static_cast<std::uint8_t>(time.milliseconds / 10);
  return stamp;
}

void PutTimestamp(std::uint8_t* buffer, std::size_t offset, const Timestamp& stamp) {
  std::memcpy(buffer + offset, stamp.bytes, kTimestampBytes);
}

// Fills one flag byte, 23 identifier bytes and then the suffix. A longer identifier is cut, and
// one of exactly 23 bytes has no terminator.
void PutRegid(std::uint8_t* buffer, std::size_t offset, std::uint8_t flags, const char* identifier, Suffix suffix) {
  std::uint8_t* regid = buffer + offset;
  std::memset(regid, 0, kRegidBytes);
  regid[0] = flags;
  std::memcpy(regid + 1, identifier, std::min(std::strlen(identifier), kRegidIdentifierBytes));
  std::uint8_t* tail = regid + 1 + kRegidIdentifierBytes;
  switch (suffix) {
    case Suffix::Domain:
      tail[2] = 3;  // hard and soft write-protect
      // The domain suffix carries the revision as well, in the two bytes before the protection
      // flags.
      [[fallthrough]];
    case Suffix::Udf:
      PutLe16(tail, 0, 0x0102);  // UDF revision 1.02
      break;
    case Suffix::Implementation:
      tail[0] = 4;  // OS class
      tail[1] = 5;  // OS identifier
      break;
    case Suffix::Zero:
      break;
  }
}

void PutCharspec(std::uint8_t* buffer, std::size_t offset) {
  std::memset(buffer + offset, 0, kCharspecBytes);
  buffer[offset] = 0;  // CS0
  std::memcpy(buffer + offset + 1, kCharsetName, sizeof kCharsetName - 1);
}

void PutExtentAd(std::uint8_t* buffer, std::size_t offset, std::uint32_t length, std::uint32_t location) {
  PutLe32(buffer, offset, length);
  PutLe32(buffer, offset + 4, location);
}

void PutLongAd(std::uint8_t* buffer, std::size_t offset, std::uint32_t length, std::uint32_t block,
               std::uint16_t partition) {
  PutLe32(buffer, offset, length);
  PutLe32(buffer, offset + 4, block);
  PutLe16(buffer, offset + 8, partition);
  std::memset(buffer + offset + 10, 0, 6);
}

void PutShortAd(std::uint8_t* buffer, std::size_t offset, std::uint32_t length, std::uint32_t block) {
  // The top two bits hold the extent type, and zero means recorded and allocated. A length of 2^30
  // would be masked to 0, so callers have to stay below it.
  PutLe32(buffer, offset, length & 0x3FFFFFFF);
  PutLe32(buffer, offset + 4, block);
}

// MakeTag returns its result by value, so a tag can be computed from a buffer and then stored at
// the start of that same buffer.
void PutTag(std::uint8_t* buffer, const Tag& tag) { std::memcpy(buffer, tag.bytes, kTagBytes); }

void PutIcbTag(std::uint8_t* buffer, std::size_t offset, const IcbTag& icbTag) {
  std::memcpy(buffer + offset, icbTag.bytes, kIcbTagBytes);
}

// Returns exactly the number of bytes PutIdentifier writes for the same text. Zero is reserved for
// text that cannot be encoded; an empty text gives 1. The result may exceed 255, so callers check
// the upper limit.
std::size_t EncodedIdentifierLength(const char* text) {
  const std::size_t length = std::strlen(text);
  const Cs0Shape shape = ShapeOf(AsBytes(text), length);
  switch (shape.kind) {
    case TextKind::Cs0:
      return 1 + CharacterBytes(shape);
    case TextKind::NotUtf8:
      return 1 + length;  // the bytes as they are, one per character
    case TextKind::BeyondBmp:
      break;
  }
  return 0;
}

// Does not check the size of the output; the caller provides EncodedIdentifierLength bytes. On
// failure nothing is written.
bool PutIdentifier(std::uint8_t* out, const char* text) {
  const std::size_t length = std::strlen(text);
  const Cs0Shape shape = ShapeOf(AsBytes(text), length);
  switch (shape.kind) {
    case TextKind::Cs0:
      PutCharacters(out, AsBytes(text), length, shape.compression);
      return true;
    case TextKind::NotUtf8:
      out[0] = kCompression8;
      std::memcpy(out + 1, text, length);
      return true;
    case TextKind::BeyondBmp:
      break;
  }
  return false;
}

}  // namespace udf

// Rounds a non-negative number up to a multiple of four: 45 becomes 48, and 48 stays.
int UdfPrimitives::Pad4(int n) { return (n + 3) & ~3; }

// Works a byte at a time: the high byte of the running value, combined with the input byte, picks
// the table entry. Passing an earlier result as initial continues over a further block, and a
// length of 0 returns initial unchanged.
std::uint16_t UdfPrimitives::Crc16Ccitt(const std::uint8_t* data, int length, std::uint16_t initial) {
  std::uint32_t crc = initial;
  for (int i = 0; i < length; ++i) crc = (udf::kCrcTable[((crc >> 8) & 0xFF) ^ data[i]] ^ (crc << 8)) & 0xFFFF;
  return static_cast<std::uint16_t>(crc);
}

int UdfPrimitives::EncodeDString(const char* text, unsigned count, std::uint8_t* field, unsigned width) {
  if (width == 0) return 0;  // not even the compression identifier fits
  std::memset(field, 0, width);
  field[0] = udf::kCompression8;
  // The count includes the terminator, and a count of 0 is treated as empty text.
  const std::size_t length = count > 0 ? count - 1 : 0;
  const udf::Cs0Shape shape = udf::ShapeOf(udf::AsBytes(text), length);
  // The width test has to come before the subtraction, which would wrap around for a one-byte
  // field. On failure the field keeps only the compression identifier, followed by zeros.
  if (shape.kind != udf::TextKind::Cs0 || width < 2 || udf::CharacterBytes(shape) > width - 2) return 0;
  udf::PutCharacters(field, udf::AsBytes(text), length, shape.compression);
  const std::size_t used = 1 + udf::CharacterBytes(shape);
  // The last byte records the used length including the compression identifier: "ABC" in a 32-byte
  // field stores 4 at index 31.
  field[width - 1] = static_cast<std::uint8_t>(used);
  return static_cast<int>(used);
}

bool UdfPrimitives::MakeVolumeIdentifiers(const char* label, udf::VolumeIdentifiers* block) {
  using udf::VolumeIdentifiers;
  static constexpr char kVolumeSet[] = "3DEDCC4B___RQT__";
  std::memset(block->bytes, 0, sizeof block->bytes);
  if (label == nullptr) label = "";
  // The limits 30 and 126 are the field widths less two. In the later calls encoded stands on the
  // right of &&, so all four fields are filled even after one has failed.
  bool encoded = udf::PutCutDString(label, 30, block->bytes + VolumeIdentifiers::kVolumeOffset, 32);
  encoded = udf::PutCutDString(kVolumeSet, sizeof kVolumeSet, block->bytes + VolumeIdentifiers::kVolumeSetOffset,
                               128) && encoded;
  encoded = udf::PutCutDString(label, 126, block->bytes + VolumeIdentifiers::kLogicalVolumeOffset, 128) && encoded;
  encoded = udf::PutCutDString(label, 30, block->bytes + VolumeIdentifiers::kFileSetOffset, 32) && encoded;
  return encoded;
}

udf::Tag UdfPrimitives::MakeTag(std::uint16_t identifier, std::uint16_t version, std::uint16_t serial,
                                std::uint32_t location, const std::uint8_t* descriptor, int length) {
  udf::Tag tag{};
  // The CRC skips the 16 bytes of the tag itself, so a 316-byte file entry has 300 bytes covered.
  // A length of 16 or less gives an empty body and a CRC of 0.
  const int bodyLength = length > 16 ? length - 16 : 0;
  bytes::PutLe16(tag.bytes, 0, identifier);
  bytes::PutLe16(tag.bytes, 2, version);
  bytes::PutLe16(tag.bytes, 6, serial);
  bytes::PutLe16(tag.bytes, 8, Crc16Ccitt(descriptor + 16, bodyLength, 0));
  bytes::PutLe16(tag.bytes, 10, static_cast<std::uint32_t>(bodyLength));
  bytes::PutLe32(tag.bytes, 12, location);
  // The checksum is the sum modulo 256 of the other tag bytes, so it is computed once they are all
  // set, and byte 4, its own place, is left out.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < udf::kTagBytes; ++i) {
    if (i != 4) sum += tag.bytes[i];
  }
  tag.bytes[4] = static_cast<std::uint8_t>(sum);
  return tag;
}

udf::IcbTag UdfPrimitives::MakeIcbTag(std::uint32_t priorEntries, std::uint16_t strategyType,
                                      std::uint16_t strategyParameter, std::uint16_t maxEntries,
                                      std::uint8_t fileType, std::uint32_t parentBlock,
                                      std::uint16_t parentPartition, std::uint16_t flags) {
  udf::IcbTag icbTag{};
  bytes::PutLe32(icbTag.bytes, 0, priorEntries);
  bytes::PutLe16(icbTag.bytes, 4, strategyType);
  bytes::PutLe16(icbTag.bytes, 6, strategyParameter);
  bytes::PutLe16(icbTag.bytes, 8, maxEntries);
  // Byte 10 is reserved and stays zero, which is why the file type is at 11.
  icbTag.bytes[11] = fileType;
  bytes::PutLe32(icbTag.bytes, 12, parentBlock);
  bytes::PutLe16(icbTag.bytes, 16, parentPartition);
  bytes::PutLe16(icbTag.bytes, 18, flags);
  return icbTag;
}

udf::Timestamp UdfPrimitives::CurrentTimestamp() {
  return udf::MakeTimestamp(udf::ReadLocalTime(std::chrono::system_clock::now()));
}

// Copies the part before the first backslash, so "A\B\C" gives "A". Returns null for a null path,
// a path without a backslash, or a component that leaves no room for the terminator. The result
// points into component_, and the next successful call overwrites it.
const char* UdfPrimitives::FirstPathComponent(const char* path) {
  const char* backslash = path != nullptr ? std::strchr(path, '\\') : nullptr;
  if (backslash == nullptr) return nullptr;
  const std::size_t length = static_cast<std::size_t>(backslash - path);
  if (length >= kComponentBytes) return nullptr;
  std::memcpy(component_, path, length);
  component_[length] = '\0';
  return component_;
}

}  // namespace qm
