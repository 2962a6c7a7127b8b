#include "virtual_display_env.h"

namespace kelm::test {

void VirtualDisplayEnv::SetUp() {
    // Always a private server, so the picture does not depend on the developer's desktop.
    display_ = VirtualDisplay::start(1280, 720, &reason_);
    available_ = display_ != nullptr;
}

}  // namespace kelm::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kelm::test::VirtualDisplayEnv);
    return RUN_ALL_TESTS();
}
