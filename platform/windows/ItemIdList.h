// Making and reading the item identifier lists of this namespace: each item holds one name
// (a whole path for the desktop's items, a file name for a folder's) as file-system bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/windows/Ole32.h"
#include "platform/windows/Shell32.h"

// A list in task memory with no item: the desktop itself.
LPITEMIDLIST MakeEmptyItemIdList();
// A list with one item holding name; nullptr when it does not fit an item or memory runs out.
LPITEMIDLIST MakeItemIdList(const std::string& name);
bool IsEmptyItemIdList(PCUIDLIST_RELATIVE list);
// The name in a list of exactly one item; nullopt for anything else.
std::optional<std::string> SingleItemName(PCUIDLIST_RELATIVE list);

// Owner of a list handed out by ParseDisplayName: freed with CoTaskMemFree when it goes.
struct ItemIdListFree {
  void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};
using UniqueItemIdList = std::unique_ptr<ITEMIDLIST, ItemIdListFree>;
