// The field encodings that every UDF 1.02 structure of the DVD image is made of (ECMA-167
// with the OSTA UDF restrictions): descriptor tags with checksum and CRC (ECMA-167 3/7.2),
// ICB tags (4/14.6), OSTA CS0 dstrings (UDF 2.1.1, 2.1.3), timestamps (1/7.3), entity
// identifiers (1/7.4, UDF 2.1.5), character set specifications (1/7.2.1) and extent and
// allocation descriptors (3/7.1, 4/14.14). All integers are little-endian. Structures are
// byte buffers; the Put helpers write one field at an offset of a buffer.
//
// `UdfPrimitives` is the small utility object that each writer embeds. Besides the encodings
// it holds the two utilities the writer and the DVD image producer share: Pad4 and
// FirstPathComponent (whose result lives in the object's 260-byte buffer).
#ifndef QM_UDF_UDF_PRIMITIVES_H
#define QM_UDF_UDF_PRIMITIVES_H

#include <cstddef>
#include <cstdint>

namespace qm {
namespace udf {

constexpr std::uint32_t kSectorBytes = 2048;

// Descriptor tag identifiers (ECMA-167 3/7.2.1, 4/7.2.1).
constexpr std::uint16_t kTagPrimaryVolume = 1;
constexpr std::uint16_t kTagAnchor = 2;
constexpr std::uint16_t kTagImplementationUse = 4;
constexpr std::uint16_t kTagPartition = 5;
constexpr std::uint16_t kTagLogicalVolume = 6;
constexpr std::uint16_t kTagUnallocatedSpace = 7;
constexpr std::uint16_t kTagTerminating = 8;
constexpr std::uint16_t kTagIntegrity = 9;
constexpr std::uint16_t kTagFileSet = 256;
constexpr std::uint16_t kTagFileIdentifier = 257;
constexpr std::uint16_t kTagFileEntry = 261;
constexpr std::uint16_t kTagExtendedAttributeHeader = 262;

constexpr std::uint16_t kDescriptorVersion = 2;

constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kIcbTagBytes = 20;
constexpr std::size_t kTimestampBytes = 12;
constexpr std::size_t kRegidBytes = 32;
constexpr std::size_t kCharspecBytes = 64;
constexpr std::size_t kLongAdBytes = 16;
constexpr std::size_t kShortAdBytes = 8;

// CS0 compression identifiers (UDF 2.1.1).
constexpr std::uint8_t kCompression8 = 8;
constexpr std::uint8_t kCompression16 = 16;

// ICB file types (ECMA-167 4/14.6.6) and the flags of every ICB tag written: short
// allocation descriptors, non-relocatable, archive, contiguous.
constexpr std::uint8_t kFileTypeDirectory = 4;
constexpr std::uint8_t kFileTypeFile = 5;
constexpr std::uint16_t kIcbFlags = 0x0230;

// The type of every timestamp: local time (1), with its offset from UTC in minutes as a
// 12-bit two's-complement number in the low bits (ECMA-167 1/7.3.1).
constexpr std::uint16_t kTimestampLocalType = 0x1000;

struct Tag {
  std::uint8_t bytes[kTagBytes];
};
struct IcbTag {
  std::uint8_t bytes[kIcbTagBytes];
};
struct Timestamp {
  std::uint8_t bytes[kTimestampBytes];
};

// The volume identifier block: four dstrings at fixed offsets of 348 bytes (the first 20
// and the last 8 bytes are zero).
struct VolumeIdentifiers {
  static constexpr std::size_t kLogicalVolumeOffset = 20;   // 128 bytes
  static constexpr std::size_t kVolumeOffset = 148;         // 32 bytes
  static constexpr std::size_t kVolumeSetOffset = 180;      // 128 bytes
  static constexpr std::size_t kFileSetOffset = 308;        // 32 bytes
  std::uint8_t bytes[348];
};

// A local clock reading and the machine's offset from UTC at that moment.
struct LocalTime {
  int year;  // full year
  int month;  // 1–12
  int day;
  int hour;
  int minute;
  int second;
  int milliseconds;
  int utcOffsetMinutes;  // east of UTC positive
};

// The three identifier suffix forms of an entity identifier (UDF 2.1.5.3) and the all-zero one.
enum class Suffix {
  Zero,            // 8 zero bytes ("+NSR02", "*Spruce Technologies")
  Domain,          // 02 01, domain flags 3 (hard and soft write-protect), zeros
  Udf,             // 02 01, zeros
  Implementation,  // OS class 4, OS identifier 5, zeros (the integrity descriptor's)
};

// Field writers, each at `offset` of `buffer`.
// Timestamp of `time`: type 1 with its UTC offset, milliseconds / 10 as centiseconds.
Timestamp MakeTimestamp(const LocalTime& time);
void PutTimestamp(std::uint8_t* buffer, std::size_t offset, const Timestamp& stamp);
// Entity identifier: flags, identifier text zero-filled to 23 bytes, suffix.
void PutRegid(std::uint8_t* buffer, std::size_t offset, std::uint8_t flags, const char* identifier, Suffix suffix);
// Character set specification: CS0 "OSTA Compressed Unicode", zero-filled to 64 bytes.
void PutCharspec(std::uint8_t* buffer, std::size_t offset);
// extent_ad: length in bytes, location as a sector number.
void PutExtentAd(std::uint8_t* buffer, std::size_t offset, std::uint32_t length, std::uint32_t location);
// long_ad: length, logical block, partition reference; implementation use zero.
void PutLongAd(std::uint8_t* buffer, std::size_t offset, std::uint32_t length, std::uint32_t block,
               std::uint16_t partition);
// short_ad: length (extent type 0, recorded and allocated), logical block.
void PutShortAd(std::uint8_t* buffer, std::size_t offset, std::uint32_t length, std::uint32_t block);
void PutTag(std::uint8_t* buffer, const Tag& tag);
void PutIcbTag(std::uint8_t* buffer, std::size_t offset, const IcbTag& icbTag);

// Bytes of the CS0 identifier that `text` (UTF-8, terminated) encodes to: the compression
// identifier and the characters, with no length byte (the file identifier form of a file
// identifier descriptor). A text that is not UTF-8 goes in as its bytes after compression 8,
// as this system has always recorded names. 0 when `text` is UTF-8 with a code point above
// U+FFFF.
std::size_t EncodedIdentifierLength(const char* text);
// Writes that identifier at `out` (room for EncodedIdentifierLength bytes); false as above.
bool PutIdentifier(std::uint8_t* out, const char* text);

}  // namespace udf

class UdfPrimitives {
 public:
  static constexpr std::size_t kComponentBytes = 260;

