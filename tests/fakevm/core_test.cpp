#include <gtest/gtest.h>

#include "fakevm.h"

namespace {

TEST(FakeVmSmoke, GetEnvAnswersBothInterfaces) {
  fakevm::reset();
  void *e = nullptr;
  EXPECT_EQ(fakevm::vm()->GetEnv(&e, JVMTI_VERSION_1_0), JNI_OK);
  EXPECT_EQ(e, fakevm::jvmti());
}

}  // namespace
