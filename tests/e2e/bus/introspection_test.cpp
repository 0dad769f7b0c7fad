// The introspection document of the running service lists exactly the HID interface's members.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "hidserverfixture.h"

namespace qn::e2e {
namespace {

std::string Attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  if (std::regex_search(element, m, std::regex(name + "=\"([^\"]*)\"")))
    return m[1];
  return {};
}

// "method SetColor", "arg in y r", "signal ButtonPress", "arg out s button", ... in document
// order, for the interface named interfaceName only.
std::vector<std::string> Members(const std::string& xml, const std::string& interfaceName) {
  const std::string open = "<interface name=\"" + interfaceName + "\">";
  const size_t start = xml.find(open);
  if (start == std::string::npos)
    return {"no interface " + interfaceName};
  const size_t end = xml.find("</interface>", start);
  const std::string body = xml.substr(start + open.size(), end - start - open.size());
  std::vector<std::string> result;
  const std::regex element("<(method|signal|property|arg|annotation)\\b[^>]*>");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string text = it->str();
    const std::string kind = (*it)[1];
    if (kind == "arg") {
      std::string direction = Attribute(text, "direction");
      if (direction.empty())
        direction = "out";  // signal arguments
      result.push_back("arg " + direction + " " + Attribute(text, "type") + " " +
                       Attribute(text, "name"));
    } else {
      result.push_back(kind + " " + Attribute(text, "name"));
    }
  }
  return result;
}

class IntrospectionTest : public HidServerFixture {};

TEST_F(IntrospectionTest, ListsExactlyTheMethodsAndSignalsOfTheGpioBoardBuild) {
  StartServing();
  const std::string xml = client->Introspect(kHidName, kHidPath);
  ASSERT_FALSE(xml.empty());
  const std::vector<std::string> expected = {"method SetColor",
                                             "arg in y r",
                                             "arg in y g",
                                             "arg in y b",
                                             "method ClearColor",
                                             "method PulseColor",
                                             "arg in y r",
                                             "arg in y g",
                                             "arg in y b",
                                             "arg in d interval",
                                             "signal ButtonDown",
                                             "arg out s button",
                                             "signal ButtonUp",
                                             "arg out s button",
                                             "signal ButtonPress",
                                             "arg out s button",
                                             "signal ButtonLongPress",
                                             "arg out s button"};
  EXPECT_EQ(Members(xml, kHidInterface), expected);
  EXPECT_EQ(xml.find("<property"), std::string::npos);
  EXPECT_NE(xml.find("<interface name=\"org.freedesktop.DBus.Introspectable\">"),
            std::string::npos);
}

}  // namespace
}  // namespace qn::e2e
