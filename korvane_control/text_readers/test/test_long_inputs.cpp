// Every reader of outside text given one line or value of 1 MiB answers with its normal
// result or error: no signal, no hang, and the answer each reader gives shorter input.
#include <gtest/gtest.h>

#include <string>

#include "../../route_builders/scatter/test/scatter_fixtures.hpp"
#include "long_inputs.hpp"
#include "rclcpp/rclcpp.hpp"

TEST(LongInputs, EveryReaderAnswersWithItsResultOrError)
{
  rclcpp::init(0, nullptr);
  for (const korvane_long_inputs::LongInput & c : korvane_long_inputs::long_inputs()) {
    SCOPED_TRACE(c.reader + ", " + c.input);
    scatter_test::TempFolder folder;
    for (const auto & [name, text] : c.files) {
      korvane_long_inputs::write_file(folder / name, text);
    }
    const std::string outcome = c.run(folder.path().string());
    EXPECT_EQ(outcome, c.expected);
  }
  rclcpp::shutdown();
}
