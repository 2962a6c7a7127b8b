// Starts a private Xvfb display for the window tests (CI has no display). Tests skip when Xvfb
// cannot be started.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/window/virtual_display.h"

namespace kelm::test {

class VirtualDisplayEnv : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override { display_.reset(); }
    static bool available() { return available_; }
    static const std::string& reason() { return reason_; }

private:
    std::unique_ptr<VirtualDisplay> display_;
    static inline bool available_ = false;
    static inline std::string reason_;
};

#define KELM_REQUIRE_DISPLAY()                                                           \
    do {                                                                                 \
        if (!::kelm::test::VirtualDisplayEnv::available()) {                             \
            GTEST_SKIP() << "no display: " << ::kelm::test::VirtualDisplayEnv::reason(); \
        }                                                                                \
    } while (0)

}  // namespace kelm::test