  UdfPrimitives() = default;
  virtual ~UdfPrimitives() = default;

  // n rounded up to the next multiple of 4.
  static int Pad4(int n);
  // CRC-CCITT (polynomial 0x1021, MSB first, no reflection, no final inversion).
  static std::uint16_t Crc16Ccitt(const std::uint8_t* data, int length, std::uint16_t initial);
  // Fills the `width`-byte field as an OSTA CS0 dstring from UTF-8 `text`; `count` includes
  // the terminating zero byte (strlen + 1). Compression 8 while every code point is below
  // 256, else 16 (high byte first); the last byte holds 1 + the character bytes. Returns a
  // positive number on success and 0 when the text cannot be encoded: a stray continuation
  // byte or 0xFE/0xFF, a text ending inside a sequence, a code point above U+FFFF, or more
  // characters than the field holds (the field is never written past its width).
  static int EncodeDString(const char* text, unsigned count, std::uint8_t* field, unsigned width);
  // The four identifiers of the volume from `label` (UTF-8): logical volume identifier cut
  // to 126 bytes, volume and file set identifiers cut to 30 bytes, each cut at a whole
  // character and further until it fits its field; volume set identifier "3DEDCC4B___RQT__".
  // A label that is not UTF-8 goes in as its bytes, one per 8-bit character. False when the
  // label holds a code point above U+FFFF (no CS0 form).
  static bool MakeVolumeIdentifiers(const char* label, udf::VolumeIdentifiers* block);
  // The descriptor tag of the `length`-byte descriptor whose body (bytes 16 on) is complete:
  // CRC over bytes 16 … length − 1, CRC length length − 16, checksum of bytes 0–3 and 5–15.
  static udf::Tag MakeTag(std::uint16_t identifier, std::uint16_t version, std::uint16_t serial,
                          std::uint32_t location, const std::uint8_t* descriptor, int length);
  static udf::IcbTag MakeIcbTag(std::uint32_t priorEntries, std::uint16_t strategyType,
                                std::uint16_t strategyParameter, std::uint16_t maxEntries, std::uint8_t fileType,
                                std::uint32_t parentBlock, std::uint16_t parentPartition, std::uint16_t flags);
  // The local clock now.
  static udf::Timestamp CurrentTimestamp();
  // "VIDEO_TS" for "VIDEO_TS\VIDEO_TS.IFO": the text before the first backslash, in this
  // object's buffer (overwritten by the next call); null when the path holds no backslash or
  // the component does not fit the buffer.
  const char* FirstPathComponent(const char* path);

 private:
  char component_[kComponentBytes] = {};
};

}  // namespace qm

#endif
