// The generated adaptor of the expander build carries exactly the interface record of that build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expanderadaptorstub.h"

namespace {

// Flattens the introspection tables of the generated adaptor into lists of text lines and compares
// them with the interface written out by hand, so that a missing, extra, reordered or retyped
// member shows as a list difference. Entries walks a table up to the entry with a null name and
// serves methods and signals alike, with the kind as first word. The test feeds it both tables of
// the record that introspect() returns.
std::vector<std::string> Entries(const DBus::IntrospectedMethod* table, const char* kind) {
  std::vector<std::string> result;
  for (; table->name != nullptr; ++table) {
    result.push_back(std::string(kind) + " " + table->name);
    const DBus::IntrospectedArgument* arg = table->args;
    for (; arg->name != nullptr; ++arg) {
      result.push_back(std::string("arg ") + (arg->in ? "in " : "out ") + arg->type + " " +
                       arg->name);
    }
    // The loop ended on a null name alone; the other fields of that closing entry must be empty
    // too.
    EXPECT_EQ(arg->type, nullptr);
    EXPECT_FALSE(arg->in);
  }
  EXPECT_EQ(table->args, nullptr);
  return result;
}

TEST(ExpanderAdaptorRecord, MatchesTheInterfaceOfTheExpanderBuild) {
  ExpanderAdaptorStub adaptor;
  const DBus::IntrospectedInterface* record = adaptor.introspect();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "vorn.zorvik.Quorrin.Hid");
  EXPECT_EQ(adaptor.name(), "vorn.zorvik.Quorrin.Hid");

  const std::vector<std::string> methods = {
      "method SetColor",   "arg in y r",        "arg in y g",       "arg in y b",
      "method ClearColor", "method PulseColor", "arg in y r",       "arg in y g",
      "arg in y b",        "arg in d interval", "method JackState", "arg out b jackedin"};
  EXPECT_EQ(Entries(record->methods, "method"), methods);

  const std::vector<std::string> signals = {
      "signal ButtonDown",      "arg out s button", "signal ButtonUp",    "arg out s button",
      "signal JackIn",          "signal JackOut",   "signal ButtonPress", "arg out s button",
      "signal ButtonLongPress", "arg out s button"};
  EXPECT_EQ(Entries(record->signals, "signal"), signals);

  // No properties: the first entry is already the closing one.
  EXPECT_EQ(record->properties[0].name, nullptr);
  EXPECT_EQ(record->properties[0].type, nullptr);
}

}  // namespace
