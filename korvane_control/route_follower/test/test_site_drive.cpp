// The site drive's short selection on simulated time: ordinary goals on the sample site reach
// their goals by the true pose, and the fault rows end as they must.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "site_drive/site_drive.hpp"

TEST(SiteDrive, ShortSelectionPasses)
{
  site_drive::RunOptions options = site_drive::short_run({});
  options.sample_dir = KORVANE_SAMPLE_SITE_DIR;
  std::ostringstream out;
  const bool passed = site_drive::run_site_drive(options, out);
  EXPECT_TRUE(passed) << out.str();
  std::cout << out.str();
}
