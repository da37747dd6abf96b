// examples/config.txt is what the program's own WriteConfig writes for the simulated
// devices and the example teams. Run with ZEBBO_WRITE_EXAMPLE=1 to write it anew.
#include "examples/example_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo::examples {

using sim::ProgramDevices;
namespace {

const std::filesystem::path kExamples = std::filesystem::path(ZEBBO_SOURCE_DIR) / "examples";

TEST(ExampleConfig, IsWhatWriteConfigWritesForTheSimulatedDevices) {
    ResetProgramState();
    LoadExampleConfiguration();
    zebbo::testing::TempDir dir;
    const char* regenerate = std::getenv("ZEBBO_WRITE_EXAMPLE");
    startDir = regenerate && *regenerate ? kExamples.string() : dir.path().string();
    ASSERT_EQ(WriteConfig(), 1);
    const std::string written =
        zebbo::testing::ReadFile(std::filesystem::path(startDir) / kConfigFileName);
    EXPECT_EQ(zebbo::testing::ReadFile(kExamples / kConfigFileName), written);

    // And the program reads it back as the same table.
    ResetProgramState();
    std::filesystem::current_path(kExamples);
    ASSERT_EQ(ReadConfig(), 1);
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(Settings.comPort, 1);
    EXPECT_EQ(Settings.language, 0);
    for (int n = 1; n <= kButtonCount; ++n) {
        EXPECT_EQ(ButtonTable[n].romId, ProgramDevices()[n - 1]) << n;
        EXPECT_STREQ(ButtonTable[n].teamName, ExampleTeamNames()[n - 1]) << n;
        EXPECT_LE(std::strlen(ButtonTable[n].teamName), 20u) << n;
    }
    startDir.clear();
    ResetProgramState();
}

}  // namespace
}  // namespace zebbo::examples
