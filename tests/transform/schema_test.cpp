/*
 * Checks the file descriptor returned by RegisterSchema: file properties, message order, map
 * entries, selected fields and service methods. All of it is read through protobuf reflection, and
 * the generated types are checked against the same descriptors. Positions matter as well as names,
 * because messages and methods are looked up by index. The death test at the end feeds conflicting
 * files to the runtime's registry and expects the process to stop.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "transform/schema.h"
#include "transform/transform.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Called again and again by these tests, so RegisterSchema must give back the registered file on
// later calls and not register it twice.
const FileDescriptor* File() { return transform::RegisterSchema(); }

TEST(Schema, FileDescriptionHasTheExpectedSize) {
  google::protobuf::FileDescriptorProto proto;
  File()->CopyTo(&proto);
  // CopyTo leaves the JSON names out. This adds them to the fields already copied, so it has to
  // come second, and the size below counts them.
  File()->CopyJsonNameTo(&proto);
  EXPECT_EQ(File()->name(), "transform.proto");
  // A coarse guard over the whole schema: adding a field or giving one a longer name changes the
  // size, even where no other test looks. A swap of equal length would pass, which is why the
  // details are tested separately.
  EXPECT_EQ(proto.SerializeAsString().size(), 3667u);
  EXPECT_EQ(File()->package(), "transform");
  EXPECT_EQ(File()->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(File()->dependency_count(), 0);
  EXPECT_EQ(File()->enum_type_count(), 0);
}

TEST(Schema, MessagesInSchemaOrder) {
  // Position in this list is the message's index in the file, so a new message belongs at the
  // place where the schema declares it.
  const char* kNames[] = {"UserRequest",
                          "UserResponse",
                          "TokenRequest",
                          "TokenResponse",
                          "Empty",
                          "TreeNodes",
                          "TreeNode",
                          "Tag",
                          "OptionsetReq",
                          "OptionsetRes",
                          "OptionCode",
                          "Options",
                          "ResponseByte",
                          "ExcelLogReq",
                          "ExcelLogRes",
                          "SchoolIdsReq",
                          "ListOfInt",
                          "SchoolIdsRes",
                          "CityIdsReq",
                          "CityIdsRes",
                          "BytesReq",
                          "BytesResp",
                          "GetErpRoleRes",
                          "GetErpRoleReq",
                          "GetErpOrganSchPerByUserIdReq",
                          "GetErpOrganSchPerByUserIdRes",
                          "OrganSchool",
                          "GetErpSchoolRes",
                          "GetErpActiveReq",
                          "GetErpActiveRes",
                          "Active",
                          "DataPermissionReq",
                          "DataPermissionRes"};
  // Map entry messages are nested in their owners and do not count here. The loop relies on this
  // number for both the list and the file.
  ASSERT_EQ(File()->message_type_count(), 33);
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(File()->message_type(i)->full_name(), std::string("transform.") + kNames[i]);
    EXPECT_EQ(File()->message_type(i)->index(), i);
  }
  // The generated types answer the same index, with or without an instance.
  EXPECT_EQ(transform::UserRequest::descriptor()->index(), 0);
  // The role reply is declared before its request, so Res is 22 and Req is 23, the reverse of
  // pairs such as UserRequest and UserResponse.
  EXPECT_EQ(transform::GetErpRoleRes::descriptor()->index(), 22);
  EXPECT_EQ(transform::GetErpRoleReq::descriptor()->index(), 23);
  EXPECT_EQ(transform::DataPermissionRes().GetDescriptor()->index(), 32);
}

// On the wire a map is a repeated nested message with the key as field 1 and the value as field 2;
// this confirms that the descriptor describes it so.
TEST(Schema, MapFieldsHaveTheirEntryMessages) {
  struct Case {
    const Descriptor* d;
    // Keys are strings in all four maps, so the value type is what varies.
    FieldDescriptor::Type value;
  };
  const Case cases[] = {{transform::OptionsetRes::descriptor(), FieldDescriptor::TYPE_STRING},
                        {transform::SchoolIdsRes::descriptor(), FieldDescriptor::TYPE_INT64},
                        {transform::CityIdsRes::descriptor(), FieldDescriptor::TYPE_INT64},
                        {transform::DataPermissionRes::descriptor(), FieldDescriptor::TYPE_STRING}};
  for (const auto& c : cases) {
    const FieldDescriptor* f = c.d->FindFieldByNumber(1);
    // ASSERT, because the checks below dereference the field.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), "mapList");
    EXPECT_TRUE(f->is_map());
    const Descriptor* entry = f->message_type();
    // The entry's name comes from the field's: mapList turns into MapListEntry, nested in the
    // owning message.
    EXPECT_EQ(entry->full_name(), c.d->full_name() + ".MapListEntry");
    // This option is what tells a map apart from an ordinary repeated message of the same shape.
    EXPECT_TRUE(entry->options().map_entry());
    EXPECT_EQ(entry->FindFieldByNumber(1)->name(), "key");
    EXPECT_EQ(entry->FindFieldByNumber(1)->type(), FieldDescriptor::TYPE_STRING);
    EXPECT_EQ(entry->FindFieldByNumber(2)->name(), "value");
    EXPECT_EQ(entry->FindFieldByNumber(2)->type(), c.value);
  }
}

// Covers fields that are easy to get wrong: names is a string in one request and a list in
// another, sch_id is unsigned, and some names are capitalised.
TEST(Schema, FieldsWhereABuilderMightExpectOtherwise) {
  struct Case {
    const Descriptor* d;
    int number;
    const char* name;
    FieldDescriptor::Type type;
    bool repeated;
    // The name protobuf derives by dropping each underscore and capitalising the letter after it:
    // sch_id gives schId, while UserId has no underscore and stays as it is.
    const char* json;
  };
  const Case cases[] = {
      {transform::CityIdsReq::descriptor(), 1, "names", FieldDescriptor::TYPE_STRING, false, "names"},
      {transform::SchoolIdsReq::descriptor(), 1, "names", FieldDescriptor::TYPE_STRING, true, "names"},
      {transform::GetErpActiveReq::descriptor(), 1, "sch_id", FieldDescriptor::TYPE_UINT64, false, "schId"},
      {transform::OrganSchool::descriptor(), 1, "id", FieldDescriptor::TYPE_INT64, false, "id"},
      {transform::OrganSchool::descriptor(), 3, "organ_id", FieldDescriptor::TYPE_INT64, false, "organId"},
      {transform::TreeNode::descriptor(), 4, "tag", FieldDescriptor::TYPE_MESSAGE, false, "tag"},
      {transform::TreeNode::descriptor(), 5, "nodes", FieldDescriptor::TYPE_MESSAGE, true, "nodes"},
      {transform::TokenResponse::descriptor(), 1, "UserId", FieldDescriptor::TYPE_STRING, false, "UserId"},
      {transform::ExcelLogRes::descriptor(), 1, "Status", FieldDescriptor::TYPE_INT64, false, "Status"},
      {transform::GetErpRoleRes::descriptor(), 1, "user_id", FieldDescriptor::TYPE_STRING, false, "userId"},
      {transform::DataPermissionReq::descriptor(), 1, "rule_code", FieldDescriptor::TYPE_STRING, false, "ruleCode"},
      {transform::ListOfInt::descriptor(), 1, "ids", FieldDescriptor::TYPE_INT64, true, "ids"},
      {transform::ResponseByte::descriptor(), 1, "data", FieldDescriptor::TYPE_BYTES, false, "data"},
  };
  for (const auto& c : cases) {
    const FieldDescriptor* f = c.d->FindFieldByNumber(c.number);
    // The message says which type and number were missing, since a null field has no name to
    // print.
    ASSERT_NE(f, nullptr) << c.d->name() << " " << c.number;
    EXPECT_EQ(f->name(), c.name);
    EXPECT_EQ(f->type(), c.type) << c.name;
    EXPECT_EQ(f->is_repeated(), c.repeated) << c.name;
    EXPECT_EQ(f->json_name(), c.json);
    // Presence is allowed for message fields such as tag. For the scalars it must be off, which
    // means a zero cannot be told from a value that was not set.
    EXPECT_FALSE(f->has_presence() && f->type() != FieldDescriptor::TYPE_MESSAGE) << "plain proto3 field";
  }
  EXPECT_EQ(transform::TreeNode::descriptor()->FindFieldByNumber(4)->message_type()->name(), "Tag");
  // A node's children have the node's own type, which is what allows trees of any depth.
  EXPECT_EQ(transform::TreeNode::descriptor()->FindFieldByNumber(5)->message_type()->name(), "TreeNode");
  EXPECT_EQ(transform::Empty::descriptor()->field_count(), 0);
}

// A method's place in the service is its index, so the table must follow the declaration order.
TEST(Schema, ServiceMethodsInOrder) {
  struct Case {
    const char* method;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"GetUser", "UserRequest", "UserResponse"},
      {"ParseToken", "TokenRequest", "TokenResponse"},
      {"GetErpCityTree", "Empty", "TreeNodes"},
      {"LoadOptionset", "OptionsetReq", "OptionsetRes"},
      {"GetSchoolIds", "SchoolIdsReq", "SchoolIdsRes"},
      {"GetCityIds", "CityIdsReq", "CityIdsRes"},
      {"PostExcelLog", "ExcelLogReq", "ExcelLogRes"},
      {"GetErpOptionset", "OptionCode", "Options"},
      {"GetDataPermission", "DataPermissionReq", "DataPermissionRes"},
      {"GetErpMktNetWorkDetailTree", "Empty", "TreeNodes"},
      {"GetErpOrganSchPerByUserId", "GetErpOrganSchPerByUserIdReq", "GetErpOrganSchPerByUserIdRes"},
      {"GetErpRole", "GetErpRoleReq", "GetErpRoleRes"},
      {"GetErpSchool", "Empty", "GetErpSchoolRes"},
      {"GetErpActive", "GetErpActiveReq", "GetErpActiveRes"},
  };
  ASSERT_EQ(File()->service_count(), 1);
  const auto* svc = File()->service(0);
  EXPECT_EQ(svc->full_name(), "transform.Transform");
  // Must hold before the loop, which indexes the table and the service with the same counter.
  ASSERT_EQ(svc->method_count(), 14);
  for (int i = 0; i < 14; ++i) {
    const auto* m = svc->method(i);
    // The name has to be checked beside the types: GetErpCityTree and GetErpMktNetWorkDetailTree
    // both take Empty and return TreeNodes.
    EXPECT_EQ(m->name(), cases[i].method);
    EXPECT_EQ(m->input_type()->name(), cases[i].in);
    EXPECT_EQ(m->output_type()->name(), cases[i].out);
    // Each call is one request and one reply, with no streaming on either side.
    EXPECT_FALSE(m->client_streaming() || m->server_streaming());
  }
}

}  // namespace

namespace {

// The runtime's registry refuses a second file of the same path and a second
// message of the same full name, and the process stops.
TEST(SchemaDeathTest, ASecondRegistrationStopsTheProcess) {
  google::protobuf::FileDescriptorProto same;
  // A full copy, so it repeats the path transform.proto.
  transform::RegisterSchema()->CopyTo(&same);

  google::protobuf::FileDescriptorProto clash;
  // A new path, so the refusal must come from the message name: package transform plus UserRequest
  // gives a full name that is already taken.
  clash.set_name("other/clash.proto");
  clash.set_package("transform");
  clash.set_syntax("proto3");
  clash.add_message_type()->set_name("UserRequest");

  for (const auto* file : {&same, &clash}) {
    std::string bytes = file->SerializeAsString();
    // Registration runs before main, where the runtime's fatal error cannot
    // be caught; noexcept stands for that.
    auto add = [&]() noexcept {
      google::protobuf::DescriptorPool::InternalAddGeneratedFile(bytes.data(), static_cast<int>(bytes.size()));
    };
    // The statement runs in a child process, so the test survives the abort and the registry here
    // stays unchanged for the second file. The pattern is matched against the child's error
    // output, and either wording is accepted.
    EXPECT_DEATH(add(), "already exists|conflicts") << file->name();
  }
}

}  // namespace
