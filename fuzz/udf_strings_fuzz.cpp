// The UDF writer's text encodings over any bytes: a CS0 dstring into a field of any width
// (never written past it), the volume identifiers from a label, a file identifier, and the
// first component of a disc path. Input: one byte for the field width, then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "udf/udf_primitives.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned width = data[0];
  // The text, terminated, on the heap so that a read past its end is caught.
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  const unsigned count = static_cast<unsigned>(std::strlen(text.data()) + 1);

  // The field and a guard behind it: a write past `width` is caught even where the address
  // checks miss it (a write into a zero-sized allocation).
  constexpr std::size_t kGuard = 16;
  std::vector<std::uint8_t> field(width + kGuard, 0xA5);
  qm::UdfPrimitives::EncodeDString(text.data(), count, field.data(), width);
  for (std::size_t i = width; i < field.size(); ++i)
    if (field[i] != 0xA5) __builtin_trap();

  qm::udf::VolumeIdentifiers identifiers{};
  qm::UdfPrimitives::MakeVolumeIdentifiers(text.data(), &identifiers);

  if (std::size_t length = qm::udf::EncodedIdentifierLength(text.data()); length != 0) {
    std::vector<std::uint8_t> identifier(length);
    qm::udf::PutIdentifier(identifier.data(), text.data());
  }

  qm::UdfPrimitives primitives;
  if (const char* component = primitives.FirstPathComponent(text.data()))
    if (std::strlen(component) >= qm::UdfPrimitives::kComponentBytes) __builtin_trap();
  return 0;
}
