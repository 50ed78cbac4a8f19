#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/record.h"

// The column lists of the SQL-layer records, computed once when the process
// starts and never changed: the backquoted names, the select list, the
// insert list (without the columns the table fills itself) and the update
// list ("`a`=?,`b`=?").
namespace model {

namespace columns {

template <class T>
std::vector<std::string> QuotedNames() {
  std::vector<std::string> out;
  for (const auto& f : platform::Fields<T>()) {
    out.push_back("`" + f.key + "`");
  }
  return out;
}

inline std::string Join(const std::vector<std::string>& names, std::string_view suffix = "") {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) {
      out += ',';
    }
    out += n;
    out += suffix;
  }
  return out;
}

inline std::vector<std::string> Without(const std::vector<std::string>& names,
                                        std::initializer_list<std::string_view> drop) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    bool keep = true;
    for (auto d : drop) {
      keep = keep && n != d;
    }
    if (keep) {
      out.push_back(n);
    }
  }
  return out;
}

}  // namespace columns

extern const std::vector<std::string> UserFieldNames;
extern const std::string UserRows;
extern const std::string UserRowsExpectAutoSet;
extern const std::string UserRowsWithPlaceHolder;

extern const std::vector<std::string> vorlixMktPartTimeUserFieldNames;
extern const std::string vorlixMktPartTimeUserRows;
extern const std::string vorlixMktPartTimeUserRowsExpectAutoSet;
extern const std::string vorlixMktPartTimeUserRowsWithPlaceHolder;

// The lead record's insert list keeps `id` (an insert with id 0 takes the
// next auto-increment value).
extern const std::vector<std::string> vorlixAcquirerStudentFieldNames;
extern const std::string vorlixAcquirerStudentRows;
extern const std::string vorlixAcquirerStudentRowsExpectAutoSet;
extern const std::string vorlixAcquirerStudentRowsWithPlaceHolder;
// The same as vorlixAcquirerStudentRows, for the statements of the routes.
extern const std::string VorlixAcquirerStudentRows;

extern const std::vector<std::string> vorlixAcquirerAttendanceRecordFieldNames;
extern const std::string vorlixAcquirerAttendanceRecordRows;
extern const std::string vorlixAcquirerAttendanceRecordRowsExpectAutoSet;
extern const std::string vorlixAcquirerAttendanceRecordRowsWithPlaceHolder;

extern const std::vector<std::string> vorlixAcquirerMktQrFieldNames;
extern const std::string vorlixAcquirerMktQrRows;
extern const std::string vorlixAcquirerMktQrRowsExpectAutoSet;
extern const std::string vorlixAcquirerMktQrRowsWithPlaceHolder;

}  // namespace model
