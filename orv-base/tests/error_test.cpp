/*
 * Sends a root error up through two functions that each add a context, then checks the printed
 * chain and that the kind can still be asked for at the top.
 */
#include <orv/base/error.hpp>

#include <gtest/gtest.h>

namespace {

enum class DiskError { Io, Full };
enum class GpuError { Lost };

orv::Result<int> root(bool ok) {
  if (!ok) return orv::fail(DiskError::Full, "no space left");
  return 7;
}

// Success turns 7 into 8; on failure ORV_TRY returns before the addition, with the context
// attached.
orv::Result<int> middle(bool ok) {
  ORV_TRY(v, orv::context(root(ok), "write project.tmp"));
  return v + 1;
}

orv::Result<void> outer(bool ok) {
  ORV_CHECK(orv::context(middle(ok), "save project"));
  return {};
}

TEST(Error, ChainPrintsOutermostFirst) {
  auto r = outer(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "save project: write project.tmp: no space left");
  EXPECT_EQ(r.error().message(), "no space left");
  EXPECT_EQ(r.error().contexts(), (std::vector<std::string>{"save project", "write project.tmp"}));
  EXPECT_TRUE(outer(true));
  EXPECT_EQ(*middle(true), 8);
}

TEST(Error, RootKindSurvivesContext) {
  auto e = outer(false).error();
  EXPECT_TRUE(e.is(DiskError::Full));
  EXPECT_FALSE(e.is(DiskError::Io));
  // A kind belongs to its enum type, so asking for another enum gives false or nullopt.
  EXPECT_FALSE(e.is(GpuError::Lost));
  EXPECT_EQ(e.kind<DiskError>(), DiskError::Full);
  EXPECT_EQ(e.kind<GpuError>(), std::nullopt);
  EXPECT_TRUE(e.has_kind<DiskError>());

  // An error made from text alone has no kind but still takes contexts.
  orv::Error plain("MIT-SHM attach failed");
  EXPECT_FALSE(plain.has_kind<DiskError>());
  EXPECT_EQ(plain.add_context("start capture").to_string(), "start capture: MIT-SHM attach failed");
}

}  // namespace
