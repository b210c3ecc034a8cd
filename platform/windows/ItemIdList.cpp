/*
 * Builds and reads lists in which a 16-bit count, covering itself and the name's bytes, leads the
 * item and a zero count ends the list. The makers hand over task memory; the readers only borrow
 * the list.
 */
#include "platform/windows/ItemIdList.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kCountBytes = sizeof(USHORT);

USHORT ReadCount(const BYTE* at) {
  USHORT count;
  // Copied bytewise because a count can sit at an odd address: after "abc" the closing one is at
  // offset 5.
  std::memcpy(&count, at, kCountBytes);
  return count;
}

}  // namespace

LPITEMIDLIST MakeEmptyItemIdList() {
  void* block = CoTaskMemAlloc(kCountBytes);
  if (block != nullptr) std::memset(block, 0, kCountBytes);
  return static_cast<LPITEMIDLIST>(block);
}

LPITEMIDLIST MakeItemIdList(const std::string& name) {
  const std::size_t itemBytes = kCountBytes + name.size();
  // The count includes its own 2 bytes, so the longest name is 65533 bytes; a longer one would
  // wrap in the cast below.
  if (itemBytes > std::numeric_limits<USHORT>::max()) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(itemBytes + kCountBytes));
  if (block == nullptr) return nullptr;
  const auto count = static_cast<USHORT>(itemBytes);
  std::memcpy(block, &count, kCountBytes);
  // An item is counted bytes, not a string: its terminator is the zero count that follows.
  std::memcpy(block + kCountBytes, name.data(), name.size());  // NOLINT(bugprone-not-null-terminated-result)
  std::memset(block + itemBytes, 0, kCountBytes);
  return reinterpret_cast<LPITEMIDLIST>(block);
}

bool IsEmptyItemIdList(PCUIDLIST_RELATIVE list) {
  return list != nullptr && ReadCount(reinterpret_cast<const BYTE*>(list)) == 0;
}

std::optional<std::string> SingleItemName(PCUIDLIST_RELATIVE list) {
  if (list == nullptr) return std::nullopt;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  const USHORT count = ReadCount(bytes);
  // A count of 2 is an item with an empty name, refused like the empty list. A non-zero count
  // after the item means a second one follows.
  if (count <= kCountBytes || ReadCount(bytes + count) != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes + kCountBytes), count - kCountBytes);
}
