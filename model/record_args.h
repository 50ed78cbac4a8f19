#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/base/record.h"
#include "platform/sql/value.h"

namespace model {

// The record's fields as statement arguments, in column order, leaving out
// the given columns; so the arguments always line up with a column list
// built from the same record.
template <class T>
platform::sql::Args RecordArgs(const T& rec, std::initializer_list<std::string_view> skip) {
  platform::sql::Args args;
  platform::ForEachField(rec, [&](const platform::FieldInfo& f, const auto& member) {
    for (auto s : skip) {
      if (f.key == s) {
        return;
      }
    }
    args.emplace_back(member);
  });
  return args;
}

// "insert into %s (%s) values (?, ?, ...)" with one "?" per column.
inline std::string Placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += i == 0 ? "?" : ", ?";
  }
  return out;
}

}  // namespace model
