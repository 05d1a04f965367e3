#include "authoring/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace authoring {
namespace {

// The places a translation puts its values in: in turn, or by number, so
// that a language may name them in another order.
TEST(Messages, FormatsValuesInTurnOrByNumber) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    std::string expected;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"flag %s is set", {"5"}, "flag 5 is set", "one value"},
      {"%s of %s", {"1", "9"}, "1 of 9", "in turn"},
      {"%2$s の %1$s", {"A", "B"}, "B の A", "by number"},
      {"%%%s and %%n", {"3"}, "%3 and %n", "a percent sign written twice"},
      {"%d stays, %s", {"x"}, "%d stays, x", "only %s takes a value"},
      {"%s and %s", {"only"}, "only and ", "a missing value is empty"},
      {"ends in %", {}, "ends in %", "a lone percent sign at the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(c.expected, trf(c.format, c.args));
  }
}

}  // namespace
}  // namespace authoring
