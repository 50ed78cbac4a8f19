/*
 * Pins the protobuf wire form of the transform messages: exact bytes, round trips, merging,
 * unknown fields and rejected input. Marshal and Unmarshal return an error that tests true on
 * failure, so EXPECT_FALSE around them means success. Expected bytes are spelled out as tag,
 * length and payload, a tag being the field number times 8 plus the wire type: 0x0a is field 1
 * with a length, 0x08 is field 1 as a varint. Each test builds its own messages and shares no
 * state with the others.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>

#include "transform/json.h"
#include "transform/schema.h"
#include "transform/transform.pb.h"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Deterministic by default, because map entries otherwise have no fixed order and byte comparisons
// could fail at random.
std::string Encode(const Message& m, bool deterministic = true) {
  std::string out;
  EXPECT_FALSE(transform::Marshal(out, m, deterministic));
  return out;
}

// Three levels deep, with a tag on the root alone, a grandchild holding nothing but a negative
// parent, and a second root with text only, so present and absent parts are mixed.
transform::TreeNodes SampleTree() {
  transform::TreeNodes t;
  auto* root = t.add_nodes();
  root->set_id(33);
  root->set_text("浙江省");
  root->mutable_tag()->set_id(1);
  root->mutable_tag()->set_name("省");
  auto* child = root->add_nodes();
  child->set_id(3301);
  child->set_text("杭州市");
  child->set_parent(33);
  child->add_nodes()->set_parent(-7);
  t.add_nodes()->set_text("second");
  return t;
}

TEST(Codec, RoundTripsKeepEveryValue) {
  struct Case {
    const char* name;
    // Returning the base type lets one loop handle unrelated messages through New() and
    // reflection.
    std::function<std::unique_ptr<Message>()> make;
  };
  const Case cases[] = {
      {"user", [] {
         auto m = std::make_unique<transform::UserResponse>();
         m->set_id("9001");
         m->set_phone("13800000001");
         m->set_roles("LAMK,teacher");
         m->set_status(1);
         m->set_erproletype(-2);
         m->set_username("张三");
         m->set_cityname("杭州市");
         m->set_gender(INT64_MAX);
         return m;
       }},
      {"tree", [] { return std::make_unique<transform::TreeNodes>(SampleTree()); }},
      {"maps", [] {
         auto m = std::make_unique<transform::SchoolIdsRes>();
         (*m->mutable_maplist())["西湖"] = 101;
         (*m->mutable_maplist())["a"] = INT64_MIN;
         return m;
       }},
      {"unsigned", [] {
         auto m = std::make_unique<transform::GetErpActiveReq>();
         m->set_sch_id(UINT64_MAX);
         return m;
       }},
      {"lists", [] {
         auto m = std::make_unique<transform::SchoolIdsReq>();
         m->add_names("b");
         // An empty item in a repeated field has to survive, unlike an empty singular string,
         // which is dropped.
         m->add_names("");
         m->add_names("a");
         return m;
       }},
      {"bytes", [] {
         auto m = std::make_unique<transform::BytesReq>();
         // The explicit length is needed because the data starts with a zero byte, where a plain C
         // string would end.
         m->set_req(std::string("\x00\xff\x80", 3));
         return m;
       }},
      {"empty", [] { return std::make_unique<transform::Empty>(); }},
  };
  for (const auto& c : cases) {
    auto in = c.make();
    std::string bytes = Encode(*in);
    // New() makes an empty message of the same concrete type and hands over ownership.
    std::unique_ptr<Message> out(in->New());
    ASSERT_FALSE(transform::Unmarshal(bytes, *out)) << c.name;
    EXPECT_TRUE(MessageDifferencer::Equals(*in, *out)) << c.name << ": " << out->ShortDebugString();
    // Encoding the copy again must reproduce the bytes, a stricter check than equal field values.
    EXPECT_EQ(Encode(*out), bytes) << c.name;
    EXPECT_EQ(in->ByteSizeLong(), bytes.size()) << c.name;
  }
}

TEST(Codec, WireFormDetails) {
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    std::string want;
  };
  const Case cases[] = {
      {"negative int64 is a ten-byte varint",
       [] {
         transform::TreeNode n;
         // 0x18 is field 3 as a varint. The value is extended to 64 bits and sent 7 bits at a
         // time, giving nine 0xff bytes and a final 0x01, 11 bytes with the tag.
         n.set_parent(-1);
         return Encode(n);
       },
       std::string("\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
      {"empty singular values are not written",
       [] {
         transform::UserResponse u;
         u.set_id("");
         // Plain proto3 scalars do not remember being set, so assigning zero or "" is the same as
         // leaving them alone.
         u.set_status(0);
         return Encode(u);
       },
       ""},
      {"fields in number order",
       [] {
         transform::OrganSchool s;
         // Set in the order 3, 2, 1 so that output in the order 1, 2, 3 cannot come from the
         // setters.
         s.set_organ_id(3);
         s.set_name("n");
         s.set_id(1);
         return Encode(s);
       },
       std::string("\x08\x01\x12\x01n\x18\x03", 7)},
      {"repeated int64 is packed",
       [] {
         transform::ListOfInt l;
         l.add_ids(1);
         l.add_ids(2);
         // 300 is 2 * 128 + 44, so it goes out as 0xac (44 with the continuation bit) and 0x02;
         // with 1 and 2 before it the payload is 4 bytes.
         l.add_ids(300);
         return Encode(l);
       },
       std::string("\x0a\x04\x01\x02\xac\x02", 6)},
      {"present but empty message is written",
       [] {
         transform::TreeNode n;
         // Touching the submessage makes it present. It is written as tag 0x22 (field 4) with
         // length 0.
         n.mutable_tag();
         return Encode(n);
       },
       std::string("\x22\x00", 2)},
      {"deterministic map entries in key order",
       [] {
         // Each entry is a 6-byte nested message with the key as field 1 and the value as field 2.
         // The literal is split because a letter such as "a" right after \x01 would be read as
         // part of the hex escape.
         transform::OptionsetRes m;
         (*m.mutable_maplist())["b"] = "2";
         (*m.mutable_maplist())["a"] = "1";
         return Encode(m);
       },
       std::string("\x0a\x06\x0a\x01" "a\x12\x01" "1\x0a\x06\x0a\x01" "b\x12\x01" "2", 16)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encode(), c.want) << c.name;
  }
}

// A parser has to take both forms of a repeated number: one block under 0x0a, or a separate 0x08
// tag before each value.
TEST(Codec, UnpackedIdsDecodeToTheSameList) {
  transform::ListOfInt packed, unpacked;
  ASSERT_FALSE(transform::Unmarshal(std::string("\x0a\x03\x01\x02\x03", 5), packed));
  ASSERT_FALSE(transform::Unmarshal(std::string("\x08\x01\x08\x02\x08\x03", 6), unpacked));
  EXPECT_EQ(std::vector<int64_t>(packed.ids().begin(), packed.ids().end()), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(MessageDifferencer::Equals(packed, unpacked));
}

TEST(Codec, EqualMapsGiveEqualDeterministicBytes) {
  transform::DataPermissionRes a, b;
  for (int i = 0; i < 50; ++i) {
    (*a.mutable_maplist())["k" + std::to_string(i)] = std::to_string(i);
  }
  // Same entries, inserted in the opposite order.
  for (int i = 49; i >= 0; --i) {
    (*b.mutable_maplist())["k" + std::to_string(i)] = std::to_string(i);
  }
  EXPECT_EQ(Encode(a), Encode(b));
}

TEST(Codec, UnknownFieldsAreKeptReencodedAndDiscardable) {
  // id "7", then field 9 (varint 5) that the schema does not name.
  const std::string wire("\x0a\x01\x37\x48\x05", 5);
  transform::UserResponse u;
  ASSERT_FALSE(transform::Unmarshal(wire, u));
  EXPECT_EQ(u.id(), "7");
  // gender is field 8, tag 0x40. It is set after parsing, yet must come out ahead of the retained
  // field 9.
  u.set_gender(2);
  EXPECT_EQ(Encode(u), std::string("\x0a\x01\x37\x40\x02\x48\x05", 7)) << "unknown bytes follow the known fields";
  EXPECT_EQ(transform::ToJson(u), R"({"id":"7","gender":2})");
  u.DiscardUnknownFields();
  EXPECT_EQ(Encode(u), std::string("\x0a\x01\x37\x40\x02", 5));

  // Discarding reaches nested messages too.
  transform::TreeNodes t;
  ASSERT_FALSE(transform::Unmarshal(std::string("\x0a\x04\x08\x01\x78\x01", 6), t));  // node{id 1, field 15}
  EXPECT_EQ(Encode(t).size(), 6u);
  t.DiscardUnknownFields();
  // The enclosing length shrinks from 4 to 2 once the inner field is gone, so it is computed anew
  // and not copied from the input.
  EXPECT_EQ(Encode(t), std::string("\x0a\x02\x08\x01", 4));
}

TEST(Codec, ResetEmptiesEverything) {
  transform::UserResponse u;
  ASSERT_FALSE(transform::Unmarshal(std::string("\x0a\x01\x37\x48\x05", 5), u));
  u.set_username("x");
  // Clear also has to drop the unknown field 9 that came in with the input.
  u.Clear();
  EXPECT_EQ(Encode(u), "");
  EXPECT_EQ(u.ByteSizeLong(), 0u);
}

TEST(Codec, UnmarshalMerges) {
  transform::TreeNode n;
  ASSERT_FALSE(transform::Unmarshal(std::string("\x08\x01\x12\x01" "a", 5), n));
  // Parses into the filled message without clearing it. The bytes carry a new text and one empty
  // child (0x2a, length 0) but no id, so id stays.
  ASSERT_FALSE(transform::Unmarshal(std::string("\x12\x01" "b\x2a\x00", 5), n));
  EXPECT_EQ(n.id(), 1) << "kept";
  EXPECT_EQ(n.text(), "b") << "replaced";
  EXPECT_EQ(n.nodes_size(), 1) << "appended";

  transform::OptionsetRes a, b;
  (*a.mutable_maplist())["x"] = "1";
  (*a.mutable_maplist())["y"] = "1";
  (*b.mutable_maplist())["y"] = "2";
  a.MergeFrom(b);
  EXPECT_EQ(a.maplist().at("x"), "1");
  EXPECT_EQ(a.maplist().at("y"), "2") << "map entries are put";
}

TEST(Codec, InvalidUtf8AndMalformedDataFail) {
  transform::UserResponse u;
  // 0xff cannot occur in UTF-8. The same three bytes are accepted below, where field 1 is bytes
  // and not a string.
  EXPECT_TRUE(transform::Unmarshal(std::string("\x0a\x01\xff", 3), u)) << "invalid UTF-8 in a string";
  // The length claims 5 bytes and 2 follow.
  EXPECT_TRUE(transform::Unmarshal(std::string("\x0a\x05" "ab", 4), u)) << "truncated";
  transform::BytesResp raw;
  EXPECT_FALSE(transform::Unmarshal(std::string("\x0a\x01\xff", 3), raw)) << "bytes may hold anything";

  transform::TreeNodes t;
  // 0xe2 opens a three-byte character and the third byte is absent.
  t.add_nodes()->mutable_tag()->set_name("\xe2\x82");  // cut-off sequence, deep inside
  std::string buf;
  platform::Error err = transform::Marshal(buf, t, false);
  EXPECT_TRUE(err);
  // The error names the message type and field, so a bad string can be located however deep it
  // sits.
  EXPECT_NE(err.message().find("transform.Tag.name"), std::string::npos) << err.message();
}

TEST(Codec, GettersThroughAnAbsentMessageGiveEmptyValues) {
  const auto& nodes = transform::TreeNodes::default_instance();
  EXPECT_EQ(nodes.nodes_size(), 0);
  transform::TreeNode node;
  EXPECT_FALSE(node.has_tag());
  // Comparing addresses shows that reading an absent tag yields the shared default instance and
  // creates nothing.
  EXPECT_EQ(&node.tag(), &transform::Tag::default_instance());
  EXPECT_EQ(transform::GetErpActiveReq::default_instance().sch_id(), 0u);
  EXPECT_TRUE(transform::OptionsetRes::default_instance().maplist().empty());
}

TEST(Codec, TextFormIsOneLine) {
  EXPECT_EQ(transform::Empty().ShortDebugString(), "");
  std::string text = SampleTree().ShortDebugString();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind from position 0 is a prefix test. It stops before the quoted text, so the printed form
  // of non-ASCII characters is not pinned.
  EXPECT_EQ(text.rfind("nodes { id: 33 text: ", 0), 0u) << text;
}

}  // namespace
