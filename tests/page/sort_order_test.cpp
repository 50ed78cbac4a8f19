/*
 * Runs sort strings through utils::ValidSortOrder and checks the result: comma-separated columns
 * from the given list, each with an optional direction, come back unchanged, and anything else is
 * replaced by "id desc".
 */
#include "internal/utils/sort_order.h"

#include <gtest/gtest.h>

namespace {

struct SortCase {
  const char* given;
  bool kept;
};

TEST(SortOrder, KeepsOnlyColumnTermsWithOptionalDirection) {
  const SortCase cases[] = {
      {"create_time desc", true},
      {"id", true},
      {"create_time DESC, stu_name", true},
      {"  sch_id   Asc ,id desc  ", true},
      {"check_state,user_id,del_flag", true},
      {"", false},
      {"   ", false},
      {"id,", false},
      {",id", false},
      {"id,,stu_name", false},
      {"id desc asc", false},
      {"id descending", false},
      {"ID desc", false},
      {"nope desc", false},
      {"start_time desc", false},  // an attendance column, not a lead column
      {"id desc; drop table vorlix_user", false},
      {"(select 1)", false},
      {"id desc -- x", false},
      {"rand()", false},
      {"1", false},
      {"`id`", false},
      {"id\ndesc", false},
  };
  for (const SortCase& c : cases) {
    std::string got = utils::ValidSortOrder(c.given, utils::kLeadSortColumns);
    // An accepted string must return byte for byte: "  sch_id   Asc ,id desc  " keeps its spaces
    // and mixed case.
    EXPECT_EQ(got, c.kept ? std::string(c.given) : std::string("id desc")) << '"' << c.given << '"';
  }
}

TEST(SortOrder, EachListHasItsOwnColumns) {
  EXPECT_EQ(utils::ValidSortOrder("start_time asc, date", utils::kAttendanceSortColumns),
            "start_time asc, date");
  // The same "stu_name" falls back under the attendance list and passes under the lead list, so
  // the chosen list decides.
  EXPECT_EQ(utils::ValidSortOrder("stu_name", utils::kAttendanceSortColumns), "id desc");
  EXPECT_EQ(utils::ValidSortOrder("stu_name", utils::kLeadSortColumns), "stu_name");
}

}  // namespace
