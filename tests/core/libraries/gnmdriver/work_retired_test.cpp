// With ORVEX_WORK_RETIRED=0 only queued submissions make the GPU busy: a frame end with nothing
// queued leaves submissions open even before the GPU thread reports its work retired.
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "tests/core/libraries/gnmdriver/submit_test_support.h"

using namespace Libraries::GnmDriver;
using namespace GnmTest;

namespace {

TEST_F(SubmitTest, WorkNotYetRetiredDoesNotCountWhenTheSwitchIsOff) {
    gpu.idle = [] { return liverpool->IsGpuIdle(); };
    liverpool->all_work_retired = false;
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    EXPECT_EQ(Calls().Take(), std::vector<std::string>{"Done"});
    liverpool->all_work_retired = true;
}

} // namespace
