// The introspection document of the running service lists exactly the HID interface's members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardfixture.h"

namespace qn::e2e {
namespace {

// Fetches the running service's introspection XML, reduces one interface to a flat list of strings
// in document order and compares that with a literal list, so an added, missing, renamed or
// reordered member or argument fails the test. Members cuts out the interface and walks its tags,
// and Attribute reads single values from each tag. Both are plain string searches, not an XML
// parser: they rely on double-quoted attributes with a space before each name. Attribute gives an
// empty string when the attribute is absent, which Members uses to recognise arguments without a
// direction.
std::string Attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t start = element.find(key);
  if (start == std::string::npos)
    return {};
  const size_t begin = start + key.size();
  return element.substr(begin, element.find('"', begin) - begin);
}

// "method SetColor", "arg in y r", "signal ButtonPress", "arg out s button", ... in document
// order, for the interface named interfaceName only.
std::vector<std::string> Members(const std::string& xml, const std::string& interfaceName) {
  const std::string open = "<interface name=\"" + interfaceName + "\">";
  const size_t start = xml.find(open);
  if (start == std::string::npos)
    return {"no interface " + interfaceName};
  // The search starts at the opening tag, so it finds this interface's own closing tag even when
  // other interfaces stand before it in the document.
  const size_t end = xml.find("</interface>", start);
  const std::string body = xml.substr(start + open.size(), end - start - open.size());
  std::vector<std::string> result;
  for (size_t lt = body.find('<'); lt != std::string::npos; lt = body.find('<', lt + 1)) {
    const std::string element = body.substr(lt, body.find('>', lt) - lt + 1);
    // The tag's name ends at the first space, slash or bracket. For <arg type="y"/> the search
    // stops at 4 and gives "arg"; for </method> it stops at 1 and gives an empty kind, so closing
    // tags add nothing to the list.
    const std::string kind = element.substr(1, element.find_first_of(" />", 1) - 1);
    if (kind == "arg") {
      std::string direction = Attribute(element, "direction");
      if (direction.empty())
        direction = "out";  // signal arguments
      result.push_back("arg " + direction + " " + Attribute(element, "type") + " " +
                       Attribute(element, "name"));
    } else if (kind == "method" || kind == "signal" || kind == "property" || kind == "annotation") {
      result.push_back(kind + " " + Attribute(element, "name"));
    }
  }
  return result;
}

class IntrospectionTest : public BoardFixture {};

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
  // Members looked at the HID interface alone; this covers the whole document.
  EXPECT_EQ(xml.find("<property"), std::string::npos);
  EXPECT_NE(xml.find("<interface name=\"org.freedesktop.DBus.Introspectable\">"),
            std::string::npos);
}

}  // namespace
}  // namespace qn::e2e
