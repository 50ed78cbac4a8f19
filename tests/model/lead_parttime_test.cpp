/*
 * Checks the lead and part-time-user models against a real MySQL database. Rows are written
 * through a model and then read back both through it and by raw SQL, so a mistake made the same
 * way in writing and in reading still shows. Each test builds its own Storage, and with it a new
 * database, so no test sees another's rows. Two rules recur: the table, not the caller, fills
 * create_time, and an absent row comes back as ErrNotFound. The last test compares one dedicated
 * read with the condition builder, in both statement and result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "model/errors.h"
#include "model/vorlix_acquirer_student_model.h"
#include "model/vorlix_mkt_part_time_user_model.h"
#include "platform/sql/orm.h"
#include "tests/model/fixture.h"

namespace {

using platform::DateTime;
using platform::FromLocal;

// Two minutes either way absorb a slow run and small clock differences between the test host and
// MySQL. A difference of 119 seconds passes, 120 does not.
bool NearNow(const DateTime& t) { return std::llabs(t.Unix() - DateTime::Now().Unix()) < 120; }

TEST(LeadModel, MinimalLeadGetsNullsZeroesAndAFreshId) {
  modeltest::Storage s;
  auto leads = model::NewVorlixAcquirerStudentModel(*s.conn);
  model::VorlixAcquirerStudent lead;
  lead.UserId = 7;
  lead.StuPhone = std::string("13800000000");
  auto ins = leads->Insert(lead);
  ASSERT_TRUE(ins) << ins.error().message();
  std::int64_t id = ins->LastInsertId;
  // Storage set this table's AUTO_INCREMENT to id_base, so the first insert gets exactly that id.
  EXPECT_EQ(id, s.id_base);
  // Raw SQL tells NULL from zero: check_state, stu_link_person and mk_id must be NULL, while
  // del_flag and age_group hold 0. The client prints the six answers on one tab-separated line, in
  // select order.
  EXPECT_EQ(s.Query("select check_state is null, del_flag, age_group, stu_link_person is null, mk_id is null, "
                    "create_time is not null from vorlix_acquirer_student where id = " +
                    std::to_string(id)),
            "1\t0\t0\t1\t1\t1");

  auto found = leads->FindOne(id);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Id, id);
  EXPECT_EQ(found->UserId, platform::Nullable<std::int64_t>(7));
  EXPECT_EQ(found->StuPhone, platform::Nullable<std::string>("13800000000"));
  EXPECT_FALSE(found->CheckState.valid);
  EXPECT_FALSE(found->StuName.valid);
  EXPECT_FALSE(found->ActiveId.valid);
  ASSERT_TRUE(found->CreateTime.valid);
  EXPECT_TRUE(NearNow(found->CreateTime.value));
}

TEST(LeadModel, FullLeadRoundTripsAndUpdateLeavesCreateTime) {
  modeltest::Storage s;
  auto leads = model::NewVorlixAcquirerStudentModel(*s.conn);
  model::VorlixAcquirerStudent lead;
  lead.StuLinkPerson = std::string("王妈妈");
  lead.StuPhone = std::string("13900000000");
  lead.CreateTime = FromLocal(2000, 1, 1);  // not written: the table fills it
  lead.CheckTime = FromLocal(2024, 5, 1, 9, 30, 0);
  lead.CheckBy = std::string("reviewer");
  lead.MkId = std::string("mk-1");
  lead.UserId = 8;
  lead.Address = std::string("上海市");
  lead.CheckState = model::kCheckStateSubmitted;
  lead.PartTimeUserId = 3;
  lead.StuName = std::string("小明");
  lead.AgeGroup = 2;
  lead.SchId = 11;
  lead.NetworkDetailId = 12;
  lead.ActiveId = 13;
  auto ins = leads->Insert(lead);
  ASSERT_TRUE(ins) << ins.error().message();
  lead.Id = ins->LastInsertId;
  std::string where = " from vorlix_acquirer_student where id = " + std::to_string(lead.Id);
  // Local wall time in the table, as written.
  EXPECT_EQ(s.Query("select check_time" + where), "2024-05-01 09:30:00");

  auto found = leads->FindOne(lead.Id);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->CreateTime.valid);
  EXPECT_TRUE(NearNow(found->CreateTime.value));
  // The table's own time is kept for the check after the update. Then the one field that must
  // differ is overwritten, so a single comparison covers the rest of the row.
  auto created = found->CreateTime;
  found->CreateTime = lead.CreateTime;
  EXPECT_EQ(*found, lead);

  model::VorlixAcquirerStudent changed = lead;
  changed.CheckState = model::kCheckStateApproved;
  // An empty Nullable must write NULL over the stored name. An update that skipped unset fields
  // would leave the old one.
  changed.StuName = platform::Nullable<std::string>();
  changed.ActiveId = 99;
  changed.CreateTime = FromLocal(2001, 2, 3);
  // Update returns an error that tests true on failure, so ASSERT_FALSE means it succeeded. Delete
  // works the same way.
  ASSERT_FALSE(leads->Update(changed));
  auto after = leads->FindOne(lead.Id);
  ASSERT_TRUE(after);
  // The literal 57 pins the number stored for kCheckStateApproved, so changing the constant fails
  // here.
  EXPECT_EQ(after->CheckState, platform::Nullable<std::int64_t>(57));
  EXPECT_FALSE(after->StuName.valid);
  EXPECT_EQ(after->ActiveId, platform::Nullable<std::int64_t>(99));
  EXPECT_EQ(after->CreateTime, created);

  ASSERT_FALSE(leads->Delete(lead.Id));
  EXPECT_EQ(leads->FindOne(lead.Id).error(), model::ErrNotFound);
}

TEST(LeadModel, MissingLeadIsNotFound) {
  modeltest::Storage s;
  auto leads = model::NewVorlixAcquirerStudentModel(*s.conn);
  // Ids in this table start at 1000000 or above, so 123456 cannot exist.
  auto r = leads->FindOne(123456);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), model::ErrNotFound);
}

TEST(PartTimeModel, InsertLeavesCreateTimeToTheTableAndRoundTrips) {
  modeltest::Storage s;
  auto m = model::NewVorlixMktPartTimeUserModel(*s.conn);
  model::VorlixMktPartTimeUser app;
  app.UserId = 42;
  app.DelFlag = model::kDelFlagLive;
  app.Name = "赵六";
  app.Sex = 1;
  app.CheckState = model::kCheckStateSubmitted;
  app.CreateTime = FromLocal(2000, 1, 1);
  app.LastUpdateTime = FromLocal(2024, 5, 1, 9, 30, 0);
  app.IponeNumber = "13912345678";
  app.MkId = "mk-9";
  app.CityId = 310100;
  auto ins = m.Insert(app);
  ASSERT_TRUE(ins) << ins.error().message();
  app.Id = ins->LastInsertId;
  EXPECT_GT(app.Id, 0);
  std::string where = " from vorlix_mkt_part_time_user where id = " + std::to_string(app.Id);
  // Unlike create_time, last_update_time is stored as the caller gave it. Had the year 2000 set
  // above been written, the third column would be 0.
  EXPECT_EQ(s.Query("select ipone_number, last_update_time, create_time > '2020-01-01'" + where),
            "13912345678\t2024-05-01 09:30:00\t1");

  auto found = m.FindOne(app.Id);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(NearNow(found->CreateTime));
  EXPECT_EQ(platform::FormatLocalDateTime(found->LastUpdateTime), "2024-05-01 09:30:00");
  found->CreateTime = app.CreateTime;
  EXPECT_EQ(*found, app);

  app.CheckState = model::kCheckStateRejected;
  app.CheckDesc = "资料不全";
  ASSERT_FALSE(m.Update(app));
  EXPECT_EQ(s.Query("select check_state, check_desc" + where), "58\t资料不全");

  ASSERT_FALSE(m.Delete(app.Id));
  EXPECT_EQ(m.FindOne(app.Id).error(), model::ErrNotFound);
}

// The totals' target read sends the statement the condition builder makes of
// it and reads what the builder's single-value read does, for a live row, a
// deleted one and none.
TEST(PartTimeModel, TargetReadMatchesTheConditionBuilder) {
  modeltest::Storage s;
  // User 51 has two live rows, so both reads must also agree on which target they take. User 52
  // has just a deleted row, and 53 has none.
  s.Query("insert into vorlix_mkt_part_time_user (user_id, del_flag, target) values (51, 0, 30), (51, 0, 40), "
          "(52, 1, 70)");
  auto db = platform::sql::Engine::Over(*s.conn);
  db.ShowSql(true);
  // The echo line without its duration.
  auto statement = [](const std::string& out) { return out.substr(0, out.rfind(" - ")); };
  for (std::int64_t user : {51, 52, 53}) {
    SCOPED_TRACE(user);
    // Both outputs start at -1, which is no stored target, so a read that leaves the output alone
    // when it finds nothing differs from one that stores 0.
    std::int64_t want = -1;
    testing::internal::CaptureStdout();
    auto want_found =
        db.Table("vorlix_mkt_part_time_user").Cols("target").Where("user_id = ? and del_flag = 0", user).Get(want);
    const std::string want_sql = statement(testsupport::CapturedStdout());
    std::int64_t got = -1;
    testing::internal::CaptureStdout();
    auto got_found = model::part_time::FindTarget(platform::Context::Background(), db, user, got);
    const std::string got_sql = statement(testsupport::CapturedStdout());
    // This checks that neither read failed. Whether a row was found is the value inside each
    // result, compared next.
    ASSERT_TRUE(want_found && got_found);
    EXPECT_EQ(*got_found, *want_found);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_sql, want_sql);
  }
}

}  // namespace
