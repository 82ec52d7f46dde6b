// Drives haldenx's area manager on the system of the AreaMgr benchmark
// (norva_make_mgr_bench: 5,000 areas) without a terminal and prints how
// long it takes to load the areas, to run a global change of "# Days old "
// over all of them and to write NORVA.AR on leaving; then checks that
// every area of the file has the new value (bench/area_manager_rate.sh).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/area_record.h"
#include "common/system_file_image.h"
#include "setup/area_manager.h"
#include "setup/haldenx.h"
#include "setup/keys.h"
#include "tests/support/scripted_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace k = norva::setup::key;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs("usage: norva_area_manager_rate <system dir>\n", stderr);
    return 2;
  }
  std::string dir = argv[1];
  if (dir.back() != '/') dir.push_back('/');
  norva::setup::SetupState state;
  state.systemDir = dir;
  norva::setup::loadSetupState(state);

  norva::setup::testing::ToolkitFixture f;
  // Global change: F3, "# Days old " = 30, leave; the report; leave.
  f.host.press({k::function(3), 'D', k::kEnter, '3', '0', k::kEnter, k::kEsc, k::kEnter, k::kEsc});
  std::vector<Clock::time_point> taken;
  f.host.beforeKey = [&](int) { taken.push_back(Clock::now()); };
  const Clock::time_point start = Clock::now();
  const bool written = norva::setup::areaManager(f.tk, state);
  const Clock::time_point end = Clock::now();
  if (!written || taken.size() != 9) {
    std::fprintf(stderr, "the area manager did not run the script:\n%s",
                 norva::setup::testing::screenText(f.host.lastShown).c_str());
    return 1;
  }
  const auto image = norva::readSystemFileImage(norva::kAreaFile, dir, state.config.maxExports);
  if (!image.ok()) {
    std::fprintf(stderr, "%s\n", image.error().text().c_str());
    return 1;
  }
  const std::vector<norva::AreaRecord> areas = norva::areaRecordsOf(*image);
  for (const norva::AreaRecord& a : areas) {
    if (a.daysOld != 30) {
      std::fprintf(stderr, "area %s: # Days old is %u\n", a.areaName, a.daysOld);
      return 1;
    }
  }
  std::printf("areas %zu, record %u bytes: load %.3f s, global change %.3f s, save %.3f s\n",
              areas.size(), static_cast<unsigned>(image->header.recordSize),
              seconds(start, taken[0]), seconds(taken[6], taken[7]), seconds(taken[8], end));
  return 0;
}
