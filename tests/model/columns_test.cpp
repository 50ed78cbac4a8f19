/*
 * Pins down the column lists the SQL statements are built from: for each record the names in
 * order, the list for an insert and the list for an update. The lists are split at commas and
 * compared with fixed counts, end columns and the columns that must be absent. Further tests check
 * that the two ways of naming columns agree and that records name the right tables. Adding, moving
 * or renaming a member of a record means changing the expectations here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/columns.h"
#include "model/records.h"
#include "platform/sql/scan.h"

namespace {

// Empty pieces are kept: "a,,b" gives three and "a," gives two, so a stray comma shows up in the
// counts.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) {
      comma = s.size();
    }
    out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Compares whole names including the backquotes, so `user_id` is not taken for `id`.
bool Has(const std::vector<std::string>& names, const std::string& n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// The lists are references to the model's own objects, not copies; the numbers, first, last and
// insert_has_id are the expectations.
struct Lists {
  const char* record;
  const std::vector<std::string>& field_names;
  const std::string& rows;
  const std::string& insert;
  const std::string& update;
  size_t rows_count, insert_count, update_count;
  const char* first;
  const char* last;
  bool insert_has_id;
};

TEST(Columns, CountsFirstLastAndExceptions) {
  // The counts show what each statement leaves out. The QR record goes from 11 columns to 9,
  // without `id` and `create_time`. The student record goes from 17 to 16 for an insert, which
  // keeps `id`, and to 15 for an update, which does not.
  const Lists cases[] = {
      {"User", model::UserFieldNames, model::UserRows, model::UserRowsExpectAutoSet, model::UserRowsWithPlaceHolder,
       15, 14, 14, "`mobile`", "`last_login_ip`", false},
      {"VorlixMktPartTimeUser", model::vorlixMktPartTimeUserFieldNames, model::vorlixMktPartTimeUserRows,
       model::vorlixMktPartTimeUserRowsExpectAutoSet, model::vorlixMktPartTimeUserRowsWithPlaceHolder, 15, 13, 13,
       "`check_desc`", "`create_by`", false},
      {"VorlixAcquirerStudent", model::vorlixAcquirerStudentFieldNames, model::vorlixAcquirerStudentRows,
       model::vorlixAcquirerStudentRowsExpectAutoSet, model::vorlixAcquirerStudentRowsWithPlaceHolder, 17, 16, 15,
       "`stu_link_person`", "`active_id`", true},
      {"VorlixAcquirerAttendanceRecord", model::vorlixAcquirerAttendanceRecordFieldNames,
       model::vorlixAcquirerAttendanceRecordRows, model::vorlixAcquirerAttendanceRecordRowsExpectAutoSet,
       model::vorlixAcquirerAttendanceRecordRowsWithPlaceHolder, 11, 9, 9, "`date`", "`create_time`", false},
      {"VorlixAcquirerMktQr", model::vorlixAcquirerMktQrFieldNames, model::vorlixAcquirerMktQrRows,
       model::vorlixAcquirerMktQrRowsExpectAutoSet, model::vorlixAcquirerMktQrRowsWithPlaceHolder, 11, 9, 9,
       "`school_id`", "`create_time`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // ASSERT, because front and back below must not be called on an empty list.
    ASSERT_EQ(c.field_names.size(), c.rows_count);
    EXPECT_EQ(c.field_names.front(), c.first);
    EXPECT_EQ(c.field_names.back(), c.last);
    auto rows = Split(c.rows);
    EXPECT_EQ(rows, c.field_names);  // joined by "," without blanks
    EXPECT_EQ(c.rows.find(' '), std::string::npos);

    auto insert = Split(c.insert);
    EXPECT_EQ(insert.size(), c.insert_count);
    EXPECT_EQ(Has(insert, "`id`"), c.insert_has_id);
    EXPECT_FALSE(Has(insert, "`create_time`"));

    auto update = Split(c.update);
    EXPECT_EQ(update.size(), c.update_count);
    for (const auto& u : update) {
      // Without this check, size() - 2 would wrap around for a shorter piece and substr would
      // throw.
      ASSERT_GE(u.size(), 2u);
      EXPECT_EQ(u.substr(u.size() - 2), "=?");
    }
    EXPECT_FALSE(Has(update, "`id`=?"));
    EXPECT_FALSE(Has(update, "`create_time`=?"));
  }
}

TEST(Columns, LeadInsertKeepsIdAndUserListsNeverNameDelFlag) {
  auto lead_insert = Split(model::vorlixAcquirerStudentRowsExpectAutoSet);
  EXPECT_EQ(lead_insert.front(), "`stu_link_person`");
  EXPECT_EQ(lead_insert.back(), "`active_id`");
  // The id stands at index 8, inside the list and not at its front. Question marks are filled by
  // position, so the values of an insert have to follow this order.
  EXPECT_EQ(lead_insert[8], "`id`");
  EXPECT_EQ(Split(model::vorlixAcquirerStudentRowsWithPlaceHolder).back(), "`active_id`=?");
  // The two names differ only in their first letter and must hold the same text.
  EXPECT_EQ(model::VorlixAcquirerStudentRows, model::vorlixAcquirerStudentRows);

  for (const std::string* list : {&model::UserRows, &model::UserRowsExpectAutoSet, &model::UserRowsWithPlaceHolder}) {
    // Searches the raw text, so the name is found wherever it appears in the list.
    EXPECT_EQ(list->find("del_flag"), std::string::npos) << *list;
  }
  EXPECT_TRUE(Has(Split(model::UserRowsExpectAutoSet), "`erp_id`"));
  // With the backquotes the search does not hit `erp_id`, which the line above requires to be
  // there.
  EXPECT_EQ(model::UserRowsExpectAutoSet.find("`id`"), std::string::npos);
}

TEST(Columns, BothStoragePathsNameTheSameColumns) {
  // The SQL layer maps by declared key, the mapper by the snake case of the
  // member name; for every record the two agree.
  using platform::sql::ColumnNames;
  using platform::sql::Naming;
  // Index 10 is the eleventh column. Its spelling, ipone_number, is fixed for both mappings, so
  // correcting it in one place alone breaks the agreement.
  EXPECT_EQ(ColumnNames<model::VorlixMktPartTimeUser>(Naming::kKey)[10], "ipone_number");
  EXPECT_EQ(ColumnNames<model::VorlixMktPartTimeOrm>(Naming::kSnakeName)[10], "ipone_number");
  // Whole vectors are compared, so the order of the members has to match as well as their names.
  EXPECT_EQ(ColumnNames<model::User>(Naming::kKey), ColumnNames<model::UserOrm>(Naming::kSnakeName));
  EXPECT_EQ(ColumnNames<model::VorlixMktPartTimeUser>(Naming::kKey),
            ColumnNames<model::VorlixMktPartTimeUser>(Naming::kSnakeName));
  EXPECT_EQ(ColumnNames<model::VorlixAcquirerMktQr>(Naming::kKey),
            ColumnNames<model::VorlixAcquirerMktQrOrm>(Naming::kSnakeName));
  EXPECT_EQ(ColumnNames<model::User>(Naming::kKey)[2], "weixin_openid");
}

// The first three are the tables that the lookup tests fill and query by name.
TEST(Records, TableNames) {
  EXPECT_EQ(model::UserOrm::TableName(), "vorlix_user");
  EXPECT_EQ(model::VorlixMktPartTimeOrm::TableName(), "vorlix_mkt_part_time_user");
  EXPECT_EQ(model::VorlixAcquirerMktQrOrm::TableName(), "vorlix_acquirer_mkt_qr");
  EXPECT_EQ(model::VorlixAcquirerAttendanceRecord::TableName(), "vorlix_acquirer_attendance_record");
}

}  // namespace
