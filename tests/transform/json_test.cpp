/*
 * Pins, character for character, the JSON that ToJson and WriteJsonArray produce for transform
 * messages. It departs from protobuf's standard mapping: keys keep the schema's spelling and
 * 64-bit integers are plain numbers. Unset and zero singular fields are left out, while a present
 * but empty message appears as {}. Table cases each build a message and return its text; the last
 * test places a repeated field inside a larger document through a Writer.
 */
#include "transform/json.h"

#include <gtest/gtest.h>

#include <functional>

#include "transform/transform.pb.h"

namespace {

using google::protobuf::Message;

TEST(Json, FormOfMessages) {
  struct Case {
    const char* name;
    std::function<std::string()> json;
    const char* want;
  };
  const Case cases[] = {
      {"node with id and text only",
       [] {
         transform::TreeNode n;
         n.set_id(5);
         n.set_text("杭州");
         return transform::ToJson(n);
       },
       R"({"id":5,"text":"杭州"})"},
      {"present but empty tag is {}",
       [] {
         transform::TreeNode n;
         n.set_id(5);
         n.mutable_tag();
         return transform::ToJson(n);
       },
       R"({"id":5,"tag":{}})"},
      {"full node in schema order, nested to depth",
       [] {
         transform::TreeNode n;
         // The middle node has no values of its own but must be kept to carry its child. The
         // setters run in reverse to show that output follows the schema.
         n.add_nodes()->add_nodes()->set_id(3);
         n.set_parent(-9);
         n.mutable_tag()->set_name("市");
         n.set_text("t");
         n.set_id(1);
         return transform::ToJson(n);
       },
       R"({"id":1,"text":"t","parent":-9,"tag":{"name":"市"},"nodes":[{"nodes":[{"id":3}]}]})"},
      {"tree without nodes", [] { return transform::ToJson(transform::TreeNodes()); }, "{}"},
      {"activities without entries", [] { return transform::ToJson(transform::GetErpActiveRes()); }, "{}"},
      {"options with code only",
       [] {
         transform::Options o;
         o.set_code("grade");
         return transform::ToJson(o);
       },
       R"({"code":"grade"})"},
      {"school without organ_id",
       [] {
         transform::OrganSchool s;
         s.set_id(101);
         s.set_name("西湖");
         return transform::ToJson(s);
       },
       R"({"id":101,"name":"西湖"})"},
      {"school with all fields keeps snake-case keys",
       [] {
         transform::OrganSchool s;
         // Protobuf's derived JSON name for this field would be organId; the output keeps
         // organ_id.
         s.set_organ_id(11);
         s.set_name("西湖");
         s.set_id(101);
         return transform::ToJson(s);
       },
       R"({"id":101,"name":"西湖","organ_id":11})"},
      {"activities",
       [] {
         transform::GetErpActiveRes r;
         auto* a = r.add_active();
         a->set_active_id(5001);
         a->set_ma_name("暑期");
         // An entry with nothing set still takes its place in the list, as {}.
         r.add_active();
         return transform::ToJson(r);
       },
       R"({"active":[{"active_id":5001,"ma_name":"暑期"},{}]})"},
      {"64-bit extremes are numbers",
       [] {
         transform::UserResponse u;
         u.set_status(INT64_MIN);
         // INT64_MAX has no exact double, so a detour through floating point would change its
         // digits.
         u.set_gender(INT64_MAX);
         return transform::ToJson(u);
       },
       R"({"status":-9223372036854775808,"gender":9223372036854775807})"},
      {"unsigned is a number",
       [] {
         transform::GetErpActiveReq r;
         // Handled as signed, this value would print as -1.
         r.set_sch_id(UINT64_MAX);
         return transform::ToJson(r);
       },
       R"({"sch_id":18446744073709551615})"},
      {"capitalised names stay capitalised",
       [] {
         transform::TokenResponse t;
         t.set_sysorganid("11");
         t.set_userid("u");
         return transform::ToJson(t);
       },
       R"({"UserId":"u","SysOrganId":"11"})"},
      {"map in byte order of keys",
       [] {
         // Order is by UTF-8 bytes: "B" is 0x42, "a" is 0x61, and the Chinese key starts at 0xe6.
         // The zero under "B" stays, since map values are not dropped like singular fields.
         transform::CityIdsRes r;
         (*r.mutable_maplist())["杭州"] = 2;
         (*r.mutable_maplist())["B"] = 0;
         (*r.mutable_maplist())["a"] = 1;
         return transform::ToJson(r);
       },
       R"({"mapList":{"B":0,"a":1,"杭州":2}})"},
      {"repeated text keeps empty items",
       [] {
         transform::SchoolIdsReq r;
         r.add_names("");
         r.add_names("x");
         return transform::ToJson(r);
       },
       R"({"names":["","x"]})"},
      {"reply escaping applies",
       [] {
         transform::Tag t;
         t.set_name("<a&b>");
         return transform::ToJson(t);
       },
       R"({"name":"\u003ca\u0026b\u003e"})"},
      {"bytes as base64",
       [] {
         transform::ResponseByte r;
         // Two bytes fill three base64 characters plus one "=" of padding. The length is given
         // because the first byte is zero.
         r.set_data(std::string("\x00\xff", 2));
         return transform::ToJson(r);
       },
       R"({"data":"AP8="})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.json(), c.want) << c.name;
  }
}

TEST(Json, ListOfSchoolsInsideAWriter) {
  transform::GetErpSchoolRes res;
  auto* a = res.add_school();
  a->set_id(1);
  a->set_name("a");
  res.add_school()->set_organ_id(2);
  platform::json::Writer w;
  w.BeginObject().Key("data");
  // Key leaves the writer waiting for a value, and this call supplies the whole array, brackets
  // and commas included. The enclosing object is still the caller's to close.
  transform::WriteJsonArray(w, res.school());
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"data":[{"id":1,"name":"a"},{"organ_id":2}]})");
}

}  // namespace
