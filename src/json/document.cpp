// SPDX-License-Identifier: MIT
// Looking members up in a read object, and the document's lifetime.
#include "json/document.h"

#include <algorithm>

#include "json/arena.h"

namespace vodbridge::json {

Document::Document() = default;
Document::~Document() = default;

const Member* Value::findMember(std::string_view name) const {
  if (type() != Type::kObject) return nullptr;
  const std::span<const Member> all = members();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const Member& m, std::string_view n) { return m.name < n; });
  return it != all.end() && it->name == name ? &*it : nullptr;
}

const Value* Value::find(std::string_view name) const {
  const Member* member = findMember(name);
  return member != nullptr ? &member->value : nullptr;
}

}  // namespace vodbridge::json
